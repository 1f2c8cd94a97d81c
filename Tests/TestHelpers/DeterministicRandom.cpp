#include "DeterministicRandom.h"
#include <atomic>

DeterministicRandom::DeterministicRandom (std::uint32_t s) : engine (s), seed (s) {}

std::uint32_t DeterministicRandom::uniform (std::uint32_t range)
{
    // Multiply-and-shift with rejection of the biased low products.
    std::uint64_t m = (std::uint64_t) engine() * range;
    auto low = (std::uint32_t) m;

    if (low < range)
    {
        const std::uint32_t threshold = (std::uint32_t) (0u - range) % range;
        while (low < threshold)
        {
            m = (std::uint64_t) engine() * range;
            low = (std::uint32_t) m;
        }
    }

    return (std::uint32_t) (m >> 32);
}

std::uint32_t DeterministicRandom::nextInt (std::uint32_t n)
{
    const std::lock_guard<std::mutex> lock (mutex);
    return n == 0 ? (std::uint32_t) engine() : uniform (n);
}

int DeterministicRandom::nextInt (int min, int max)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto range = (std::uint64_t) ((std::int64_t) max - (std::int64_t) min) + 1;

    if (range > 0xffffffffull)
        return (int) ((std::uint32_t) min + (std::uint32_t) engine());

    return (int) ((std::int64_t) min + uniform ((std::uint32_t) range));
}

float DeterministicRandom::nextFloat()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return (float) (engine() >> 8) * (1.0f / 16777216.0f);
}

float DeterministicRandom::nextFloat (float min, float max)
{
    return min + (max - min) * nextFloat();
}

bool DeterministicRandom::nextBool()
{
    return nextInt (2u) == 1;
}

std::uint32_t DeterministicRandom::nextPerThreadSeed (std::uint32_t testSeed)
{
    static std::atomic<std::uint32_t> counter { 0 };
    const std::uint32_t k = counter.fetch_add (1);
    return testSeed ^ (k * 1103515245u + 12345u);
}
