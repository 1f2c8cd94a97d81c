#include "FtsMatchQuery.h"

namespace sorvel::library
{

juce::String sanitizeFtsMatchQuery (const juce::String& userText)
{
    static const juce::StringArray operatorWords { "AND", "OR", "NOT", "NEAR" };

    juce::StringArray tokens;
    tokens.addTokens (userText, " \t", {});

    juce::StringArray emitted;
    for (auto token : tokens)
    {
        if (token.trim().isEmpty() || operatorWords.contains (token, false))
            continue;

        const bool prefix = token.endsWithChar ('*');
        if (prefix)
            token = token.dropLastCharacters (1);

        juce::String cleaned;
        for (auto p = token.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (c == '(' || c == ')' || c == '*' || c == '-' || c == ':' || c == '^')
                continue;
            cleaned += c;
            if (c == '"')
                cleaned += c;
        }

        if (cleaned.isNotEmpty())
            emitted.add ("\"" + cleaned + "\"" + (prefix ? "*" : ""));
    }

    return emitted.joinIntoString (" ");
}

} // namespace sorvel::library
