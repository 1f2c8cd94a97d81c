#include "PluginIdentifierRules.h"

namespace sorvel
{

bool isRefusedPluginDescription (const juce::PluginDescription& description)
{
    struct Refused { const char* name; const char* maker; };

    // Plug-ins that crash or hang hosts like ours when loaded.
    static const Refused refused[] { { "BitterSweet", "Flux" }, { "Bitter Sweet", "Flux" }, { "StereoTool", "Flux" },
                                     { "FreqAnalyst", "Flux" }, { "Alchemist", "Flux" } };

    for (const auto& entry : refused)
    {
        const juce::String maker (entry.maker);

        if (description.name.containsIgnoreCase (entry.name)
            && (maker.isEmpty() || description.manufacturerName.containsIgnoreCase (maker)))
            return true;
    }

    return false;
}

} // namespace sorvel
