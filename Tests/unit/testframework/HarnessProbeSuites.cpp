// Probe suites for the checks of the test harness itself. The framework's
// self-test starts this executable as a child process with
// SORVEL_HARNESS_PROBE_SUITES=1 and runs these by category; without that
// switch they do not exist, so no normal run (or listing) sees them.

#include "TestHelpers/SorvelUnitTest.h"
#include <chrono>
#include <thread>

namespace sorvel::tests
{
namespace
{
class SlowProbe : public SorvelUnitTest
{
public:
    SlowProbe() : SorvelUnitTest ("Harness Probe Slow Suite", "HarnessProbe/Watchdog") {}

    void runTest() override
    {
        beginTest ("sleeps far past any probe time limit");
        std::this_thread::sleep_for (std::chrono::seconds (60));
        expect (true);
    }
};

class AfterSlowProbe : public SorvelUnitTest
{
public:
    AfterSlowProbe() : SorvelUnitTest ("Harness Probe After Slow Suite", "HarnessProbe/Watchdog") {}

    void runTest() override
    {
        beginTest ("runs only when nothing before it timed out");
        expect (true);
    }
};

class FailingProbe : public SorvelUnitTest
{
public:
    FailingProbe() : SorvelUnitTest ("Harness Probe Failing Suite", "HarnessProbe/Outcomes") {}

    void runTest() override
    {
        beginTest ("passes");
        expect (true);
        beginTest ("fails");
        expect (false, "deliberate failure <&>");
    }
};

class ThrowingProbe : public SorvelUnitTest
{
public:
    ThrowingProbe() : SorvelUnitTest ("Harness Probe Throwing Suite", "HarnessProbe/Outcomes") {}

    void runTest() override
    {
        beginTest ("throws");
        throw std::runtime_error ("probe exception");
    }
};

// Throws before it begins any section; the suite after it still runs.
class EarlyThrowingProbe : public SorvelUnitTest
{
public:
    EarlyThrowingProbe() : SorvelUnitTest ("Harness Probe Early Throwing Suite", "HarnessProbe/EarlyThrow") {}

    void runTest() override { throw std::runtime_error ("thrown before any section"); }
};

class AfterEarlyThrowProbe : public SorvelUnitTest
{
public:
    AfterEarlyThrowProbe() : SorvelUnitTest ("Harness Probe After Early Throw Suite", "HarnessProbe/EarlyThrow") {}

    void runTest() override
    {
        beginTest ("runs after a suite that threw");
        expect (true);
    }
};

// One section of each outcome; the failing one fails twice.
class CountsProbe : public SorvelUnitTest
{
public:
    CountsProbe() : SorvelUnitTest ("Harness Probe Counts Suite", "HarnessProbe/Counts") {}

    void runTest() override
    {
        beginTest ("passes");
        expect (true);
        beginTest ("fails twice");
        expect (false, "first deliberate failure");
        expect (false, "second deliberate failure");
        markSkipped ("is skipped", "probe skip");
    }
};

class SkippingProbe : public SorvelUnitTest
{
public:
    SkippingProbe() : SorvelUnitTest ("Harness Probe Skipping Suite", "HarnessProbe/Outcomes") {}

    void runTest() override
    {
        markSkipped ("needs a window", "no GUI in this probe");
        beginTest ("Skipped - legacy marker");
        expect (true);
        beginTest ("runs");
        expect (true);
    }
};

class UiSkipProbe : public SorvelUnitTest
{
public:
    UiSkipProbe() : SorvelUnitTest ("Harness Probe UI Skip Suite", "HarnessProbe/UiSkips") {}

    void runTest() override { skipUiTest (*this, {}, "needs a window", "probe detail"); }
};

class PlainUiSkipProbe : public juce::UnitTest
{
public:
    PlainUiSkipProbe() : juce::UnitTest ("Harness Probe Plain UI Skip Suite", "HarnessProbe/UiSkips") {}

    void runTest() override { skipUiTest (*this, {}, "needs a window", "probe detail"); }
};

// A suite of this project whose category is a common word that framework
// suites also use: every pass runs it like any other.
class CommonCategoryProbe : public SorvelUnitTest
{
public:
    CommonCategoryProbe() : SorvelUnitTest ("Harness Probe DSP Category Suite", "DSP") {}

    void runTest() override
    {
        beginTest ("runs in every pass");
        expect (true);
    }
};

// Two different suites with one name: neither report may replace the other.
class TwinProbe : public SorvelUnitTest
{
public:
    TwinProbe (const char* category, bool fail) : SorvelUnitTest ("Harness Probe Twin Suite", category), failing (fail) {}

    void runTest() override
    {
        beginTest ("twin");
        expect (! failing, "the first twin fails");
    }

    const bool failing;
};

struct Probes
{
    SlowProbe slow;
    AfterSlowProbe afterSlow;
    FailingProbe failing;
    ThrowingProbe throwing;
    EarlyThrowingProbe earlyThrowing;
    AfterEarlyThrowProbe afterEarlyThrow;
    CountsProbe counts;
    SkippingProbe skipping;
    UiSkipProbe uiSkip;
    PlainUiSkipProbe plainUiSkip;
    CommonCategoryProbe commonCategory;
    TwinProbe firstTwin { "HarnessProbe/Twins/A", true };
    TwinProbe secondTwin { "HarnessProbe/Twins/B", false };
};

const std::unique_ptr<Probes> probes (juce::SystemStats::getEnvironmentVariable ("SORVEL_HARNESS_PROBE_SUITES", {}) == "1"
                                          ? new Probes() : nullptr);
} // namespace
} // namespace sorvel::tests
