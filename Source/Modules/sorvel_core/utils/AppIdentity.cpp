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

        std::strncpy (buffer, text, identityBufferSize - 1);
        buffer[identityBufferSize - 1] = 0;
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
