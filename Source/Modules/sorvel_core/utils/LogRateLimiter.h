#pragma once

#include <sorvel_core/Models/NodeGraph/GraphClock.h>

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>

namespace sorvel
{

/**
    Lets one log line per key through within an interval, process-wide, so a
    fault that repeats on every tick writes once instead of flooding the log.
    The first call for a key passes; an interval of 0 or less always passes.
    Any thread (one lock around the table).
*/
class LogRateLimiter
{
public:
    /** True when the key has not passed within intervalMs; then records the time. */
    static bool shouldLog (const juce::String& key, int intervalMs, const IGraphClock& clock = SystemGraphClock::instance());

    /** Forgets every key (tests). */
    static void reset();

private:
    static std::mutex& tableLock();
    static std::map<juce::String, int64_t>& table();
};

} // namespace sorvel
