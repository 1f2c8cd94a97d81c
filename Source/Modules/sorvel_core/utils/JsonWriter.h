#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::json
{

/** How much white space the writer puts between tokens. */
enum class Spacing
{
    none,       ///< no white space at all: {"a":1,"b":[1,2]}
    singleLine, ///< one line with ": " and ", " separators
    multiLine   ///< two-space indentation, one member or element per line, CR LF line ends
};

/**
    The program's one JSON text writer. Every document, report and payload
    that is written as JSON text goes through it, so the text is the same on
    every platform and framework version:
    - strings are written as raw UTF-8; only '"', '\\', the control
      characters (as \b, \f, \t, \r, \n or \u00XX) are escaped;
    - doubles print with at most maxDecimalPlaces decimals, trailing zeros
      trimmed (1/3 → 0.333333333333333); very large or small values in
      exponent form; whole values keep one decimal ("1.0"); NaN and infinities
      become null;
    - integers, booleans, void ("null") and undefined ("undefined") as usual;
      objects keep their members' order.

    Reading stays with juce::JSON::parse. Pure; callable from any thread but
    the audio thread (it allocates).
*/
juce::String toString (const juce::var& value, Spacing spacing = Spacing::multiLine, int maxDecimalPlaces = 15);

/** The same text written to a stream. */
void writeToStream (juce::OutputStream& out, const juce::var& value, Spacing spacing = Spacing::multiLine,
                    int maxDecimalPlaces = 15);

/** The body of a JSON string literal for the text, without the quotes. */
juce::String escapeString (const juce::String& text);

/** The text of one finite double as toString writes it. */
juce::String formatDouble (double value, int maxDecimalPlaces = 15);

} // namespace sorvel::json
