#include "PluginListSaveSchedule.h"
#include <chrono>

namespace sorvel
{

PluginListSaveSchedule::PluginListSaveSchedule (Clock c)
    : clock (c ? std::move (c) : Clock (&PluginListSaveSchedule::steadyMilliseconds)) {}

juce::int64 PluginListSaveSchedule::steadyMilliseconds()
{
    using namespace std::chrono;
    return (juce::int64) duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

bool PluginListSaveSchedule::requestWrite()
{
    const auto now = clock();
    const std::lock_guard<std::mutex> sl (lock);

    if (hasWritten && now - lastWriteMs < minimumIntervalMs)
    {
        pending = true;
        return false;
    }

    markWrittenAt (now);
    return true;
}

bool PluginListSaveSchedule::takeDueTrailingWrite()
{
    const auto now = clock();
    const std::lock_guard<std::mutex> sl (lock);

    if (! pending || (hasWritten && now - lastWriteMs < minimumIntervalMs))
        return false;

    markWrittenAt (now);
    return true;
}

void PluginListSaveSchedule::noteForcedWrite()
{
    const auto now = clock();
    const std::lock_guard<std::mutex> sl (lock);
    markWrittenAt (now);
}

void PluginListSaveSchedule::markWrittenAt (juce::int64 now)
{
    pending = false;
    hasWritten = true;
    lastWriteMs = now;
}

bool PluginListSaveSchedule::hasPendingWrite() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return pending;
}

int PluginListSaveSchedule::millisecondsUntilDue() const
{
    const auto now = clock();
    const std::lock_guard<std::mutex> sl (lock);

    if (! pending || ! hasWritten)
        return 0;

    return (int) juce::jlimit<juce::int64> (0, minimumIntervalMs, minimumIntervalMs - (now - lastWriteMs));
}

} // namespace sorvel
