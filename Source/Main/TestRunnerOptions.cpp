#include "TestRunnerOptions.h"
#include <sorvel_core/cli/CommandLineParser.h>
#include <sorvel_core/utils/ProcessEnvironment.h>

namespace sorvel::app
{

namespace
{
juce::String env (const char* name)
{
    return juce::SystemStats::getEnvironmentVariable (name, {});
}

juce::String valueAfterEquals (const juce::String& token)
{
    return token.fromFirstOccurrenceOf ("=", false, false).trim();
}

bool startsWithOption (const juce::String& token, const char* prefix)
{
    return token.startsWithIgnoreCase (prefix);
}
} // namespace

bool isTruthyValue (const juce::String& text)
{
    auto v = text.trim().toLowerCase();
    return v == "1" || v == "true" || v == "yes" || v == "on";
}

bool parseBooleanOptionValue (const juce::String& text, bool& value)
{
    // The general rule reads an empty value as true; a test switch needs a word.
    return text.trim().isNotEmpty() && sorvel::CommandLineParser::parseBooleanText (text, value);
}

juce::String unquoteOptionText (const juce::String& text)
{
    return sorvel::unquoteArgumentText (text.trim());
}

TestRunnerOptions parseTestRunnerOptions (const juce::StringArray& tokens)
{
    auto o = parseTestRunnerOptions (tokens, [] (const char* name) { return env (name); });

    if (o.exactName.isNotEmpty())
        sorvel::setProcessEnvironmentVariable ("SORVEL_TEST_NAME_EXACT", o.exactName);

    return o;
}

TestRunnerOptions parseTestRunnerOptions (const juce::StringArray& rawTokens, const EnvironmentReader& env)
{
    TestRunnerOptions o;

    if (isTruthyValue (env ("SORVEL_RUN_UNITTESTS")))
        o.runTests = true;
    if (isTruthyValue (env ("SORVEL_LIST_TESTS")))
        o.runTests = o.listTests = true;
    if (auto f = unquoteOptionText (env ("SORVEL_TEST_FILTER")); f.isNotEmpty())
        o.filter = f;
    if (auto n = unquoteOptionText (env ("SORVEL_TEST_NAME_EXACT")); n.isNotEmpty())
        o.exactName = n;

    juce::StringArray tokens;
    for (auto& t : rawTokens)
        if (t.trim().isNotEmpty())
            tokens.add (t.trim());

    auto boolOption = [&o] (const juce::String& token, bool& flag, const char* error)
    {
        if (! parseBooleanOptionValue (valueAfterEquals (token), flag))
            o.error = error;
    };

    // Takes the value of "--name value"; false (and the error) when there is none.
    auto takeNext = [&] (int& i, juce::String& target, const char* error)
    {
        if (i + 1 >= tokens.size() || unquoteOptionText (tokens[i + 1]).startsWith ("-"))
        {
            o.error = error;
            return;
        }
        target = unquoteOptionText (tokens[++i]);
    };

    auto takeValue = [&o] (const juce::String& token, juce::String& target, const char* error)
    {
        auto v = unquoteOptionText (valueAfterEquals (token));
        if (v.isEmpty())
            o.error = error;
        else
            target = v;
    };

    for (int i = 0; i < tokens.size(); ++i)
    {
        const auto token = unquoteOptionText (tokens[i]);

        if (token.equalsIgnoreCase ("--run-tests"))
            o.runTests = true;
        else if (startsWithOption (token, "--run-tests="))
            boolOption (token, o.runTests, "--run-tests expects true/false or 1/0");
        else if (token == "-t")
        {
            o.runTests = true;
            if (i + 1 < tokens.size() && ! unquoteOptionText (tokens[i + 1]).startsWith ("-"))
                o.filter = unquoteOptionText (tokens[++i]);
        }
        else if (startsWithOption (token, "--test-filter="))
            takeValue (token, o.filter, "--test-filter requires a non-empty value");
        else if (token.equalsIgnoreCase ("--test-filter"))
            takeNext (i, o.filter, "--test-filter requires a value");
        else if (startsWithOption (token, "--test="))
            takeValue (token, o.filter, "--test requires a non-empty value");
        else if (token.equalsIgnoreCase ("--test"))
            takeNext (i, o.filter, "--test requires a value");
        else if (startsWithOption (token, "--test-name-exact="))
            takeValue (token, o.exactName, "--test-name-exact requires a non-empty value");
        else if (token.equalsIgnoreCase ("--test-name-exact"))
            takeNext (i, o.exactName, "--test-name-exact requires a value");
        else if (token.equalsIgnoreCase ("--list-tests"))
            o.runTests = o.listTests = true;
        else if (token.equalsIgnoreCase ("--list-categories"))
            o.listCategories = true;
        else if (token.equalsIgnoreCase ("--headless-only"))
            o.headlessOnly = true;
        else if (startsWithOption (token, "--headless-only="))
            boolOption (token, o.headlessOnly, "--headless-only expects true/false or 1/0");
        else if (token.equalsIgnoreCase ("--gui-only"))
            o.guiOnly = true;
        else if (startsWithOption (token, "--gui-only="))
            boolOption (token, o.guiOnly, "--gui-only expects true/false or 1/0");
        else if (startsWithOption (token, "--require-executed-tests="))
        {
            bool ignored = false;
            boolOption (token, ignored, "--require-executed-tests expects true/false or 1/0");
        }
        else if (token.equalsIgnoreCase ("--fast-exit-after-tests"))
        {
            if (i + 1 < tokens.size() && ! unquoteOptionText (tokens[i + 1]).startsWith ("-"))
            {
                bool ignored = false;
                if (! parseBooleanOptionValue (unquoteOptionText (tokens[++i]), ignored))
                    o.error = "--fast-exit-after-tests expects true/false or 1/0";
            }
        }
        else if (startsWithOption (token, "--fast-exit-after-tests="))
        {
            bool ignored = false;
            boolOption (token, ignored, "--fast-exit-after-tests expects true/false or 1/0");
        }
    }

    if (isTruthyValue (env ("SORVEL_HEADLESS_ONLY")))
        o.headlessOnly = true;
    if (isTruthyValue (env ("SORVEL_GUI_ONLY")) || isTruthyValue (env ("SORVEL_ENABLE_UI_TESTS")))
        o.guiOnly = true;

    if (o.headlessOnly && o.guiOnly)
        o.error = "Cannot specify both --headless-only and --gui-only";

    return o;
}

juce::StringArray withoutTestRunnerOptions (const juce::StringArray& tokens)
{
    juce::StringArray rest;
    for (int i = 0; i < tokens.size(); ++i)
    {
        const auto token = unquoteOptionText (tokens[i]);

        const bool takesValue = token.equalsIgnoreCase ("--test") || token.equalsIgnoreCase ("--test-name-exact");
        const bool mayTakeValue = token.equalsIgnoreCase ("--fast-exit-after-tests");
        if (takesValue || mayTakeValue)
        {
            if (i + 1 < tokens.size() && ! unquoteOptionText (tokens[i + 1]).startsWith ("-"))
                ++i;
            continue;
        }

        static const char* const flags[] = { "--list-tests", "--list-categories", "--headless-only", "--gui-only",
                                             "--require-executed-tests" };
        static const char* const withValue[] = { "--test=", "--test-name-exact=", "--headless-only=", "--gui-only=",
                                                 "--require-executed-tests=", "--fast-exit-after-tests=" };
        bool owned = false;
        for (auto* f : flags)
            owned = owned || token.equalsIgnoreCase (f);
        for (auto* p : withValue)
            owned = owned || token.startsWithIgnoreCase (p);

        if (! owned)
            rest.add (tokens[i]);
    }
    return rest;
}

juce::String prescanTestOptions (const juce::StringArray& tokens, const TestRunnerOptions& o)
{
    if (! (o.runTests || o.listTests || o.listCategories))
        return {};

    // The general parser reads what the test runner does not own: an unknown
    // option, a missing value or a refused path stops the run.
    sorvel::CommandLineParser parser;
    const auto parsed = parser.parse (withoutTestRunnerOptions (tokens));
    if (! parsed.success)
        return parsed.errorMessage;

    if (parser.getMode() == sorvel::CommandLineMode::RunTests)
        if (auto checked = parser.validate(); ! checked.isValid)
            return checked.errorMessage;

    return {};
}

} // namespace sorvel::app
