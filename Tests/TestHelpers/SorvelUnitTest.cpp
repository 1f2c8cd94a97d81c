#include "SorvelUnitTest.h"
#include "CurrentTestRunner.h"
#include "LeakGuardReportWriter.h"
#include <sorvel_core/utils/RunMode.h>
#include <juce_events/juce_events.h>
#include <chrono>
#include <thread>

namespace sorvel::tests
{

namespace
{
std::atomic<int> skippedUiTestCount { 0 };

int sumOfFailures (juce::UnitTestRunner* runner)
{
    int failures = 0;
    if (runner != nullptr)
        for (int i = 0; i < runner->getNumResults(); ++i)
            failures += runner->getResult (i)->failures;
    return failures;
}
} // namespace

SorvelUnitTest::SorvelUnitTest (const juce::String& name, const juce::String& category)
    : juce::UnitTest (name, category)
{
}

SorvelUnitTest::~SorvelUnitTest() = default;

void SorvelUnitTest::initialise()
{
    juce::UnitTest::initialise();
    skipReasons.clear();
    setUpTest();

    if (isLeakTrackingEnabled())
        leakBaseline = ResourceSnapshot::capture();

    if (isAssertionTrackingEnabled())
    {
        // The old sink (if a previous run left one) stops being current first,
        // so the new one chains to the logger that was there before it.
        assertionSink.reset();
        assertionSink = std::make_unique<sorvel::AssertionSink>();
        juce::Logger::setCurrentLogger (assertionSink.get());
    }
}

void SorvelUnitTest::shutdown()
{
    runAssertionTracker();
    runLeakedStateGuard();
    juce::UnitTest::shutdown();
}

void SorvelUnitTest::failSuite (const juce::String& message)
{
    // A section must be open for the runner to record a failure.
    auto* runner = getCurrentTestRunner();
    if (runner != nullptr && runner->getNumResults() == 0)
        beginTest ("Suite guards");
    expect (false, message);
}

void SorvelUnitTest::runAssertionTracker()
{
    if (! isAssertionTrackingEnabled() || assertionSink == nullptr)
        return;

    auto unexpected = collectUnexpectedAssertions (*assertionSink, getExpectedAssertions());
    if (! unexpected.empty())
    {
        juce::String message ("[AssertionTracker] " + getName() + ": " + juce::String ((int) unexpected.size())
                              + " unexpected jassert failure(s):");
        for (auto& a : unexpected)
            message << "\n  " << a.file << ":" << a.line;

        logMessage (message);
        if (getAssertionPolicy() == AssertionPolicy::Fail)
            failSuite (message);
    }

    assertionSink.reset();
}

void SorvelUnitTest::runLeakedStateGuard()
{
    if (! isLeakTrackingEnabled())
        return;

    const auto allowed = getLeakExpectations();
    auto policy = getLeakPolicy();
    const auto& name = getName();

    const bool suiteSkipped = skipReasons.size() == 1 && skipReasons.count (name.toStdString()) == 1;

    if (policy == LeakPolicy::HardFailUnlessUpstreamFailures)
    {
        const int failures = sumOfFailures (getCurrentTestRunner());
        if (failures > 0)
        {
            logMessage ("[LeakedStateGuard] " + name + ": downgrading to Warn (" + juce::String (failures)
                        + " upstream suite failure(s) detected).");
            policy = LeakPolicy::Warn;
        }
        else
        {
            policy = LeakPolicy::HardFail;
        }
    }

    if (const int waitMs = getThreadDrainWaitMs(); waitMs > 0)
    {
        const int limit = leakBaseline.threadCount + allowed.threadDelta;
        const auto start = std::chrono::steady_clock::now();
        auto elapsedMs = [&] { return (int) std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count(); };

        bool converged = false;
        int last = countProcessThreads();
        int elapsed = 0;

        if (leakBaseline.threadCount < 0)
        {
            converged = last >= 0 && last <= limit;
        }
        else
        {
            int streak = 0;
            while (last >= 0)
            {
                streak = last > limit ? 0 : streak + 1;
                if (streak >= 4)
                {
                    converged = true;
                    break;
                }
                if (elapsedMs() >= waitMs)
                    break;
                std::this_thread::sleep_for (std::chrono::milliseconds (25));
                last = countProcessThreads();
            }
            elapsed = elapsedMs();
        }

        if (! converged && last >= 0)
            logMessage ("[LeakedStateGuard] " + name + ": thread drain did NOT converge within " + juce::String (waitMs)
                        + " ms -- baseline=" + juce::String (leakBaseline.threadCount) + " final=" + juce::String (last)
                        + " elapsed=" + juce::String (elapsed) + " ms. Threads may be genuinely leaking.");
    }

    const auto after = ResourceSnapshot::capture();
    auto growth = [] (int before, int later) { return before < 0 || later < 0 ? 0 : later - before; };
    const int threadGrowth = growth (leakBaseline.threadCount, after.threadCount);
    const int fdGrowth = growth (leakBaseline.handleCount, after.handleCount);

    if (threadGrowth > allowed.threadDelta || fdGrowth > allowed.fdDelta)
    {
        const auto delta = describeResourceDelta (leakBaseline, after);
        logMessage ("[LeakedStateGuard] " + name + ": " + delta + " (expectations threadDelta<="
                    + juce::String (allowed.threadDelta) + " fdDelta<=" + juce::String (allowed.fdDelta) + ")");

        auto logNames = [this] (const juce::StringArray& before, const juce::StringArray& later,
                                juce::StringArray (*diff) (const juce::StringArray&, const juce::StringArray&),
                                const char* appeared, const char* vanished, const char* beforeLabel, const char* afterLabel)
        {
            if (auto added = diff (before, later); ! added.isEmpty())
                logMessage (juce::String ("[LeakedStateGuard]   ") + appeared + added.joinIntoString (", "));
            if (auto gone = diff (later, before); ! gone.isEmpty())
                logMessage (juce::String ("[LeakedStateGuard]   ") + vanished + gone.joinIntoString (", "));
            logMessage (juce::String ("[LeakedStateGuard]   ") + beforeLabel + before.joinIntoString (" | "));
            logMessage (juce::String ("[LeakedStateGuard]   ") + afterLabel + later.joinIntoString (" | "));
        };

        if (isThreadNameReportEnabled())
            logNames (leakBaseline.threadNames, after.threadNames, diffThreadNames, "leaked thread names: ",
                      "threads exited (vanished from before-set): ", "before threads: ", "after  threads: ");
        if (isHandleNameReportEnabled())
            logNames (leakBaseline.handleNames, after.handleNames, diffHandleNames, "leaked fds: ",
                      "fds closed (vanished from before-set): ", "before fds: ", "after  fds: ");

        if (policy == LeakPolicy::HardFail)
        {
            if (suiteSkipped)
                logMessage ("[LeakedStateGuard] " + name + ": suite was skipped; leak delta recorded but not failed.");
            else
                failSuite ("[LeakedStateGuard] suite exceeded declared leak envelope: " + delta
                           + " (mode=HardFail; raise getLeakExpectations() if the delta is by design, or fix the leak).");
        }
    }

    LeakGuardReportWriter::appendSuiteLine (name, getCategory(), leakBaseline, after);
}

void SorvelUnitTest::markSkipped (const juce::String& sectionName, const juce::String& reason)
{
    const auto name = sectionName.isEmpty() ? juce::String ("Unnamed Test") : sectionName;
    const auto why = reason.isEmpty() ? juce::String ("(no reason given)") : reason;

    beginTest (name);
    logMessage ("[SKIPPED] " + name + ": " + why);
    skipReasons[name.toStdString()] = why;
}

juce::String SorvelUnitTest::getSkipReason (const juce::String& sectionName) const
{
    auto it = skipReasons.find (sectionName.toStdString());
    return it != skipReasons.end() ? it->second : juce::String();
}

bool SorvelUnitTest::requireGuiSession (const juce::String& category, const juce::String& reason)
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! sorvel::isHeadlessRunEnvironment())
        return false;

    skipUiTest (*this, category, reason.isEmpty() ? juce::String ("Requires GUI session (MessageManager)") : reason,
                "Run with SORVEL_GUI_ONLY=1 or --gui-only in a GUI session to execute.");
    return true;
}

void skipUiTest (juce::UnitTest& test, const juce::String& category, const juce::String& reason, const juce::String& detail)
{
    ++skippedUiTestCount;

    const auto name = category.isEmpty() ? juce::String ("UI Test") : category;
    const auto fullReason = detail.isEmpty() ? reason : reason + " (" + detail + ")";

    if (auto* base = dynamic_cast<SorvelUnitTest*> (&test))
    {
        base->markSkipped (name, fullReason);
        return;
    }

    test.beginTest ("[SKIPPED] " + name);
    test.logMessage (">>> SKIPPED: " + name + " - " + reason);
    if (detail.isNotEmpty())
        test.logMessage ("    " + detail);
}

int getSkippedUiTestCount() noexcept { return skippedUiTestCount.load(); }

int takeSkippedUiTestCount() noexcept { return skippedUiTestCount.exchange (0); }

} // namespace sorvel::tests
