#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::library
{

/** Text from bytes that should be UTF-8 but come from a user's file: every
    well-formed sequence is kept, every byte that does not start one (a stray
    continuation byte, a sequence cut short, an overlong form, a surrogate or a
    code point past U+10FFFF) becomes U+FFFD, and a zero byte ends the text.
    Never raises a framework assertion, whatever the bytes. Pure. */
juce::String decodeUtf8Leniently (const void* bytes, size_t numBytes);

} // namespace sorvel::library
