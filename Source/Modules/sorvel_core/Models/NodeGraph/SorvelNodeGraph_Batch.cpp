// Connections, batch operations, the cycle check, deferral and the smaller
// notification services of the graph.

#include "SorvelNodeGraph.h"

#include "NodeTypeNames.h"

#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/SorvelLogging.h>

//==============================================================================
bool SorvelNodeGraph::connectNodes (unsigned sourceNodeId, int sourceChannel, unsigned destNodeId, int destChannel)
{
    return connectNodes ((uint32_t) sourceNodeId, sourceChannel, (uint32_t) destNodeId, destChannel, -1);
}

bool SorvelNodeGraph::connectNodes (uint32_t sourceNodeId, int sourceChannel, uint32_t destNodeId, int destChannel, int sourcePin)
{
    if (shuttingDown.load())
        return false;
    return connectionManager->connectNodes (sourceNodeId, sourceChannel, destNodeId, destChannel, sourcePin);
}

bool SorvelNodeGraph::disconnectNodes (uint32_t sourceNodeId, int sourceChannel, uint32_t destNodeId, int destChannel, int sourcePin)
{
    if (shuttingDown.load())
        return false;
    return connectionManager->disconnectNodes (sourceNodeId, sourceChannel, destNodeId, destChannel, sourcePin);
}

std::vector<ConnectionManager::NodeConnection> SorvelNodeGraph::getConnections() const
{
    return connectionManager->getConnections();
}

bool SorvelNodeGraph::hasCycles() const
{
    const juce::ScopedLock sl (nodeLock);
    return connectionManager->wouldCreateCycle (connectionManager->getConnections());
}

//==============================================================================
void SorvelNodeGraph::beginBatchOperation()
{
    // The guard lock comes before nodeLock, as everywhere else: taken the other
    // way round here, a build holding the guard could deadlock with a batch start.
    const juce::ScopedLock guard (rebuildGuardState->rebuildGuardLock);
    const juce::ScopedLock sl (nodeLock);

    if (++batchDepth == 1)
    {
        batchOperationActive = true;
        manualBuildMode.store (false);

        rebuildGuardState->deferredRebuildPending = false;
        rebuildGuardState->deferredReasonBits = 0;
        rebuildGuardState->deferredRebuildExternal = false;
        rebuildGuardState->rebuildGeneration.fetch_add (1);
    }
}

void SorvelNodeGraph::endBatchOperation()
{
    bool rebuildDue = false;
    {
        const juce::ScopedLock sl (nodeLock);

        if (batchDepth < 1 || --batchDepth > 0)
            return;

        manualBuildMode.store (false);

        const auto links = connectionManager->getConnections();
        const bool dirty = rebuildGuardState->pendingRebuild;

        auto hasType = [this] (const char* type)
        {
            return nodeRegistry->hasNodeOfType (type) || nodeRegistry->hasNodeOfType (sorvel::canonicalNodeTypeName (type));
        };

        const bool complete = ! links.empty() && nodeRegistry->getNodeCounts().first > 0 && hasType ("Input") && hasType ("Output");

        if (complete)
        {
            rebuildDue = rebuildGuardState->topologyRebuildPending || dirty;
            rebuildGuardState->pendingRebuild = false;
        }
        else
        {
            // An incomplete graph stays dirty until a later batch completes it.
            rebuildGuardState->pendingRebuild = true;
            graphRevision.fetch_add (1);
        }

        // Every link was checked when it was made; a cycle can only come from
        // unchecked additions. It is reported and nothing is built from it,
        // but the wiring is kept for the user to mend.
        if (! links.empty() && connectionManager->wouldCreateCycle (links))
        {
            sorvel::logLine (sorvel::LogLevelError, "SorvelNodeGraph",
                             "endBatchOperation: the connections contain a cycle; the graph is not rebuilt until it is removed");
            rebuildGuardState->pendingRebuild = true;
            graphRevision.fetch_add (1);
            rebuildDue = false;
        }

        rebuildGuardState->topologyRebuildPending = false;
    }

    if (rebuildDue)
    {
        const bool previousManual = manualBuildMode.exchange (true);
        batchRebuildRequests.fetch_add (1);
        requestUnifiedRebuild (GraphRebuildCoordinator::GraphTopologyChanged);
        manualBuildMode.store (previousManual);
    }

    {
        const juce::ScopedLock sl (nodeLock);
        batchOperationActive = batchDepth > 0;
    }

    if (! rebuildSuppressed)
        sendChangeMessage (ChangeType::Topology, ChangeOrigin::External);
}

//==============================================================================
void SorvelNodeGraph::setDeferralCallback (std::function<bool()> callback)
{
    std::function<bool()> old;
    {
        const juce::ScopedLock sl (deferralCallbackLock);
        old = std::exchange (deferralCallback, std::move (callback));
    }
    // The old callback is destroyed outside the lock.
}

void SorvelNodeGraph::setRenderingActive (bool active)
{
    const bool was = renderingActive.exchange (active);
    if (was && ! active)
        flushPendingRebuild();
}

bool SorvelNodeGraph::hasPendingRebuild() const
{
    const juce::ScopedLock sl (rebuildGuardState->rebuildGuardLock);
    return rebuildGuardState->deferredRebuildPending;
}

bool SorvelNodeGraph::flushPendingRebuild()
{
    if (shuttingDown.load() || shouldDeferGraphOperations())
        return false;

    int32_t bits = 0;
    {
        const juce::ScopedLock sl (rebuildGuardState->rebuildGuardLock);
        if (! rebuildGuardState->deferredRebuildPending)
            return false;

        bits = rebuildGuardState->deferredReasonBits;
        rebuildGuardState->deferredRebuildPending = false;
        rebuildGuardState->deferredReasonBits = 0;
        rebuildGuardState->deferredRebuildExternal = false;
    }

    requestUnifiedRebuild ((GraphRebuildCoordinator::RebuildReason) (bits != 0 ? bits : GraphRebuildCoordinator::ForcedRebuild));
    return true;
}

void SorvelNodeGraph::notifyMetadataChanged()
{
    sendChangeMessage (ChangeType::Metadata, ChangeOrigin::External);
}

void SorvelNodeGraph::notifyRenderSettingsChanged (ChangeOrigin origin)
{
    sendChangeMessage (ChangeType::RenderSettings, origin);
}

bool SorvelNodeGraph::consumeInternalChange()
{
    auto current = internalChangeCount.load();
    while (current > 0)
        if (internalChangeCount.compare_exchange_weak (current, current - 1))
            return true;
    return false;
}

void SorvelNodeGraph::postTask (ChangeOrigin, std::function<void()> task, bool alwaysQueue)
{
    if (shuttingDown.load() || ! task)
        return;

    if (! alwaysQueue && isMessageThreadNow())
    {
        task();
        return;
    }

    postToMessageThread (std::move (task));
}

//==============================================================================
void SorvelNodeGraph::notifyNodeRemovalCallbacks (uint32_t nodeId)
{
    std::vector<RemovalCallbackEntry> copy;
    {
        const juce::ScopedLock sl (nodeRemovalCallbackLock);
        copy = nodeRemovalCallbacks;
    }

    for (auto& c : copy)
        if (c.fn)
            c.fn (nodeId);
}

bool SorvelNodeGraph::hasNodeRemovalCallbacks() const
{
    const juce::ScopedLock sl (nodeRemovalCallbackLock);
    return ! nodeRemovalCallbacks.empty();
}

juce::Array<uint32_t> SorvelNodeGraph::getAllNodeIdsBlocking()
{
    const juce::ScopedLock sl (nodeLock);
    juce::Array<uint32_t> ids;
    for (auto& [id, info] : nodeRegistry->copyNodeInfoMap())
        ids.add (id);
    return ids;
}
