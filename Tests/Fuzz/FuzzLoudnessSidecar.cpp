// The loudness sidecar ("<output>.metadata.json") a later run reads back next
// to an earlier render; anyone may have edited or replaced it.
#include "FuzzSupport.h"
#include <sorvel_core/utils/MetadataPreservationUtility.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto sidecar = sorvel::fuzz::writeInputFile ("loudness/render.metadata.json", data, size);
    const auto measurement = sorvel::MetadataPreservationUtility::readLoudnessSidecar (sidecar.getSiblingFile ("render.wav"));
    return measurement.has_value() && ! (measurement->lufs == measurement->lufs);
}
