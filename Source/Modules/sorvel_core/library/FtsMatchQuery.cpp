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

        // A hyphen or colon joins words ("sci-fi", "take:2") that the index
        // stores as separate tokens: it becomes a space, so the quoted phrase
        // still finds them side by side.
        juce::String cleaned;
        for (auto p = token.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (c == '(' || c == ')' || c == '*' || c == '^')
                continue;
            if (c == '-' || c == ':')
            {
                if (cleaned.isNotEmpty() && ! cleaned.endsWithChar (' '))
                    cleaned += ' ';
                continue;
            }
            // A quote is doubled; the pair is never split by the length cap.
            if (cleaned.length() + (c == '"' ? 2 : 1) > maxFtsPhraseLength)
                break;
            cleaned += c;
            if (c == '"')
                cleaned += c;
        }

        // FTS5 evaluates every phrase against the index and holds all of
        // them at once: a pasted page of text would take seconds and hundreds
        // of megabytes, so phrases are cut, repeats (the same condition
        // twice) dropped and their number capped.
        cleaned = cleaned.trimEnd();
        if (cleaned.isEmpty())
            continue;

        emitted.addIfNotAlreadyThere ("\"" + cleaned + "\"" + (prefix ? "*" : ""), true);
        if (emitted.size() == maxFtsPhrases)
            break;
    }

    return emitted.joinIntoString (" ");
}

} // namespace sorvel::library
