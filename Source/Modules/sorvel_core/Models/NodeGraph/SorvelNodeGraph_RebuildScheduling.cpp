// Rebuild scheduling: requests within the debounce window coalesce into one
// rebuild that the deferred-operation tick runs once the window has passed.
// Both read the graph clock, so tests advance time instead of sleeping.

#include "SorvelNodeGraph.h"

bool SorvelNodeGraph::scheduleUnifiedRebuild (GraphRebuildCoordinator::RebuildReason reason, ChangeOrigin origin)
{
    if (shuttingDown.load())
        return false;

    if (shouldDeferGraphOperations())
    {
        if (loadingProcessedResult.load())
            invalidateGraphCaches();
        markRebuildPending (reason, origin);
        return false;
    }

    scheduledReasons.fetch_or (reason);
    if (origin == ChangeOrigin::External)
        scheduledExternal.store (true);

    bool expected = false;
    if (! rebuildScheduled.compare_exchange_strong (expected, true))
        return false; // the schedule under way carries the reason

    // The window runs from the first request; later ones do not extend it.
    scheduledAtMs.store (graphClock->nowMs());
    return true;
}

bool SorvelNodeGraph::takeScheduledRebuild (int32_t& reasons, ChangeOrigin& origin)
{
    bool expected = true;
    if (! rebuildScheduled.compare_exchange_strong (expected, false))
        return false;

    reasons = scheduledReasons.exchange (0);
    origin = scheduledExternal.exchange (false) ? ChangeOrigin::External : ChangeOrigin::Internal;
    return reasons != 0;
}

void SorvelNodeGraph::runScheduledRebuildIfDue()
{
    if (! rebuildScheduled.load() || graphClock->nowMs() - scheduledAtMs.load() < rebuildDebounceMs)
        return;

    triggerPendingUnifiedRebuild();
}

void SorvelNodeGraph::triggerPendingUnifiedRebuild()
{
    int32_t reasons = 0;
    auto origin = ChangeOrigin::Internal;
    if (! takeScheduledRebuild (reasons, origin) || shuttingDown.load())
        return;

    if (batchOperationActive || shouldDeferGraphOperations())
    {
        markRebuildPending (reasons, origin);
        return;
    }

    rebuildGraphTopology ({}, (GraphRebuildCoordinator::RebuildReason) reasons, origin);
    sendChangeMessage (ChangeType::Topology, origin);
}

void SorvelNodeGraph::cancelPendingChanges()
{
    rebuildScheduled.store (false);
    scheduledReasons.store (0);
    scheduledExternal.store (false);
}
