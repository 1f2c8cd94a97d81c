#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::library
{

/** The most phrases a MATCH expression gets; words past them are left out. */
inline constexpr int maxFtsPhrases = 32;

/** The most characters of one phrase; the rest of a longer token is left out. */
inline constexpr int maxFtsPhraseLength = 256;

/** Turns what a user typed into a safe FTS5 MATCH expression for the word
    index: every token becomes one quoted string (an implicit AND of phrases),
    the operator words AND, OR, NOT and NEAR are dropped, the characters
    ( ) * ^ are removed, - and : between words become a space (the phrase then
    holds both words) and a trailing star becomes a prefix search. No user
    text reaches FTS5 as syntax, so a query can neither fail to parse nor name a
    column. A phrase repeated in any letter case is given once, and at most
    maxFtsPhrases phrases of at most maxFtsPhraseLength characters are kept.
    Empty when nothing searchable is left (the caller then adds no text
    condition). Pure. */
juce::String sanitizeFtsMatchQuery (const juce::String& userText);

} // namespace sorvel::library
