#pragma once

#include <juce_core/juce_core.h>
#include <mutex>
#include <optional>
#include <vector>

namespace sorvel
{

/** A juce::Logger that records every framework assertion report
    ("JUCE Assertion failure in <file>:<line>") logged while it is current,
    and keeps every line, recognised or not, for the logger that was current
    when the sink was made (its chained logger).

    The built-in suites' base class installs one for the length of a suite and
    judges the captured assertions afterwards. logMessage may be called from
    any thread; lines are only passed on from drain() and the destructor, on
    the owner's thread, so a logging thread never re-enters another logger. */
class AssertionSink : public juce::Logger
{
public:
    struct CapturedAssertion
    {
        juce::String file;  ///< everything between the prefix and the last ':'
        int line = 0;       ///< always above 0
    };

    /** Remembers the current logger as the chained logger; does not install itself. */
    AssertionSink();

    /** Makes the chained logger current again when this sink is still the
        current logger, then passes the pending lines on. */
    ~AssertionSink() override;

    /** Records an assertion line and queues every line for the chained logger. */
    void logMessage (const juce::String& message) override;

    /** Passes the pending lines on, then hands out (and forgets) the captured assertions. */
    std::vector<CapturedAssertion> drain();

    /** A copy of the captured assertions, leaving them in place. */
    std::vector<CapturedAssertion> getCapturedAssertions() const;

    /** Number of captured assertions. */
    int getCaptureCount() const;

    /** Writes the pending lines to the chained logger, in arrival order. */
    void forwardPending();

    /** The logger that was current when the sink was made (may be null). */
    juce::Logger* getChainedLogger() const noexcept { return chained; }

    /** The parsing rule of logMessage: the line number follows the last ':',
        so a file part with a drive colon keeps it. Empty unless the file part
        is not empty and the line is above 0. */
    static std::optional<CapturedAssertion> parseAssertion (const juce::String& text);

private:
    juce::Logger* const chained;

    mutable std::mutex captureLock;
    std::vector<CapturedAssertion> captured;

    std::mutex forwardLock;
    juce::StringArray pending;

    // Held across taking and writing a batch, so two threads forwarding at
    // once keep the arrival order.
    std::mutex forwardOrderLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AssertionSink)
};

} // namespace sorvel
