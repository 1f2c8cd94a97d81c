#pragma once

#include "AssertionBaseline.h"
#include "ResourceSnapshot.h"
#include <sorvel_core/utils/AssertionSink.h>
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace sorvel::tests
{

/** Base of the application's own built-in suites.

    A suite passes its name and its category (for example "Unit/Core/Random")
    to the constructor and registers itself with a static instance in its .cpp
    file. Around every run the base applies two guards, tuned by the virtual
    hooks below: the leaked-state guard (threads and open descriptors of the
    process before and after the suite) and the assertion tracker (framework
    assertions that fired during the suite and were neither baselined nor
    announced). With the defaults both only log.

    initialise, runTest and shutdown run on the suite's worker thread. A
    suite that overrides initialise or shutdown must call the base's. */
class SorvelUnitTest : public juce::UnitTest
{
public:
    enum class LeakPolicy
    {
        Warn = 0,                           ///< a breach is logged
        HardFail = 1,                       ///< a breach fails the suite
        HardFailUnlessUpstreamFailures = 2  ///< HardFail, unless the suite already has failures
    };

    enum class AssertionPolicy
    {
        LogOnly = 0,  ///< unexpected assertions are logged
        Fail = 1      ///< unexpected assertions also fail the suite
    };

    /** Largest growth of the thread count and of the descriptor count that a
        suite may leave behind. */
    struct LeakExpectations
    {
        int threadDelta = 0;
        int fdDelta = 0;
    };

    SorvelUnitTest (const juce::String& name, const juce::String& category);
    ~SorvelUnitTest() override;

    /** Clears the skip record, runs setUpTest, takes the leak baseline and
        installs a fresh assertion sink as the current logger. */
    void initialise() override;

    /** The assertion tracker, then the leaked-state guard. */
    void shutdown() override;

    //==============================================================================
    /** Hooks with their defaults. */
    virtual bool isLeakTrackingEnabled() const { return true; }
    virtual LeakPolicy getLeakPolicy() const { return LeakPolicy::Warn; }
    virtual LeakExpectations getLeakExpectations() const { return {}; }
    /** Milliseconds to wait at the end of the suite for threads to finish. */
    virtual int getThreadDrainWaitMs() const { return 0; }
    virtual bool isAssertionTrackingEnabled() const { return true; }
    virtual AssertionPolicy getAssertionPolicy() const { return AssertionPolicy::LogOnly; }
    /** Assertion sites that may fire during this suite without being reported. */
    virtual std::vector<AssertionLocation> getExpectedAssertions() const { return {}; }
    /** Runs at the start of initialise, before the leak baseline is taken. */
    virtual void setUpTest() {}

    //==============================================================================
    /** Records a skipped section: begins a section of that name (or
        "Unnamed Test"), logs "[SKIPPED] name: reason" (reason "(no reason
        given)" when empty) and keeps the reason. A suite that skips as a whole
        marks its own name. Counts as skipped, never as passed. */
    void markSkipped (const juce::String& sectionName, const juce::String& reason);

    /** The recorded reason for a section, or the empty text. */
    juce::String getSkipReason (const juce::String& sectionName) const;

    /** The skip record of the current run: section name (UTF-8) to reason. */
    const std::unordered_map<std::string, juce::String>& getSkipReasons() const noexcept { return skipReasons; }

    /** In a run without a GUI session (no message manager, or the headless
        pass) records a UI skip through skipUiTest and returns true, so the
        caller returns at once; otherwise returns false. */
    bool requireGuiSession (const juce::String& category = {}, const juce::String& reason = {});

    /** The assertion sink installed for the running suite (null outside a run
        or with assertion tracking off). */
    sorvel::AssertionSink* getAssertionSink() const noexcept { return assertionSink.get(); }

    /** The leak baseline of the running suite. */
    const ResourceSnapshot& getLeakBaseline() const noexcept { return leakBaseline; }

private:
    void runAssertionTracker();
    void runLeakedStateGuard();
    void failSuite (const juce::String& message);

    std::unique_ptr<sorvel::AssertionSink> assertionSink;
    ResourceSnapshot leakBaseline;
    std::unordered_map<std::string, juce::String> skipReasons;

    JUCE_DECLARE_NON_COPYABLE (SorvelUnitTest)
};

/** Records a test that cannot run in this pass (typically for want of a GUI)
    and counts it among the UI skips the harness reports at the end of the
    run. On a SorvelUnitTest it marks a skipped section named after the
    category ("UI Test" when empty) with the reason and " (detail)"; on any
    other juce::UnitTest it begins a section "[SKIPPED] category" and logs. */
void skipUiTest (juce::UnitTest& test, const juce::String& category,
                 const juce::String& reason, const juce::String& detail = {});

/** Skips recorded through skipUiTest since the harness last took the count. */
int getSkippedUiTestCount() noexcept;

/** Returns the count of UI skips and sets it to 0 in one step (the harness, at the end of a pass). */
int takeSkippedUiTestCount() noexcept;

} // namespace sorvel::tests
