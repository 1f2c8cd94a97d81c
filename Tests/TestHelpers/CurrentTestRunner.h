#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::tests
{

/** The juce::UnitTestRunner that runs a suite on the calling thread, or null.
    The harness sets it on each suite's worker thread; the suite base reads it
    to see the results of the running suite. */
juce::UnitTestRunner* getCurrentTestRunner() noexcept;

/** Points the calling thread's current-runner slot at a runner for one scope
    and puts back the previous value. */
class ScopedCurrentTestRunner
{
public:
    explicit ScopedCurrentTestRunner (juce::UnitTestRunner* runner) noexcept;
    ~ScopedCurrentTestRunner() noexcept;

private:
    juce::UnitTestRunner* previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedCurrentTestRunner)
};

} // namespace sorvel::tests
