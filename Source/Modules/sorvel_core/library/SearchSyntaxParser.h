#pragma once

#include "LibraryQuery.h"

namespace sorvel::library
{

/** Splits what a user typed into scoped constraints on technical fields and the
    remaining free text: "category:AMB ext:wav rain" becomes UcsCategory AMB,
    Format WAV and the text "rain". Keys (letter case ignored): category/cat,
    format/ext, samplerate/sr, bitdepth/bits, channels/ch; a leading "-" negates.
    A token that is not a well-formed scope (unknown key, empty value, a numeric
    scope with anything but digits) stays in the free text exactly as typed.
    Pure: no database, no state. */
class SearchSyntaxParser
{
public:
    struct Result
    {
        std::vector<FieldConstraint> constraints;   ///< in the order of the tokens; fills LibraryQuerySpec::fieldConstraints
        juce::String freeText;
    };

    static Result parse (const juce::String& text);
};

} // namespace sorvel::library
