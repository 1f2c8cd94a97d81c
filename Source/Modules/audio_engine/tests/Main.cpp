#include <juce_core/juce_core.h>

#include <cstdio>

//==============================================================================
int main (int argc, char* argv[])
{
    juce::UnitTestRunner runner;
    runner.setAssertOnFailure (false);

    const juce::String filter = argc > 1 ? juce::String (argv[1]) : juce::String();

    if (filter.isEmpty())
    {
        runner.runAllTests();
    }
    else
    {
        juce::Array<juce::UnitTest*> selected;

        for (auto* test : juce::UnitTest::getAllTests())
            if (test->getName().containsIgnoreCase (filter) || test->getCategory().containsIgnoreCase (filter))
                selected.add (test);

        runner.runTests (selected);
    }

    int numFailed = 0;
    const int numRun = runner.getNumResults();

    for (int i = 0; i < numRun; ++i)
        if (auto* result = runner.getResult (i); result != nullptr && result->failures > 0)
            ++numFailed;

    if (numFailed == 0)
        std::printf ("*** All %d test(s) passed ***\n", numRun);
    else
        std::printf ("*** %d test(s) failed out of %d test(s) run ***\n", numFailed, numRun);

    std::fflush (stdout);
    return numFailed == 0 && numRun > 0 ? 0 : 1;
}
