#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <iosfwd>
#include <map>
#include <mutex>

namespace sorvel
{

/** Colour on the console only when standard output is a terminal, TERM is
    set and not "dumb", and NO_COLOR is unset. Pure. */
bool shouldUseConsoleColour (bool stdoutIsTerminal, const char* term, const char* noColour) noexcept;

/** shouldUseConsoleColour for this process's standard output and environment. */
bool processConsoleSupportsColour();

/**
    The console side of a command-line batch: a start line, one line per
    started and finished file (Verbose) or one progress line rewritten in
    place (ProgressBar), failure lines on standard error, and a summary with
    totals, time and throughput. The batch processor and its jobs call the
    file notifications from any thread; the counters are atomic, the start
    times and the progress line have their own locks. With a log file the
    start line, the failures and the summary (never with colour) also go to
    the log.
*/
class ConsoleProgressReporter
{
public:
    enum class DisplayMode : int { Silent = 0, ProgressBar = 1, Verbose = 2 };

    /** Writes to the process's standard output and error, colour as the console allows. */
    explicit ConsoleProgressReporter (DisplayMode mode);

    /** Writes to the given streams with colour as given (suites). The streams must outlive the reporter. */
    ConsoleProgressReporter (DisplayMode mode, std::ostream& out, std::ostream& err, bool useColour);

    void setTotalFiles (int n) noexcept { totalFiles = n; }
    /** Mirrors the start line, failures and summary to the log when the file is named. */
    void setLogFile (const juce::File& file) noexcept { mirrorToLog = file.getFullPathName().isNotEmpty(); }

    /** Takes the start time, clears the counters and prints the start line. */
    void startBatch();

    void processingStarted (const juce::File& source);
    void processingProgress (const juce::File& source, float progress);
    void processingCompleted (const juce::File& source, const juce::File& processed);
    void processingFailed (const juce::File& source, const juce::String& error);

    /** The closing block on standard output (and, without colour, in the log). */
    void printSummary();
    void writeSummary (std::ostream& out, bool colour, int succeededCount, int failedCount, double seconds) const;

    double getElapsedSeconds() const;
    double getEstimatedSecondsRemaining() const;

    static juce::String formatDuration (double seconds);
    static juce::String formatFileSize (juce::int64 bytes);

    int getSucceeded() const noexcept { return succeeded.load(); }
    int getFailed() const noexcept { return failed.load(); }

    static void printError (const juce::String& text);
    static void printWarning (const juce::String& text);
    static void printInfo (const juce::String& text);

private:
    void clearLine();
    void updateProgressLine (const juce::String& fileName, float progress);
    void log (const juce::String& text) const;
    juce::String counter() const;

    const DisplayMode mode;
    std::ostream& out;
    std::ostream& err;
    std::atomic<int> totalFiles { 0 }, succeeded { 0 }, failed { 0 }, started { 0 };
    juce::Time startTime;
    std::map<juce::String, juce::Time> fileStartTimes;
    std::mutex fileStartTimesLock;
    bool showEta = true;
    const bool useColour;
    std::atomic<bool> mirrorToLog { false };
    float lastProgress = -1.0f;
    juce::String lastFileName;
    std::mutex progressLineLock;

    JUCE_DECLARE_NON_COPYABLE (ConsoleProgressReporter)
};

} // namespace sorvel
