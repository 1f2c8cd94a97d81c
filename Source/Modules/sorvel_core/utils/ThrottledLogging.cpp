#include "ThrottledLogging.h"
#include <mutex>
#include <unordered_map>

namespace sorvel
{

bool shouldEmitThrottled (const juce::String& key, int intervalMs)
{
    if (intervalMs <= 0)
        return true;

    static std::mutex lock;
    static std::unordered_map<juce::String, juce::uint32> lastLineAt;

    const auto now = juce::Time::getMillisecondCounter();
    const std::lock_guard<std::mutex> guard (lock);

    auto it = lastLineAt.find (key);
    if (it != lastLineAt.end() && now - it->second < (juce::uint32) intervalMs)
        return false;

    lastLineAt[key] = now;
    return true;
}

} // namespace sorvel
