#include "ThrottledLogging.h"
#include <mutex>
#include <unordered_map>

namespace sorvel
{

namespace
{
    std::mutex& throttledLogLock()
    {
        static std::mutex lock;
        return lock;
    }

    std::unordered_map<juce::String, int64_t>& throttledLogTable()
    {
        static std::unordered_map<juce::String, int64_t> lastLineAt;
        return lastLineAt;
    }
}

bool shouldEmitThrottled (const juce::String& key, int intervalMs)
{
    return shouldEmitThrottled (key, intervalMs, (int64_t) juce::Time::getMillisecondCounterHiRes());
}

bool shouldEmitThrottled (const juce::String& key, int intervalMs, int64_t nowMs)
{
    if (intervalMs <= 0)
        return true;

    const std::lock_guard<std::mutex> guard (throttledLogLock());
    auto& table = throttledLogTable();

    auto it = table.find (key);
    if (it != table.end() && nowMs - it->second < (int64_t) intervalMs)
        return false;

    table[key] = nowMs;
    return true;
}

void resetThrottledLogKeys()
{
    const std::lock_guard<std::mutex> guard (throttledLogLock());
    throttledLogTable().clear();
}

} // namespace sorvel
