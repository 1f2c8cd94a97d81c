#include "LibraryLog.h"
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/ThrottledLogging.h>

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

juce::int64 libraryNowMs()
{
    return juce::Time::currentTimeMillis();
}

} // namespace sorvel::library
