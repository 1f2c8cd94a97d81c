#pragma once

#include "LibraryLog.h"
#include "LibraryWorkerPass.h"

namespace sorvel::library
{

/** One claimed file with what the worker made of it, waiting for the batch write. */
template <typename Outcome>
struct QueuedPassResult
{
    ClaimedFile claimed;
    Outcome outcome;
};

/** The way both library workers drive a LibraryWorkerPass: each existing
    file becomes an Outcome (a type with a `cancelled` flag), queued with its
    claim until the batch is written; a cancelled outcome stops the pass and
    is not queued. Errors go to the throttled log under the worker's name.
    Runs on the job's thread; the callbacks are called from there only. */
template <typename Outcome>
struct LibraryQueuedPass
{
    using Batch = std::vector<QueuedPassResult<Outcome>>;

    /** True when the pass must stop (cancel, pool stop request, shutdown). */
    std::function<bool()> shouldStop;

    /** The next claim: rows with an id above lastId, in id order. */
    std::function<juce::Result (juce::int64 lastId, std::vector<ClaimedFile>& claimed)> claim;

    /** What the worker makes of one existing file. */
    std::function<Outcome (const juce::File& file)> handleFile;

    /** Writes a non-empty batch in one transaction and counts what was written. */
    std::function<juce::Result (const Batch& batch)> writeBatch;

    /** One progress report in the given state. */
    std::function<void (LibraryPassState)> report;

    /** Runs the pass over the root to its one terminal report. */
    void run (LibraryDatabase& db, juce::int64 rootId, const juce::String& component) const
    {
        Batch queued;
        LibraryWorkerPass pass;
        pass.shouldStop = shouldStop;
        pass.claim = claim;
        pass.processFile = [this, &queued] (const ClaimedFile& claimed, const juce::File& file)
        {
            auto outcome = handleFile (file);
            if (outcome.cancelled)
                return false;
            queued.push_back ({ claimed, std::move (outcome) });
            return true;
        };
        pass.hasQueued = [&queued] { return ! queued.empty(); };
        pass.flushQueued = [this, &queued]
        {
            const auto written = writeBatch (queued);
            queued.clear();
            return written;
        };
        pass.report = report;
        pass.logError = [component] (const juce::String& tag, const juce::String& text) { throttledErrorLog (component, tag, text); };
        pass.run (db, rootId);
    }
};

} // namespace sorvel::library
