#pragma once

#include <juce_core/juce_core.h>

namespace Sorvel
{

/** The lighter family of suite bases: runTest times the suite's body
    (runTestBody) against a target duration, turns an escaping exception into
    one failed expectation, and logs the time taken. The category is the
    family's root ("Unit", "Integration", "Stress") + "/" + the subcategory. */
class TimedUnitTestBase : public juce::UnitTest
{
public:
    void runTest() final;

    /** The suite's test sections. */
    virtual void runTestBody() = 0;

    virtual double getTargetDurationMs() const { return targetDurationMs; }

    /** "0.50ms", "100.0ms", "1.00s": two decimals below 1 ms, one below 1 s,
        else seconds with two decimals. */
    static juce::String formatDuration (double ms);

    /** What distinguishes the members of the family. */
    struct Kind
    {
        const char* root;
        double targetMs;
        const char* exceptionText;        // + what()
        const char* unknownExceptionText;
        const char* durationText;
        const char* overTargetText;       // + formatted target
        bool overTargetFails;
    };

protected:
    TimedUnitTestBase (const juce::String& name, const juce::String& subcategory, const Kind& kind);

    /** Logs the duration lines of one run. */
    void reportDuration();

    /** True when the body must not run in this harness mode (stress only). */
    virtual bool skipInThisMode() { return false; }
    virtual void beforeBody() {}

    double startTimeMs = 0.0;
    double targetDurationMs = 0.0;

private:
    const Kind& kind;
};

/** Unit tests: target 100 ms, a slower run only logs a warning. */
class SorvelUnitTest : public TimedUnitTestBase
{
public:
    SorvelUnitTest (const juce::String& name, const juce::String& subcategory);
};

/** Integration tests: target 1000 ms, a slower run only logs a warning. */
class SorvelIntegrationTest : public TimedUnitTestBase
{
public:
    SorvelIntegrationTest (const juce::String& name, const juce::String& subcategory);
};

/** Stress tests: at most 60 s (a slower run fails). They run only in a full
    application environment; elsewhere they record one skipped section. */
class SorvelStressTest : public TimedUnitTestBase
{
public:
    SorvelStressTest (const juce::String& name, const juce::String& subcategory);

protected:
    bool skipInThisMode() override;
    void beforeBody() override;
};

} // namespace Sorvel
