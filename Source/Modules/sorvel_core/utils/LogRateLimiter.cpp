#include "LogRateLimiter.h"

namespace sorvel
{

std::mutex& LogRateLimiter::tableLock()
{
    static std::mutex m;
    return m;
}

std::map<juce::String, int64_t>& LogRateLimiter::table()
{
    static std::map<juce::String, int64_t> t;
    return t;
}

bool LogRateLimiter::shouldLog (const juce::String& key, int intervalMs, const IGraphClock& clock)
{
    const auto now = clock.nowMs();
    const std::lock_guard<std::mutex> lg (tableLock());
    auto& t = table();
    if (intervalMs > 0)
        if (auto it = t.find (key); it != t.end() && now - it->second < intervalMs)
            return false;
    t[key] = now;
    return true;
}

void LogRateLimiter::reset()
{
    const std::lock_guard<std::mutex> lg (tableLock());
    table().clear();
}

} // namespace sorvel
