#include "SorvelLogging.h"

namespace sorvel
{

std::atomic<int> globalLogLevel { 2 };

static const char* tagForLevel (int level)
{
    switch (level)
    {
        case LogLevelTrace: return "TRACE";
        case LogLevelWarn:  return "WARN";
        case LogLevelError: return "ERROR";
        default:            return "INFO";
    }
}

juce::String formatLogLine (int level, const juce::String& component, const juce::String& message)
{
    auto cleaned = message.replaceCharacter ('\r', ' ')
                          .replaceCharacter ('\n', ' ')
                          .trim();

    if (cleaned.isEmpty())
        return {};

    juce::String line;
    line << "[" << tagForLevel (level) << "]";

    if (component.isNotEmpty())
        line << " [" << component << "]";

    line << " " << cleaned;
    return line;
}

void logLine (int level, const juce::String& component, const juce::String& message)
{
    try
    {
        auto line = formatLogLine (level, component, message);

        if (line.isNotEmpty())
            juce::Logger::writeToLog (line);
    }
    catch (...)
    {
        // Logging never takes the caller down.
    }
}

bool isEnvFlagEnabled (const char* name)
{
    if (name == nullptr)
        return false;

    auto value = juce::SystemStats::getEnvironmentVariable (name, {}).trim();

    return value == "1"
        || value.equalsIgnoreCase ("true")
        || value.equalsIgnoreCase ("yes");
}

bool isTraceAreaEnabled (const char* areaSwitch)
{
    return globalLogLevel.load() > 2
        || isEnvFlagEnabled (areaSwitch)
        || isEnvFlagEnabled ("SORVEL_TRACE_LOGS")
        || isEnvFlagEnabled ("SORVEL_VERBOSE_LOGS");
}

bool isVerboseInfoEnabled()
{
    return globalLogLevel.load() > 2
        || isEnvFlagEnabled ("SORVEL_INFO_LOGS")
        || isEnvFlagEnabled ("SORVEL_VERBOSE_LOGS");
}

} // namespace sorvel
