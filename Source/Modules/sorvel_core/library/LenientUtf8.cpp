#include "LenientUtf8.h"

namespace sorvel::library
{
namespace
{
/** The length of the well-formed sequence at b (at most n bytes), or 0. */
size_t wellFormedLength (const juce::uint8* b, size_t n) noexcept
{
    const auto lead = b[0];
    if (lead < 0x80)
        return 1;

    size_t length = 0;
    juce::uint8 low = 0x80, high = 0xbf; // the allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf)      { length = 2; }
    else if (lead == 0xe0)                 { length = 3; low = 0xa0; }            // no overlong forms
    else if (lead == 0xed)                 { length = 3; high = 0x9f; }           // no surrogates
    else if (lead >= 0xe1 && lead <= 0xef) { length = 3; }
    else if (lead == 0xf0)                 { length = 4; low = 0x90; }            // no overlong forms
    else if (lead == 0xf4)                 { length = 4; high = 0x8f; }           // nothing past U+10FFFF
    else if (lead >= 0xf1 && lead <= 0xf3) { length = 4; }
    else                                   return 0;

    if (n < length || b[1] < low || b[1] > high)
        return 0;

    for (size_t i = 2; i < length; ++i)
        if (b[i] < 0x80 || b[i] > 0xbf)
            return 0;

    return length;
}
} // namespace

juce::String decodeUtf8Leniently (const void* bytes, size_t numBytes)
{
    static constexpr char replacement[] = "\xef\xbf\xbd";

    auto* b = static_cast<const juce::uint8*> (bytes);
    juce::MemoryOutputStream clean (numBytes + 4);

    for (size_t i = 0; i < numBytes && b[i] != 0;)
    {
        if (const auto length = wellFormedLength (b + i, numBytes - i); length > 0)
        {
            clean.write (b + i, length);
            i += length;
        }
        else
        {
            clean.write (replacement, 3);
            ++i;
        }
    }

    // Only well-formed sequences were written, so the framework's check passes.
    return juce::String::fromUTF8 (static_cast<const char*> (clean.getData()), (int) clean.getDataSize());
}

} // namespace sorvel::library
