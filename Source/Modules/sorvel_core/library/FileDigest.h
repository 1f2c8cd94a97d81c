#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::library
{

/** The SHA-256 of a file's bytes as 64 lower-case hex digits, read as a
    stream; the empty text when it is no file or cannot be opened. */
juce::String sha256HexOfFile (const juce::File& file);

} // namespace sorvel::library
