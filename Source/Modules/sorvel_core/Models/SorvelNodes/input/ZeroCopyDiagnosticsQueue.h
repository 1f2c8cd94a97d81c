#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace SorvelNodes
{

/** One zero-copy diagnostic of an input node: a block in which no source
    audio could be copied. Plain data, filled on the audio thread. */
struct ZeroCopyDiagnostic
{
    enum class Reason : uint8_t
    {
        sourceEmpty,     ///< "processed audio empty"
        destinationFull  ///< "frames available but output buffer full"
    };

    int nodeId = 0;
    Reason reason = Reason::sourceEmpty;
    int64_t startSample = 0;
    int rangeLength = 0;
    uint32_t sourceFrames = 0, destinationFrames = 0;
    uint32_t sourceChannels = 0, destinationChannels = 0;
    uint32_t blockFrames = 0;
    double startSeconds = 0.0, sampleRate = 0.0;

    /** The log line of the record. */
    juce::String toLogLine() const;
};

/**
    The process-wide hand-over of zero-copy diagnostics from audio threads to
    the log: a ring of 16 slots (15 waiting records) and a worker thread that
    formats and writes them.

    Any number of audio threads may push at once: a producer takes the ring's
    spin lock only by try-lock and counts a dropped record when the lock is
    busy or the ring is full, so an audio thread never waits. The worker
    reports the drops in one line after the records it wrote.
*/
class ZeroCopyDiagnosticsQueue
{
public:
    static constexpr int capacity = 16;

    /** The queue, created (with its worker) on first use; stopped and joined at exit. */
    static ZeroCopyDiagnosticsQueue& instance();

    ~ZeroCopyDiagnosticsQueue();

    /** Queues a record or counts a drop, then wakes the worker. Audio
        thread: no allocation, no blocking lock. */
    void push (const ZeroCopyDiagnostic& record) noexcept;

    /** Records pushed but not yet written (for tests and shutdown). */
    int getPendingCount() const noexcept;

    /** Lines written by the worker so far (records and drop reports). */
    uint64_t getLinesWritten() const noexcept { return linesWritten.load(); }

private:
    ZeroCopyDiagnosticsQueue();
    void run();
    bool pop (ZeroCopyDiagnostic& out) noexcept;

    ZeroCopyDiagnostic ring[capacity];
    int head = 0, tail = 0;  // under ringLock
    mutable juce::SpinLock ringLock;
    std::atomic<int> pending { 0 };
    std::atomic<uint64_t> dropped { 0 };
    std::atomic<uint64_t> linesWritten { 0 };
    std::atomic<bool> stopRequested { false };
    juce::WaitableEvent wake;
    std::thread worker;
};

} // namespace SorvelNodes
