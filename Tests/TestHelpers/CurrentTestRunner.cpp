#include "CurrentTestRunner.h"

namespace sorvel::tests
{

namespace
{
thread_local juce::UnitTestRunner* currentRunner = nullptr;
}

juce::UnitTestRunner* getCurrentTestRunner() noexcept { return currentRunner; }

ScopedCurrentTestRunner::ScopedCurrentTestRunner (juce::UnitTestRunner* runner) noexcept
    : previous (currentRunner)
{
    currentRunner = runner;
}

ScopedCurrentTestRunner::~ScopedCurrentTestRunner() noexcept
{
    currentRunner = previous;
}

} // namespace sorvel::tests
