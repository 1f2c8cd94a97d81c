#include "PluginTypeText.h"

namespace sorvel
{
namespace
{
    juce::String escapePart (const juce::String& part)
    {
        return part.replace ("\\", "\\\\").replace ("-", "\\-");
    }

    /** Splits at every "-" that is not escaped, removing the escapes. */
    juce::StringArray splitEscaped (const juce::String& body)
    {
        juce::StringArray tokens;
        juce::String current;

        for (auto p = body.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c == '\\' && ! p.isEmpty())
                current << juce::String::charToString (p.getAndAdvance());
            else if (c == '-')
            {
                tokens.add (current);
                current.clear();
            }
            else
                current << juce::String::charToString (c);
        }

        tokens.add (current);
        return tokens;
    }
}

int PluginTypeText::uniqueIdFromIdText (const juce::String& idText)
{
    if (idText.isNotEmpty() && idText.containsOnly ("0123456789abcdefABCDEF-"))
    {
        auto digits = idText.removeCharacters ("-");

        if (digits.isEmpty())
            digits = idText;

        return static_cast<int> (static_cast<uint32_t> (digits.getHexValue64()));
    }

    return idText.hashCode();
}

std::optional<juce::PluginDescription> PluginTypeText::parse (const juce::String& typeText)
{
    if (! typeText.startsWith (prefix))
        return std::nullopt;

    const auto body = typeText.substring (juce::String (prefix).length());

    // Without any escape the text is read as older presets wrote it.
    juce::StringArray tokens;
    if (body.containsChar ('\\'))
        tokens = splitEscaped (body);
    else
        tokens.addTokens (body, "-", {});

    if (tokens.size() <= 2)
        return std::nullopt;

    juce::PluginDescription description;
    description.pluginFormatName = tokens[0];
    description.name = tokens[1];

    juce::StringArray idParts;
    for (int i = 2; i < tokens.size(); ++i)
        idParts.add (tokens[i]);

    description.uniqueId = uniqueIdFromIdText (idParts.joinIntoString ("-"));
    return description;
}

juce::String PluginTypeText::format (const juce::String& formatName, const juce::String& pluginName, const juce::String& idText)
{
    return juce::String (prefix) + escapePart (formatName) + "-" + escapePart (pluginName) + "-" + idText;
}

} // namespace sorvel
