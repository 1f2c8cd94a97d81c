#pragma once

#include <juce_core/juce_core.h>
#include <optional>
#include <regex>

namespace sorvel
{

/** What one find/replace on a file name gave: the new name (or the input
    when the step failed or was refused), how many matches were replaced and
    whether the result had to be cleaned to be usable as one file name. */
struct SafeRegexResult
{
    juce::String result;
    int replacementCount = 0;
    bool wasSanitized = false;
    juce::String sanitizeReason;
    juce::String error; ///< empty on success
};

/** One compiled, user-typed find pattern for renaming output files.
    Patterns shaped for catastrophic backtracking are refused before they are
    compiled; each replacement runs on its own worker thread (with a large
    stack, because libstdc++'s matcher recurses once per input character)
    under a time limit, and at most eight workers may be outstanding in the
    whole process, so stuck matches stay bounded and visible through
    getOutstandingWorkerCount(). One instance is used by one thread at a time. */
class SafeRegex
{
public:
    static constexpr int maxPatternLength = 500;
    static constexpr int maxInputLength = 4096;
    static constexpr int maxBackreferences = 5;
    static constexpr int maxAlternations = 20;
    static constexpr int maxNestingDepth = 3;
    static constexpr int maxOutstandingWorkers = 8;
    static constexpr int defaultTimeoutMs = 1000;
    static constexpr int maxResultLength = 255;

    /** The compiled pattern, or nothing with the reason in error. */
    static std::optional<SafeRegex> compile (const juce::String& pattern, juce::String& error);

    /** The text compile() would give as its error; empty when the pattern compiles. */
    static juce::String validate (const juce::String& pattern);

    /** Replaces every match (ECMAScript replacement rules) and cleans the result
        into one file name. Blocks at most timeoutMs plus a join. */
    SafeRegexResult replaceAll (const juce::String& input, const juce::String& replacement);

    /** Replaces every exact occurrence of find and cleans the result the same way. */
    static SafeRegexResult literalReplaceAll (const juce::String& input, const juce::String& find,
                                              const juce::String& replacement);

    /** Workers started and not yet finished, timed-out ones included. */
    static int getOutstandingWorkerCount() noexcept;

    const juce::String& getPattern() const noexcept { return pattern; }
    bool hasTimedOut() const noexcept { return timedOut; }

    /** Only for tests that need a replacement to run out of time. */
    void setTimeoutMs (int ms) noexcept { timeoutMs = ms; }

    /** The shape checks alone: the first refusal text, or empty. */
    static juce::String checkPatternShape (const juce::String& pattern);

private:
    SafeRegex() = default;

    std::shared_ptr<const std::regex> expression;
    juce::String pattern;
    int timeoutMs = defaultTimeoutMs;
    bool timedOut = false;
};

} // namespace sorvel
