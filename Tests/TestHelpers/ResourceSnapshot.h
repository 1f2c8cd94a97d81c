#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::tests
{

/** Thread and open-file counts of this process at one moment, the baseline
    and the end state of the suites' leaked-state guard. On Linux threads are
    the entries of /proc/self/task and handles the open descriptors of
    /proc/self/fd. */
struct ResourceSnapshot
{
    int threadCount = -1;   ///< -1 when it could not be counted
    int handleCount = -1;   ///< -1 when it could not be counted
    juce::int64 timestampMs = 0;
    juce::StringArray threadNames;  ///< only with SORVEL_LEAK_GUARD_THREAD_NAMES
    juce::StringArray handleNames;  ///< only with SORVEL_LEAK_GUARD_FD_NAMES

    /** Takes a snapshot of the process now. */
    static ResourceSnapshot capture();
};

/** Threads of this process, -1 when unknown. */
int countProcessThreads();

/** Open file descriptors of this process, -1 when unknown. */
int countProcessHandles();

/** One entry per thread: its name ("(unnamed)", or "(inaccessible)" when it
    cannot be read) followed by " [tid=0x<hex>]". */
juce::StringArray listProcessThreadNames();

/** One entry per open descriptor: "fd <n> -> <target>". */
juce::StringArray listProcessHandleNames();

/** "threads a->b (+d), fds a->b (d)" for the kinds that changed and are
    known in both snapshots; "clean" when none did. */
juce::String describeResourceDelta (const ResourceSnapshot& before, const ResourceSnapshot& after);

/** Entries of the second list whose name (the text before " [tid=", trimmed)
    is not matched by an entry of the first list; each earlier entry matches
    at most one later one. Empty when either list is empty. */
juce::StringArray diffThreadNames (const juce::StringArray& first, const juce::StringArray& second);

/** The same with the whole entry as the key. */
juce::StringArray diffHandleNames (const juce::StringArray& first, const juce::StringArray& second);

/** SORVEL_LEAK_GUARD_THREAD_NAMES is exactly "1" or "true" in any letter case (read once). */
bool isThreadNameReportEnabled();

/** SORVEL_LEAK_GUARD_FD_NAMES, with the same rule (read once). */
bool isHandleNameReportEnabled();

/** The rule of the two name switches for one raw value. */
bool isLeakGuardSwitchValueOn (const juce::String& rawValue);

} // namespace sorvel::tests
