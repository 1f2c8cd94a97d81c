#pragma once

#include "ResourceSnapshot.h"

namespace sorvel::tests
{

/** Appends one JSON line per suite (name, category, thread and descriptor
    counts before and after, duration) to the file named by
    SORVEL_LEAK_GUARD_REPORT. Several processes may append to one file: each
    line is one write in append mode. Failures are silent. */
struct LeakGuardReportWriter
{
    /** The report file, read from the environment on the first call; the
        empty file when no report is wanted. */
    static juce::File getReportFile();

    /** The JSON text of one suite's line, without the line end. */
    static juce::String formatSuiteLine (const juce::String& suiteName, const juce::String& category,
                                         const ResourceSnapshot& before, const ResourceSnapshot& after);

    /** Appends the suite's line when a report file is set. */
    static void appendSuiteLine (const juce::String& suiteName, const juce::String& category,
                                 const ResourceSnapshot& before, const ResourceSnapshot& after);
};

} // namespace sorvel::tests
