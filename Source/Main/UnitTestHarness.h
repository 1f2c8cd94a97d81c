#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::app
{

/** Runs the selected built-in suites in one pass (headless, or with the GUI
    message loop when SORVEL_GUI_ONLY / SORVEL_ENABLE_UI_TESTS is on), each on
    a worker thread of its own under a time limit, prints the seed banner and
    the counts line "*** N test section(s): P passed, F failed, S skipped ***"
    (every section counted once), and returns 0 (the pass succeeded) or 1. Must be called on
    the thread that is to act as the message thread (the main thread). */
int runUnitTestsHarness (const juce::StringArray& tokens, const juce::String& filter, const juce::String& appName);

/** The suites picked by an exact name (case-sensitive; the harness passes
    SORVEL_TEST_NAME_EXACT) or else a filter (category, category subtree,
    name fragment, then the part before the first "."), in registration
    order. Every pass runs every suite it picks: only this project's suites
    are compiled in, whatever their category's name. */
struct TestSelection
{
    juce::Array<juce::UnitTest*> selected;
};

TestSelection collectTestsToRun (const juce::Array<juce::UnitTest*>& allTests, const juce::String& exactName,
                                 const juce::String& filter, bool parallelJob, bool log = true);

/** Prints "- name" for every suite that matches the filter, sorted. */
void listMatchingTests (const juce::String& filter);

/** Prints "- category" for the categories of all suites, sorted. */
void listTestCategories();

/** SORVEL_REQUIRE_EXECUTED_TESTS or "--require-executed-tests[=bool]". */
bool isRequireExecutedTestsEnabled (const juce::StringArray& tokens);

/** SORVEL_TEST_FAST_EXIT or "--fast-exit-after-tests[ bool|=bool]". */
bool isFastExitRequested (const juce::StringArray& tokens);

} // namespace sorvel::app
