#include "AppIdentity.h"
#include <cstring>

namespace sorvel
{

namespace
{
    constexpr size_t identityBufferSize = 256;
    constexpr const char* defaultProductName = "Sorvel";

    // Fixed buffers so that a crash handler can read the display name without
    // allocating; zero-initialised statics are ready before any constructor runs.
    char productNameBuffer[identityBufferSize] = "Sorvel";
    char displayNameBuffer[identityBufferSize] = "Sorvel";

    void copyIntoBuffer (char (&buffer)[identityBufferSize], const char* text)
    {
        if (text == nullptr || text[0] == 0)
            return;

        // Cut before a continuation byte (10xxxxxx) never splits a character.
        auto length = std::strlen (text);
        if (length > identityBufferSize - 1)
        {
            length = identityBufferSize - 1;
            while (length > 0 && (static_cast<unsigned char> (text[length]) & 0xc0) == 0x80)
                --length;
        }

        std::memcpy (buffer, text, length);
        buffer[length] = 0;
    }
}

juce::String getProductName()
{
    return juce::String::fromUTF8 (productNameBuffer);
}

juce::String getProductDisplayName()
{
    return juce::String::fromUTF8 (displayNameBuffer);
}

const char* getProductDisplayNameRaw() noexcept
{
    return displayNameBuffer;
}

void setAppIdentity (const char* name, const char* displayName)
{
    copyIntoBuffer (productNameBuffer, name);
    copyIntoBuffer (displayNameBuffer, displayName);
}

void resetAppIdentity()
{
    std::strncpy (productNameBuffer, defaultProductName, identityBufferSize);
    std::strncpy (displayNameBuffer, defaultProductName, identityBufferSize);
}

} // namespace sorvel
