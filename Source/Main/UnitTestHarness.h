#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::app
{

/** Runs the selected built-in suites in one pass (headless, or with the GUI
    message loop when SORVEL_GUI_ONLY / SORVEL_ENABLE_UI_TESTS is on), each on
    a worker thread of its own under a time limit, prints the seed banner and
    the summary, and returns 0 (the pass succeeded) or 1. Must be called on
    the thread that is to act as the message thread (the main thread). */
int runUnitTestsHarness (const juce::StringArray& tokens, const juce::String& filter, const juce::String& appName);

/** True when the suite is a library's own test of a category the headless
    pass cannot run. */
bool shouldSkipUnitTestInHeadlessMode (juce::UnitTest& test);

/** True when the suite is a library test that is unsafe under the GUI pass's
    worker-thread harness. */
bool shouldSkipUnitTestInGuiMode (juce::UnitTest& test);

/** The suites picked by an exact name (case-sensitive; the harness passes
    SORVEL_TEST_NAME_EXACT) or else a filter (category, category subtree,
    name fragment, then the part before the first "."), split into those the
    mode runs and those it skips; registration order. */
struct TestSelection
{
    juce::Array<juce::UnitTest*> selected, skipped;
};

TestSelection collectTestsToRun (const juce::Array<juce::UnitTest*>& allTests, bool headless, const juce::String& exactName,
                                 const juce::String& filter, bool parallelJob, bool log = true);

/** Prints "- name" for every suite of the mode that matches the filter, sorted. */
void listMatchingTests (const juce::String& filter, bool headless);

/** Prints "- category" for the categories of the suites the mode runs, sorted. */
void listTestCategories (bool headless);

/** SORVEL_REQUIRE_EXECUTED_TESTS or "--require-executed-tests[=bool]". */
bool isRequireExecutedTestsEnabled (const juce::StringArray& tokens);

/** SORVEL_TEST_FAST_EXIT or "--fast-exit-after-tests[ bool|=bool]". */
bool isFastExitRequested (const juce::StringArray& tokens);

} // namespace sorvel::app
