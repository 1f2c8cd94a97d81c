#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/**
    Runs clean-up callbacks on the message thread once the audio-thread
    readers they wait for have left. A caller hands over a weak reference to
    a reader counter, the callback and a generation id; a 100 ms timer runs
    the callback when the counter reads 0, after 100 ticks or 10 s of waiting,
    or at once in headless and test runs. An expired counter drops the entry
    without running it (what it would clean is gone).

    scheduleCleanup may be called on any thread; callbacks run on the message
    thread (timer), on the scheduling thread (immediate modes) or on the
    thread that shuts the manager down. Callbacks never pass exceptions on.
*/
class DeferredCleanupManager : private juce::Timer
{
public:
    static constexpr int tickIntervalMs = 100;
    static constexpr int maxAttempts = 100;
    static constexpr int64_t maxWaitMs = 10000;

    explicit DeferredCleanupManager (bool runImmediately = false);
    ~DeferredCleanupManager() override;

    /** The process-wide instance, created on first use (with runImmediately for the first one). */
    static DeferredCleanupManager& getInstance();
    static DeferredCleanupManager& getInstance (bool runImmediately);

    /** Deletes the process-wide instance; a later getInstance makes a new one. */
    static void deleteInstance();

    /** Queues (or, in the immediate modes, runs) the callback. Dropped after shutdown. */
    void scheduleCleanup (std::weak_ptr<std::atomic<int>> readers, std::function<void()> callback, uint64_t generationId);

    /** Refuses new work, stops the timer and runs everything queued. */
    void shutdown();

    /** Runs every queued entry now and empties the queue. */
    void flushAll();

    bool hasPendingCleanups() const;
    int getPendingCleanupCount() const;

    /** True without a message manager, or in a headless or test run that is not a GUI test run. */
    static bool isHeadlessOrTestRun();

    /** Timer ticks that left entries queued (process-wide). */
    static int64_t getCleanupTickCount() noexcept;

private:
    struct Entry
    {
        std::weak_ptr<std::atomic<int>> readers;
        std::function<void()> callback;
        int64_t enqueuedAtMs = 0;
        int32_t attempts = 0;
        uint64_t generationId = 0;
    };

    void timerCallback() override;
    bool tryRunEntry (Entry& entry, bool force);
    static void runEntryNow (Entry& entry);
    static void runCatching (const std::function<void()>& fn);
    bool isImmediate() const;

    const bool runImmediately;
    std::vector<Entry> queue;
    mutable juce::CriticalSection lock;
    std::atomic<bool> shuttingDown { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeferredCleanupManager)
};
