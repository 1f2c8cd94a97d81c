#pragma once

#include <cstdint>
#include <mutex>
#include <random>

/** The seeded pseudo-random generator of the tests: MT19937 with unbiased
    integer ranges, so a seed gives the same sequence on every machine. Draws
    are serialised, so one generator may be shared between threads. */
class DeterministicRandom
{
public:
    explicit DeterministicRandom (std::uint32_t seed);

    /** Uniform in [0, n - 1]; for n = 0 the raw 32-bit word. */
    std::uint32_t nextInt (std::uint32_t n);

    /** Uniform in [min, max], both ends included. */
    int nextInt (int min, int max);

    /** Uniform in [0, 1): the word's top 24 bits times 2^-24. */
    float nextFloat();

    /** min + (max - min) * nextFloat(). */
    float nextFloat (float min, float max);

    /** nextInt (2) == 1. */
    bool nextBool();

    std::uint32_t getSeed() const noexcept { return seed; }

    /** The seed of a worker thread's own generator: testSeed XOR
        (k * 1103515245 + 12345), k counting such generators in the process. */
    static std::uint32_t nextPerThreadSeed (std::uint32_t testSeed);

private:
    std::uint32_t uniform (std::uint32_t range);  // caller holds the mutex

    std::mt19937 engine;
    std::mutex mutex;
    const std::uint32_t seed;
};
