#pragma once

// Forced into every C++ translation unit (JUCE's modules included), so every
// framework assertion goes through the process-wide hook below instead of
// JUCE's default logger path.

#include <atomic>

/** Counts the assertion and, only when a juce::Logger is installed, writes
    "JUCE Assertion failure in <file name>:<line>" through it. Any thread. */
void sorvelLogAssertion (const char* file, int line) noexcept;

/** The process-wide count of framework assertions (read and reset by the
    test runner). */
std::atomic<int>& sorvelAssertionCounter() noexcept;

#define JUCE_LOG_CURRENT_ASSERTION ::sorvelLogAssertion (__FILE__, __LINE__);
