#pragma once

#include <juce_core/juce_core.h>
#include <atomic>

namespace sorvel
{

/** Log levels understood by logLine. Any other value prints as INFO. */
enum LogLevel : int
{
    LogLevelTrace = 0,
    LogLevelInfo  = 1,
    LogLevelWarn  = 2,
    LogLevelError = 3
};

/** The process-wide log level. 2 in a normal run, 3 in a verbose run; verbose
    everywhere means a value above 2. Only the start-up paths write it. */
extern std::atomic<int> globalLogLevel;

/** Formats one log line ("[TAG] [component] message") and hands it to the
    current juce::Logger, or to the debugger output when none is installed.
    Line breaks in the message become blanks, so one call is one line; a
    message that is empty after trimming is dropped. Callable from any thread;
    it allocates, so the audio thread never calls it. */
void logLine (int level, const juce::String& component, const juce::String& message);

/** The text of one line as logLine would emit it, or an empty string when
    logLine would drop the message. */
juce::String formatLogLine (int level, const juce::String& component, const juce::String& message);

/** True when the environment variable holds "1", "true" or "yes" (trimmed,
    letter case ignored for the words). A null name or an unset variable is
    false. Read anew on every call. */
bool isEnvFlagEnabled (const char* name);

/** Gate for TRACE lines of an area whose switch is the named environment
    variable (may be null for lines that only the global switches open). */
bool isTraceAreaEnabled (const char* areaSwitch);

/** Gate for the verbose kind of INFO lines. */
bool isVerboseInfoEnabled();

/** Logs a TRACE line of an area; the message expression is only evaluated
    when the area's gate is open. */
#define SORVEL_TRACE(areaSwitch, component, message) \
    do { if (::sorvel::isTraceAreaEnabled (areaSwitch)) \
            ::sorvel::logLine (::sorvel::LogLevelTrace, component, message); } while (false)

} // namespace sorvel
