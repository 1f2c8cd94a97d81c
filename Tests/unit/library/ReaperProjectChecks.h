#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::tests::library
{

/** Reads a project text the way an outside reader would: the header line, LF
    only, every "<" block closed by its own ">" line, a final LF. */
inline void expectRppWellFormed (juce::UnitTest& t, const juce::String& text)
{
    t.expect (text.startsWith ("<REAPER_PROJECT 0.1 \"7.0\" 0\n"), "header line");
    t.expect (! text.containsChar ('\r'), "no CR");
    t.expect (text.endsWith (">\n"), "ends with the closing line");

    int depth = 0;
    bool balanced = true;

    for (auto& line : juce::StringArray::fromTokens (text.upToLastOccurrenceOf ("\n", false, false), "\n", {}))
    {
        const auto trimmed = line.trim();
        if (trimmed.startsWithChar ('<'))
            ++depth;
        else if (trimmed == ">")
            balanced = balanced && --depth >= 0;
    }

    t.expect (balanced && depth == 0, "every block closed");
}

/** Lines whose trimmed text equals the given one. */
inline int countRppLines (const juce::String& text, const juce::String& trimmedLine)
{
    int count = 0;
    for (auto& line : juce::StringArray::fromLines (text))
        if (line.trim() == trimmedLine)
            ++count;
    return count;
}

/** No temporary project or copy sibling is left in the folder. */
inline void expectNoTemporarySiblings (juce::UnitTest& t, const juce::File& folder)
{
    for (auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        t.expect (! entry.getFile().getFileName().contains ("_temp"), "left behind: " + entry.getFile().getFileName());
}

} // namespace sorvel::tests::library
