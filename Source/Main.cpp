// Process entry. A bootstrap runner for the built-in suites until the full
// mode dispatcher and test harness arrive.
#include <juce_events/juce_events.h>
#include <sorvel_core/utils/ProcessEnvironment.h>
#include <iostream>

namespace
{
bool matchesFilter (juce::UnitTest& t, const juce::String& filter, const juce::String& exact)
{
    if (exact.isNotEmpty())
        return t.getName() == exact;
    if (filter.isEmpty())
        return true;
    return t.getCategory().equalsIgnoreCase (filter)
        || t.getCategory().startsWithIgnoreCase (filter + "/")
        || t.getName().containsIgnoreCase (filter);
}

juce::String optionValue (const juce::StringArray& args, std::initializer_list<const char*> names)
{
    for (int i = 0; i < args.size() - 1; ++i)
        for (auto* n : names)
            if (args[i] == n)
                return args[i + 1];
    return {};
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    auto filter = optionValue (args, { "--test-filter", "-t", "--test" });
    auto exact = optionValue (args, { "--test-name-exact" });

    if (args.contains ("--list-tests"))
    {
        for (auto* t : juce::UnitTest::getAllTests())
            if (matchesFilter (*t, filter, exact))
                std::cout << "- " << t->getName() << std::endl;
        return 0;
    }

    if (! args.contains ("--run-tests"))
    {
        std::cerr << "ERROR: Unsupported command line" << std::endl;
        return 2;
    }

    sorvel::setProcessEnvironmentVariable ("SORVEL_RUN_UNITTESTS", "1");
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::Array<juce::UnitTest*> selected;
    for (auto* t : juce::UnitTest::getAllTests())
        if (matchesFilter (*t, filter, exact))
            selected.add (t);

    juce::UnitTestRunner runner;
    runner.setAssertOnFailure (false);
    runner.runTests (selected, juce::Random::getSystemRandom().nextInt64());

    int run = 0, failures = 0;
    for (int i = 0; i < runner.getNumResults(); ++i)
    {
        ++run;
        if (runner.getResult (i)->failures > 0)
            ++failures;
    }

    if (failures > 0)
        std::cerr << "\n*** " << failures << " test(s) failed out of " << run << " test(s) run ***" << std::endl;
    else if (run == 0)
        std::cout << "\n*** All tests intentionally skipped ***" << std::endl;
    else
        std::cout << "\n*** All " << run << " test(s) passed ***" << std::endl;

    return failures > 0 ? 1 : 0;
}
