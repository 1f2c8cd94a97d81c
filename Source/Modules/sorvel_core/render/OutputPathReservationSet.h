#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <set>
#include <string>

namespace sorvel
{

/** The output files one batch run has claimed, so that two inputs never
    write the same destination: the first claim of a target wins and every
    later claim is refused (that file is skipped). A target is keyed by its
    canonical path, compared exactly (Linux names are case-sensitive); a
    target without a canonical form is keyed by its raw full path, so two
    unresolvable paths never share an empty key. In-place targets are
    claimed like any other. Safe from any thread. */
class OutputPathReservationSet
{
public:
    /** Claims target for one input; true when no earlier claim of this run holds it. */
    bool tryClaim (const juce::File& target, const juce::File& input);

    /** Forgets every claim; a new batch run starts with an empty set. */
    void clear();

    /** Number of claimed targets. */
    size_t size() const;

    /** The key of a target: its canonical path, else the raw path, as UTF-8 bytes. */
    static std::string normalizeKey (const juce::String& canonical, const juce::String& rawPath);

    /** The log line of a file skipped because its target is already claimed. */
    static juce::String describeClaimedSkip (const juce::File& target);

private:
    mutable std::mutex lock;
    std::set<std::string> keys;
};

} // namespace sorvel
