#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::library
{

/** Turns what a user typed into a safe FTS5 MATCH expression for the word
    index: every token becomes one quoted string (an implicit AND of phrases),
    the operator words AND, OR, NOT and NEAR are dropped, the characters
    ( ) * ^ are removed, - and : between words become a space (the phrase then
    holds both words) and a trailing star becomes a prefix search. No user
    text reaches FTS5 as syntax, so a query can neither fail to parse nor name a
    column. Empty when nothing searchable is left (the caller then adds no text
    condition). Pure. */
juce::String sanitizeFtsMatchQuery (const juce::String& userText);

} // namespace sorvel::library
