#pragma once

#include <juce_core/juce_core.h>
#include <functional>

namespace sorvel::app
{

/** What the command line and the environment ask of the built-in test run. */
struct TestRunnerOptions
{
    bool runTests = false;
    bool listTests = false;
    bool listCategories = false;
    bool headlessOnly = false;
    bool guiOnly = false;
    juce::String filter;     ///< empty: all suites
    juce::String exactName;  ///< empty: none
    juce::String error;      ///< the last error found; empty when valid
};

/** Trimmed, lower-cased "1", "true", "yes" or "on". */
bool isTruthyValue (const juce::String& text);

/** "1/true/yes/on" or "0/false/no/off" (trimmed, any case) into value; false
    (value unchanged) for anything else. */
bool parseBooleanOptionValue (const juce::String& text, bool& value);

/** The trimmed text with one pair of enclosing quotes removed. */
juce::String unquoteOptionText (const juce::String& text);

/** Reads one environment variable (empty when unset). */
using EnvironmentReader = std::function<juce::String (const char* name)>;

/** Reads the test-run options from the environment, then from the tokens
    (the process arguments after the program name, each kept whole), then the
    pass switches of the environment. An exact name is also stored in
    SORVEL_TEST_NAME_EXACT for the harness's suite selection. */
TestRunnerOptions parseTestRunnerOptions (const juce::StringArray& tokens);

/** The same reading with the environment given by the caller; changes nothing. */
TestRunnerOptions parseTestRunnerOptions (const juce::StringArray& tokens, const EnvironmentReader& environment);

/** The tokens without those only the test runner reads (listings, pass
    switches, exact names, fast exit), for the general command-line parser. */
juce::StringArray withoutTestRunnerOptions (const juce::StringArray& tokens);

/** When a run or listing is asked for: parses the tokens the test runner
    does not own with the general command-line parser and, for a test run,
    checks the combination; returns the first error text, or the empty text. */
juce::String prescanTestOptions (const juce::StringArray& tokens, const TestRunnerOptions& options);

} // namespace sorvel::app
