// The "SMTD" block a rendered file carries (the JSON of every metadata pair),
// as a rewrite or a read-back unpacks it from a file someone else may have
// edited.
#include "FuzzSupport.h"
#include <sorvel_core/utils/MetadataPreservationUtility.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::StringPairArray pairs;
    juce::String previousSoftware;
    sorvel::MetadataPreservationUtility::unpackEmbeddedMetadata (sorvel::fuzz::inputText (data, size), pairs, previousSoftware);
    return 0;
}
