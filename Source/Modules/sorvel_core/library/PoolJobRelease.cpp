#include "PoolJobRelease.h"
#include "LibraryLog.h"
#include <atomic>

namespace sorvel::library
{
namespace
{
constexpr int kPoolJobDefaultRemovalTimeoutMs = 10000;
std::atomic<int> poolJobRemovalTimeoutMs { kPoolJobDefaultRemovalTimeoutMs };
} // namespace

int getPoolJobRemovalTimeoutMs() noexcept
{
    return poolJobRemovalTimeoutMs.load();
}

void setPoolJobRemovalTimeoutMs (int milliseconds) noexcept
{
    poolJobRemovalTimeoutMs.store (milliseconds > 0 ? milliseconds : kPoolJobDefaultRemovalTimeoutMs);
}

bool removePoolJobAndWait (juce::ThreadPool& pool, juce::ThreadPoolJob& job,
                           const juce::String& component, const juce::String& message)
{
    const int timeoutMs = getPoolJobRemovalTimeoutMs();
    if (pool.removeJob (&job, true, timeoutMs))
        return true;

    throttledErrorLog (component, "removejob-timeout", message);
    sorvelLogAssertion (kPoolJobTimeoutAssertionFile, kPoolJobTimeoutAssertionLine);

    // Each further call asks the job to stop again and waits another round.
    while (! pool.removeJob (&job, true, timeoutMs))
    {
    }
    return false;
}

} // namespace sorvel::library
