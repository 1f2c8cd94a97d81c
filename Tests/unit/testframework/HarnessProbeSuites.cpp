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

// An application suite whose category is a library test category: the
// headless pass skips it.
class VendorCategoryProbe : public SorvelUnitTest
{
public:
    VendorCategoryProbe() : SorvelUnitTest ("Harness Probe Vendor Category Suite", "Files") {}

    void runTest() override
    {
        beginTest ("runs only in the GUI pass");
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
    SkippingProbe skipping;
    UiSkipProbe uiSkip;
    PlainUiSkipProbe plainUiSkip;
    VendorCategoryProbe vendorCategory;
    TwinProbe firstTwin { "HarnessProbe/Twins/A", true };
    TwinProbe secondTwin { "HarnessProbe/Twins/B", false };
};

const std::unique_ptr<Probes> probes (juce::SystemStats::getEnvironmentVariable ("SORVEL_HARNESS_PROBE_SUITES", {}) == "1"
                                          ? new Probes() : nullptr);
} // namespace
} // namespace sorvel::tests
