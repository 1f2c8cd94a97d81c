#pragma once

#include <juce_core/juce_core.h>
#include <atomic>

namespace sorvel::app
{

/** What the harness hands to each suite run: limits and the run's counters. */
struct SuiteRunContext
{
    int defaultTimeoutMs = 30000;
    int timeoutScale = 1;               ///< every suite's limit times this (sanitizer builds run slower)
    juce::String timeoutLogPath;        ///< empty: no time-out log
    bool abortOnTimeout = false;        ///< continuous-integration mode: exit 124 at once
    std::atomic<bool> stop { false };   ///< set by a time-out; no further suite starts
    std::atomic<int> sectionsRun { 0 };      ///< every section of every suite, counted once
    std::atomic<int> sectionsFailed { 0 };   ///< sections with at least one failed assertion
    std::atomic<int> sectionsSkipped { 0 };  ///< sections recorded as skips, without a failure
    std::atomic<bool> anySuiteTimedOut { false };
};

/** Runs one suite on a worker thread of its own (16 MiB stack) while the
    calling thread, the message thread, keeps dispatching messages; a watchdog
    enforces the suite's time limit. Adds the suite's counts to the context.
    An exception out of the suite body fails the section it interrupted, or
    a section of its own when the body had begun none; the run goes on.
    A suite past its limit either ends the process at once with code 124
    (abort mode) or counts as one failed section and sets the stop flag; its
    worker is left running on its own. */
void runSuiteWithWatchdog (SuiteRunContext& context, juce::UnitTest& suite);

/** Suites that timed out and whose worker has not finished yet. A later
    pass of the same process must not start while one runs: it could run
    the same suite object again, concurrently. */
int getTimedOutSuitesStillRunning() noexcept;

/** The suite's limit: a fixed table of long-running suites by exact name,
    else 600000 ms when the name or category contains "CLI" (any case),
    else the default. */
int getTestTimeoutMs (int defaultTimeoutMs, const juce::String& suiteName, const juce::String& category);

/** Section names that older suites use to show a skip ("Skipped - ...",
    "[SKIPPED] ...", "... (skipped ...", ...). */
bool isLegacySkipMarker (const juce::String& sectionName);

/** True when a runner result counts as skipped: a section that a
    SorvelUnitTest marked skipped, or a legacy marker with no failure and at
    most one pass. */
bool isSkippedResult (juce::UnitTest& suite, const juce::UnitTestRunner::TestResult& result);

/** Writes the suite's JUnit report into the folder (when it exists). */
void writeSuiteJUnitReport (const juce::UnitTestRunner& runner, juce::UnitTest& suite, const juce::File& folder);

} // namespace sorvel::app
