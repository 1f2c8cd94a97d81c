#include "PluginIdentifierRules.h"

namespace sorvel
{

namespace
{
    bool identifierRulesIsAsciiLetter (juce::juce_wchar c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

    bool identifierRulesLooksLikeUri (const juce::String& text)
    {
        if (text.length() < 5 || ! identifierRulesIsAsciiLetter (text[0]))
            return false;

        int i = 1;

        while (i < text.length())
        {
            const auto c = text[i];

            if (! (identifierRulesIsAsciiLetter (c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
                break;

            ++i;
        }

        return i >= 2 && text.substring (i).startsWith ("://");
    }
}

int classifyPluginIdentifier (const juce::String& text)
{
    if (text.startsWith ("AudioUnit:"))
        return 1;

    if ((text.length() >= 2 && text[1] == ':' && identifierRulesIsAsciiLetter (text[0]))
        || text.startsWithChar ('~') || text.startsWithChar ('/') || text.startsWithChar ('\\'))
        return 0;

    if (identifierRulesLooksLikeUri (text))
        return 1;

    if (text.containsChar ('/') || text.containsChar ('\\'))
        return 0;

    for (auto* extension : { ".vst3", ".vst", ".component", ".dll", ".dylib", ".so" })
        if (text.endsWithIgnoreCase (extension))
            return 0;

    return 1;
}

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
