#include "CriticalFileLogger.h"
#include "TraceSwitches.h"

namespace sorvel::logging
{

namespace
{
    const char* const sessionHeaderPrefixes[] = {
        "Session ID:", "Start Time:", "Timestamp:", "Version:", "OS:", "Command Line:",
        "Log File:", "JUCE Version:", "Duration:", "Detection thread:"
    };

    const char* const criticalKeywords[] = {
        "ERROR", "WARNING", "WARN", "CRITICAL", "CRIT", "FATAL", "FAILED", "FAILURE", "EXCEPTION",
        "ASSERT", "CRASH", "CANCEL", "MT STACK", "HANG", "DEADLOCK", "STALL", "TIMEOUT", "TIMED OUT",
        "ABORT", "INVALID", "CORRUPT", "MISSING", "SECURITY", "DENIED", "UNAVAILABLE", "DROPPED",
        "UNDERRUN", "OVERRUN", "OVERLOAD", "SPIKE", "CLIPPING", "RECURSIVE", "READINESS GATE"
    };
}

CriticalFileLogger::CriticalFileLogger (const juce::File& logFile, const juce::String& welcomeMessage,
                                        juce::int64 maxInitialFileSizeBytes, int modeToUse)
    : juce::FileLogger (logFile, {}, maxInitialFileSizeBytes),
      mode (modeToUse)
{
    if (shouldWrite (welcomeMessage))
        juce::FileLogger::logMessage (welcomeMessage);
}

void CriticalFileLogger::logMessage (const juce::String& message)
{
    if (shouldWrite (message))
        juce::FileLogger::logMessage (message);
}

void CriticalFileLogger::writeSessionLine (const juce::String& line)
{
    juce::FileLogger::logMessage (line);
}

bool CriticalFileLogger::shouldWrite (const juce::String& message) const
{
    return mode == 1 || isCriticalMessage (message);
}

bool CriticalFileLogger::isCriticalMessage (const juce::String& message)
{
    auto line = message.trim();

    if (line.isEmpty())
        return false;

    if (isVerboseLoggingEnabled())
        return true;

    for (auto* prefix : sessionHeaderPrefixes)
        if (line.startsWithIgnoreCase (prefix))
            return true;

    for (auto* keyword : criticalKeywords)
        if (line.containsIgnoreCase (keyword))
            return true;

    return false;
}

std::unique_ptr<CriticalFileLogger> makeCriticalFileLogger (const juce::File& logFile, const juce::String& welcomeMessage,
                                                            juce::int64 maxInitialFileSizeBytes)
{
    return std::make_unique<CriticalFileLogger> (logFile, welcomeMessage, maxInitialFileSizeBytes, 0);
}

} // namespace sorvel::logging
