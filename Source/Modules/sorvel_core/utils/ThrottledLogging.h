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

} // namespace sorvel
