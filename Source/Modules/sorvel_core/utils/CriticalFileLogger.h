#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace sorvel::logging
{

/** The process logger on a log file that keeps the files small: in mode 0
    only session-header lines and lines that report a problem are written
    (everything while verbose logging is on); mode 1 writes every line.
    logMessage is called from every thread; the base class serialises the
    writes, and dropped lines cost no file access. */
class CriticalFileLogger : public juce::FileLogger
{
public:
    /** Opens the file (trimmed to maxInitialFileSizeBytes as the framework's
        file logger does) and writes the welcome message when it passes the
        same filter as every other line. */
    CriticalFileLogger (const juce::File& logFile, const juce::String& welcomeMessage,
                        juce::int64 maxInitialFileSizeBytes, int mode);

    ~CriticalFileLogger() override = default;

    void logMessage (const juce::String& message) override;

    /** Writes a line of the owner's own session record (a run's start
        banner) whatever the filter says: the owner knows these lines belong
        in the file. */
    void writeSessionLine (const juce::String& line);

    /** The filter: a non-empty trimmed line is critical when verbose logging
        is on, when it starts with a session-header prefix (any letter case),
        or when it contains one of the problem keywords (any letter case). */
    static bool isCriticalMessage (const juce::String& message);

private:
    bool shouldWrite (const juce::String& message) const;

    const int mode;

    JUCE_DECLARE_NON_COPYABLE (CriticalFileLogger)
};

/** A critical-only logger (mode 0) on the file; the caller owns it. */
std::unique_ptr<CriticalFileLogger> makeCriticalFileLogger (const juce::File& logFile, const juce::String& welcomeMessage,
                                                            juce::int64 maxInitialFileSizeBytes);

} // namespace sorvel::logging
