#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <mutex>
#include <vector>

namespace sorvel::app
{

/** The framework logger of a test run: writes every message as a line to
    standard output, except assertion reports from a fixed table of framework
    sites known to fire harmlessly in test runs, which it counts per site
    (and prints only when SORVEL_LOG_SUPPRESSED_ASSERTIONS asks for them).
    Messages may come from any thread. */
class TestAssertionFilterLogger : public juce::Logger
{
public:
    /** Remembers the current logger (the harness makes it current again at the end). */
    TestAssertionFilterLogger();

    void logMessage (const juce::String& message) override;

    /** Number of hidden assertion messages. */
    int getSuppressedTotal() const noexcept { return suppressedTotal.load(); }

    /** "\n[TestHarness]   <location> x<count> (<description>)" per tallied
        site, sorted by location and then description. */
    juce::String getSuppressedSummary() const;

    juce::Logger* getPreviousLogger() const noexcept { return previous; }

    /** The match text of the first table entry that the message contains,
        or the empty text (the message is not a known harmless assertion). */
    static juce::String findKnownHarmlessSite (const juce::String& message, juce::String* description = nullptr);

    /** Which hidden assertions to print, for one raw value of
        SORVEL_LOG_SUPPRESSED_ASSERTIONS: empty (none), "all", or a text that
        the message must contain ignoring case. */
    static juce::String displayFilterFor (const juce::String& rawValue);

private:
    struct Tally
    {
        juce::String location, description;
        int count = 0;
    };

    juce::Logger* const previous;
    std::atomic<int> suppressedTotal { 0 };
    mutable std::mutex tallyLock;
    std::vector<Tally> tallies;
};

} // namespace sorvel::app
