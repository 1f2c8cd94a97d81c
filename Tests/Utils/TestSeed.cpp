#include "TestSeed.h"
#include <mutex>
#include <optional>

std::uint32_t parseTestSeed (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = (*p == '-');
        ++p;
    }

    std::uint64_t value = 0;
    bool anyDigit = false;
    while (p.isDigit())
    {
        anyDigit = true;
        value = value * 10 + (std::uint64_t) (*p - '0');
        if (value > 0xffffffffull)
            return defaultTestSeed;
        ++p;
    }

    if (! anyDigit)
        return defaultTestSeed;

    auto seed = (std::uint32_t) value;
    return negative ? (std::uint32_t) (0u - seed) : seed;
}

std::uint32_t getTestSeed()
{
    static std::mutex lock;
    static std::optional<std::uint32_t> seed;

    const std::lock_guard<std::mutex> guard (lock);
    if (! seed.has_value())
    {
        if (const char* raw = std::getenv ("SORVEL_TEST_SEED"))
            seed = parseTestSeed (juce::String (juce::CharPointer_UTF8 (raw)));
        else
            seed = defaultTestSeed;
    }
    return *seed;
}
