#include "LibraryLog.h"
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/ThrottledLogging.h>
#include <mutex>

namespace sorvel::library
{

void throttledErrorLog (const juce::String& component, const juce::String& tag, const juce::String& message)
{
    if (shouldEmitThrottled (component + ":" + tag, 60000))
        logLine (LogLevelError, component, message);
}

void libraryInfoLog (const juce::String& component, const juce::String& message)
{
    if (isVerboseInfoEnabled())
        logLine (LogLevelInfo, component, message);
}

namespace
{
std::mutex clockLock;
std::function<juce::int64()> clockOverride; // guarded by clockLock
} // namespace

juce::int64 libraryNowMs()
{
    {
        const std::lock_guard<std::mutex> guard (clockLock);
        if (clockOverride)
            return clockOverride();
    }
    return juce::Time::currentTimeMillis();
}

void setLibraryClock (std::function<juce::int64()> clock)
{
    const std::lock_guard<std::mutex> guard (clockLock);
    clockOverride = std::move (clock);
}

} // namespace sorvel::library
