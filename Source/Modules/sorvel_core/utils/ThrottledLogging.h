#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** Rate limit for repeating log lines. Returns true when a line for this key
    may be written now: an interval of 0 or less always passes; otherwise the
    key passes (and its time is recorded) when it is new or at least the
    interval has passed since its last line. One process-wide table, guarded by
    a lock; callable from any thread but the audio thread. */
bool shouldEmitThrottled (const juce::String& key, int intervalMs);

/** As above at the given time (milliseconds of a monotonic clock the caller
    reads, e.g. a graph clock that tests advance by hand). */
bool shouldEmitThrottled (const juce::String& key, int intervalMs, int64_t nowMs);

/** Forgets every key (tests that count lines start from a clean table). */
void resetThrottledLogKeys();

} // namespace sorvel
