#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::library
{

/** Takes a library job out of its thread pool at teardown, interrupting it.

    The first wait lasts getPoolJobRemovalTimeoutMs. When the pool has not let
    the job go by then, one throttled error line (component, tag
    "removejob-timeout", message) and a framework assertion report the stuck
    job, and the wait goes on for as long as the job runs: the job holds the
    database, the tagger and the callback that the owner frees as soon as this
    returns, so returning earlier would leave it running on freed memory.
    Returns true when the first wait was enough. Owner's thread. */
bool removePoolJobAndWait (juce::ThreadPool& pool, juce::ThreadPoolJob& job,
                           const juce::String& component, const juce::String& message);

/** Where the stuck-job assertion is reported (suites that hold a job on purpose expect it). */
inline constexpr const char* kPoolJobTimeoutAssertionFile = "Source/Modules/sorvel_core/library/PoolJobRelease.h";
inline constexpr int kPoolJobTimeoutAssertionLine = __LINE__;

/** The first wait of removePoolJobAndWait: 10000 ms. */
int getPoolJobRemovalTimeoutMs() noexcept;

/** Shortens the first wait (tests that hold a job on purpose); 0 or less
    brings back 10000 ms. Any thread. */
void setPoolJobRemovalTimeoutMs (int milliseconds) noexcept;

} // namespace sorvel::library
