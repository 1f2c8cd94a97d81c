#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <mutex>

namespace sorvel
{

/** Paces the writes of the known-plug-in list: at most one per interval, and
    never a lost one. A request inside the interval is not dropped but kept as
    one trailing write, due when the interval since the last write has passed;
    later requests inside the same interval join it. The clock is injected so
    tests can step through the interval. Thread-safe. */
class PluginListSaveSchedule
{
public:
    using Clock = std::function<juce::int64()>;

    static constexpr juce::int64 minimumIntervalMs = 1000;

    explicit PluginListSaveSchedule (Clock clock);

    /** A monotonic millisecond clock (the default). */
    static juce::int64 steadyMilliseconds();

    /** True when the caller should write now (the write is then counted);
        false when the write was deferred to the trailing write. */
    bool requestWrite();

    /** True when a deferred write is due now (it is then counted as done). */
    bool takeDueTrailingWrite();

    /** Records a write made regardless of the pace (end of a scan, shutdown);
        it also satisfies a pending trailing write. */
    void noteForcedWrite();

    bool hasPendingWrite() const;

    /** Milliseconds until the trailing write is due (0 when due or none). */
    int millisecondsUntilDue() const;

private:
    void markWrittenAt (juce::int64 now); // caller holds lock

    Clock clock;
    mutable std::mutex lock;
    juce::int64 lastWriteMs = 0;
    bool hasWritten = false;
    bool pending = false;
};

} // namespace sorvel
