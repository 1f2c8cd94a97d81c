// XML text from outside as the preset catalog, the saved device state and the
// plug-in list hand it over: the structure check, then the framework's parser,
// and a walk over every element and attribute the parser kept.
#include "FuzzSupport.h"
#include <sorvel_core/utils/BoundedXml.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::String reason;
    const auto xml = sorvel::parseXmlBounded (sorvel::fuzz::inputText (data, size), {}, &reason);
    if (xml == nullptr)
        return 0;

    int attributes = 0;
    for (auto* element : xml->getChildIterator())
        attributes += element->getNumAttributes();
    xml->toString();
    return attributes < 0;
}
