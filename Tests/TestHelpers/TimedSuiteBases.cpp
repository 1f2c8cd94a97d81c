#include "TimedSuiteBases.h"
#include "Utils/TestSeed.h"
#include <juce_events/juce_events.h>
#include <mutex>

namespace Sorvel
{

namespace
{
juce::String categoryOf (const char* root, const juce::String& subcategory)
{
    return subcategory.isEmpty() ? juce::String (root) : juce::String (root) + "/" + subcategory;
}
} // namespace

TimedUnitTestBase::TimedUnitTestBase (const juce::String& name, const juce::String& subcategory, const Kind& k)
    : juce::UnitTest (name, categoryOf (k.root, subcategory)), targetDurationMs (k.targetMs), kind (k)
{
}

juce::String TimedUnitTestBase::formatDuration (double ms)
{
    if (ms < 1.0)
        return juce::String (ms, 2) + "ms";
    if (ms < 1000.0)
        return juce::String (ms, 1) + "ms";
    return juce::String (ms / 1000.0, 2) + "s";
}

void TimedUnitTestBase::runTest()
{
    if (skipInThisMode())
        return;

    startTimeMs = juce::Time::getMillisecondCounterHiRes();
    beforeBody();

    try
    {
        runTestBody();
    }
    catch (const std::exception& e)
    {
        expect (false, juce::String (kind.exceptionText) + e.what());
    }
    catch (...)
    {
        expect (false, kind.unknownExceptionText);
    }

    reportDuration();
}

void TimedUnitTestBase::reportDuration()
{
    const double elapsed = juce::Time::getMillisecondCounterHiRes() - startTimeMs;
    const double target = getTargetDurationMs();

    logMessage (kind.durationText + formatDuration (elapsed));

    if (elapsed > target)
    {
        const auto text = kind.overTargetText + formatDuration (target);
        if (kind.overTargetFails)
            expect (false, text);
        else
            logMessage (text);
    }
}

namespace
{
constexpr TimedUnitTestBase::Kind unit { "Unit", 100.0, "Exception in unit test: ", "Unknown exception in unit test",
                                     "Test duration: ", "WARNING: Unit test exceeded target duration of ", false };
constexpr TimedUnitTestBase::Kind integration { "Integration", 1000.0, "Exception in integration test: ",
                                            "Unknown exception in integration test", "Test duration: ",
                                            "WARNING: Integration test exceeded target duration of ", false };
constexpr TimedUnitTestBase::Kind stress { "Stress", 60000.0, "Exception in stress test: ", "Unknown exception in stress test",
                                       "Stress test completed in: ", "Stress test exceeded maximum allowed duration of ", true };

// The first suite of each kind reads the run's seed during start-up.
void readSeedOnce (std::once_flag& flag)
{
    std::call_once (flag, [] { getTestSeed(); });
}
} // namespace

SorvelUnitTest::SorvelUnitTest (const juce::String& name, const juce::String& subcategory)
    : TimedUnitTestBase (name, subcategory, unit)
{
    static std::once_flag flag;
    readSeedOnce (flag);
}

SorvelIntegrationTest::SorvelIntegrationTest (const juce::String& name, const juce::String& subcategory)
    : TimedUnitTestBase (name, subcategory, integration)
{
    static std::once_flag flag;
    readSeedOnce (flag);
}

SorvelStressTest::SorvelStressTest (const juce::String& name, const juce::String& subcategory)
    : TimedUnitTestBase (name, subcategory, stress)
{
    static std::once_flag flag;
    readSeedOnce (flag);
}

bool SorvelStressTest::skipInThisMode()
{
    const auto headless = juce::SystemStats::getEnvironmentVariable ("SORVEL_HEADLESS", "0");
    if (juce::JUCEApplicationBase::isStandaloneApp() && headless != "1")
        return false;

    beginTest ("Skipped in unsupported test harness mode (stress tests require full app environment)");
    logMessage ("Stress tests are skipped in non-standalone/headless harness modes to avoid timeouts.");
    return true;
}

void SorvelStressTest::beforeBody()
{
    logMessage ("Starting stress test (may take several seconds)...");
}

} // namespace Sorvel
