#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::app
{

/** The log of a standalone batch run: one critical-only file logger that is
    the framework's current logger while it is open, so every line the
    system writes through juce::Logger reaches it (the filter decides what
    the file keeps). The run's own start lines always reach the file. One
    log per process; opening another replaces it. */
struct StandaloneBatchLog
{
    /** The file --log-file asked for (already resolved): its parent folder
        is created, the file is opened once to prove it can be written, then
        becomes the batch log (earlier content discarded). Writes the start
        lines, "(User-specified via --log-file)" and each parse warning as
        "WARNING: ". Returns 0, or 2 after an "ERROR: " line on standard
        error. */
    static int openRequested (const juce::File& logFile, const juce::StringArray& parseWarnings);

    /** The default log: "batch_process_<%Y%m%d_%H%M%S>.log" in
        "Logs/batch_logs" of appDataFolder, or, when that folder cannot be
        made, in "batch_logs" of workingFolder. Returns the file opened, or
        an empty file when none could be. */
    static juce::File openDefault (const juce::File& appDataFolder, const juce::File& workingFolder);

    /** The same in the application's data folder and the working folder. */
    static juce::File openDefault();

    /** Where openDefault writes at the given local time. */
    static juce::File defaultLogFile (const juce::File& appDataFolder, const juce::File& workingFolder, juce::Time now);

    /** The open log's file, or an empty file. */
    static juce::File getFile();

    /** Stops being the current logger (before the process ends at once);
        the file stays open. */
    static void detach();

    /** Detaches and closes the log. */
    static void close();
};

} // namespace sorvel::app
