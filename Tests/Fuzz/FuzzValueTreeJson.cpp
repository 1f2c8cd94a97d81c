// A value-tree JSON document (graph documents, clipboard, preset bodies): the
// bounded JSON parse, the value-tree conversion with its marked values, and
// the conversion back to JSON text and its parse.
#include "FuzzSupport.h"
#include <sorvel_core/utils/ValueTreeJsonCodec.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::var json;
    if (sorvel::parseJsonWithLimits (sorvel::fuzz::inputText (data, size), json).failed())
        return 0;

    const auto tree = sorvel::jsonVarToValueTree (json);
    if (! tree.isValid())
        return 0;

    const auto back = sorvel::valueTreeToJsonVar (tree);
    juce::var again;
    if (sorvel::parseJsonWithLimits (juce::JSON::toString (back, true), again).wasOk())
        sorvel::jsonVarToValueTree (again);
    return 0;
}
