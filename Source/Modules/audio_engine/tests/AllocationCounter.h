#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace audioengine::tests
{

/**
    Counts the heap allocations and releases the current thread makes while
    it lives, through the framework's allocation hooks (the same ones
    juce::UnitTestAllocationChecker listens to), so the executable keeps the
    framework's global operator new.

    It is a juce::UnitTestAllocationChecker whose notification counts instead
    of failing: construct it inside a running test (the checker's closing
    check then passes trivially) and compare getCount() yourself.
*/
class ScopedAllocationCount : public juce::UnitTestAllocationChecker
{
public:
    explicit ScopedAllocationCount (juce::UnitTest& runningTest) : juce::UnitTestAllocationChecker (runningTest) {}

    /** Allocations plus releases seen on this thread so far. */
    int64_t getCount() const noexcept { return count; }

private:
    // Overrides the checker's private hook: each call is one new or delete.
    void newOrDeleteCalled() noexcept override { ++count; }

    int64_t count = 0;
};

} // namespace audioengine::tests
