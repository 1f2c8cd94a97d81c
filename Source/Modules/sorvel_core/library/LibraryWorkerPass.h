#pragma once

#include "LibraryWorkerClaims.h"
#include <functional>

namespace sorvel::library
{

/** The claim loop shared by the analysis and tagging passes. The worker
    supplies what differs; the loop owns the order: resolve the root, then
    repeatedly stop check, claim after the last claimed id, take each file that
    still exists, write the batch and report Running, until nothing is left
    (Complete), a stop (Paused) or an error (Failed). Exactly one terminal
    report ends every run. */
struct LibraryWorkerPass
{
    /** True when the pass must stop (cancel, pool stop request, shutdown). */
    std::function<bool()> shouldStop;

    /** The next claim: rows with an id above lastId, in id order. */
    std::function<juce::Result (juce::int64 lastId, std::vector<ClaimedFile>& claimed)> claim;

    /** Handles one claimed file that exists on disk and queues its result;
        returns false when it was stopped before a result was made. */
    std::function<bool (const ClaimedFile& claimed, const juce::File& file)> processFile;

    /** Writes the queued results in one transaction and empties the queue
        (also on failure); counts what was written. */
    std::function<juce::Result()> flushQueued;

    /** True when results are queued. */
    std::function<bool()> hasQueued;

    /** One progress report in the given state. */
    std::function<void (LibraryPassState)> report;

    /** A throttled error line with a tag. */
    std::function<void (const juce::String& tag, const juce::String& text)> logError;

    /** Runs the pass over the root to its one terminal report. */
    void run (LibraryDatabase& db, juce::int64 rootId) const;
};

} // namespace sorvel::library
