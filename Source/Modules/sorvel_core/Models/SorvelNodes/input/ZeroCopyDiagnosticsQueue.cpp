#include "ZeroCopyDiagnosticsQueue.h"

namespace SorvelNodes
{

juce::String ZeroCopyDiagnostic::toLogLine() const
{
    const char* reasonText = reason == Reason::sourceEmpty ? "processed audio empty"
                                                           : "frames available but output buffer full";

    return "SorvelInputNode(" + juce::String (nodeId) + ") zero-copy " + reasonText
         + " startSample=" + juce::String (startSample) + " (" + juce::String (startSeconds, 3) + "s)"
         + ", rangeLength=" + juce::String (rangeLength)
         + ", sourceFrames=" + juce::String (sourceFrames)
         + ", sourceCh=" + juce::String (sourceChannels)
         + ", destCapacity=" + juce::String (destinationFrames)
         + ", destCh=" + juce::String (destinationChannels)
         + ", blockSamples=" + juce::String (blockFrames)
         + ", sampleRate=" + juce::String (sampleRate, 1);
}

ZeroCopyDiagnosticsQueue& ZeroCopyDiagnosticsQueue::instance()
{
    static ZeroCopyDiagnosticsQueue queue;
    return queue;
}

ZeroCopyDiagnosticsQueue::ZeroCopyDiagnosticsQueue()
    : wake (false), worker ([this] { run(); })
{
}

ZeroCopyDiagnosticsQueue::~ZeroCopyDiagnosticsQueue()
{
    stopRequested.store (true);
    wake.signal();

    if (worker.joinable())
        worker.join();
}

void ZeroCopyDiagnosticsQueue::push (const ZeroCopyDiagnostic& record) noexcept
{
    bool queued = false;

    {
        const juce::SpinLock::ScopedTryLockType lock (ringLock);

        if (lock.isLocked())
        {
            const int next = (tail + 1) % capacity;

            if (next != head)
            {
                ring[tail] = record;
                tail = next;
                queued = true;
            }
        }
    }

    if (queued)
        pending.fetch_add (1);
    else
        dropped.fetch_add (1);

    wake.signal();
}

bool ZeroCopyDiagnosticsQueue::pop (ZeroCopyDiagnostic& out) noexcept
{
    // The worker may wait for the lock: producers hold it only to copy one record.
    const juce::SpinLock::ScopedLockType lock (ringLock);

    if (head == tail)
        return false;

    out = ring[head];
    head = (head + 1) % capacity;
    return true;
}

int ZeroCopyDiagnosticsQueue::getPendingCount() const noexcept
{
    return pending.load();
}

void ZeroCopyDiagnosticsQueue::run()
{
    while (! stopRequested.load())
    {
        wake.wait (-1);

        ZeroCopyDiagnostic record;

        while (pop (record))
        {
            juce::Logger::writeToLog (record.toLogLine());
            linesWritten.fetch_add (1);
            pending.fetch_sub (1);
        }

        if (const auto drops = dropped.exchange (0); drops != 0)
        {
            juce::Logger::writeToLog ("Zero-copy diagnostics dropped " + juce::String ((juce::int64) drops) + " events (fallback queue full)");
            linesWritten.fetch_add (1);
        }
    }
}

} // namespace SorvelNodes
