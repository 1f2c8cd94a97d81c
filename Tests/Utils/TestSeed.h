#pragma once

#include <cstdint>
#include <juce_core/juce_core.h>

/** The random seed of the test run, the same for every suite and both passes
    of a process. The first call reads SORVEL_TEST_SEED (see parseTestSeed);
    later calls return the cached value. Thread-safe; never fails. */
std::uint32_t getTestSeed();

/** The seed used when SORVEL_TEST_SEED is unset or unusable. */
constexpr std::uint32_t defaultTestSeed = 42069133u;

/** Reads a seed text: leading white space and one sign allowed, digits up to
    the first other character, a minus negating in unsigned 32-bit arithmetic.
    No digit, or a number beyond the unsigned 32-bit range, gives the default. */
std::uint32_t parseTestSeed (const juce::String& text);
