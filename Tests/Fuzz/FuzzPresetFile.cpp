// A ".sorvelfx" preset document as the preset manager reads it: the bounded
// read (size, structure check, parser), the tree conversion at the preset
// depth limit, the schema and graph-section checks, the metadata record with
// its tags, and the macro set.
#include "FuzzSupport.h"
#include <sorvel_core/Models/Presets/MacroSet.h>
#include <sorvel_core/Models/Presets/PresetFileGuard.h>
#include <sorvel_core/Models/Presets/PresetInfo.h>
#include <sorvel_core/Models/Presets/PresetSerializer.h>
#include <sorvel_core/Models/SorvelPresetSchema.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = sorvel::fuzz::writeInputFile ("input.sorvelfx", data, size);
    const auto read = sorvel::readPresetJsonBounded (file);
    if (! read.isOk())
    {
        sorvel::describePresetReadStatus (read.status);
        return 0;
    }

    const auto tree = sorvel::jsonVarToValueTree (read.json, SorvelPresetSchema::Format::maxTreeDepth);
    if (! tree.isValid())
        return 0;

    juce::StringArray notes;
    PresetSerializer::validateSchema (tree, &notes);
    PresetSerializer::validateGraphSection (tree);
    PresetSerializer::isPresetRootType (tree);

    PresetInfo info;
    if (PresetSerializer::readMetadata (tree.getChildWithName ("metadata"), info))
        PresetSerializer::parseTags (tree.getChildWithName ("metadata").getProperty ("tags"));

    sorvel::macro::MacroSet::fromValueTree (tree.getChildWithName ("macros"));
    return 0;
}
