// Callback lists, change notification, clearing and the operations that the
// document, batch, connection and rebuild-scheduling code completes.

#include "SorvelNodeGraph.h"

#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/RunMode.h>

uint64_t SorvelNodeGraph::addNodeRemovalCallback (std::function<void (uint32_t)> callback)
{
    const juce::ScopedLock sl (nodeRemovalCallbackLock);
    const auto id = nextNodeRemovalCallbackId++;
    nodeRemovalCallbacks.push_back ({ id, std::move (callback) });
    return id;
}

void SorvelNodeGraph::removeNodeRemovalCallback (uint64_t callbackId)
{
    const juce::ScopedLock sl (nodeRemovalCallbackLock);
    std::erase_if (nodeRemovalCallbacks, [callbackId] (auto& e) { return e.id == callbackId; });
}

uint64_t SorvelNodeGraph::addChangeCallback (std::function<void (int)> callback)
{
    const juce::ScopedLock sl (changeCallbackLock);
    const auto id = nextChangeCallbackId++;
    changeCallbacks.push_back ({ id, std::move (callback) });
    return id;
}

void SorvelNodeGraph::removeChangeCallback (uint64_t callbackId)
{
    const juce::ScopedLock sl (changeCallbackLock);
    std::erase_if (changeCallbacks, [callbackId] (auto& e) { return e.id == callbackId; });
}

void SorvelNodeGraph::sendChangeMessage (ChangeType type, ChangeOrigin origin)
{
    if (shuttingDown.load() || notificationsDisabled)
        return;

    if (origin == ChangeOrigin::Internal)
        internalChangeCount.fetch_add (1);

    std::vector<CallbackEntry> copy;
    {
        const juce::ScopedLock sl (changeCallbackLock);
        copy = changeCallbacks;
    }

    for (auto& c : copy)
        if (c.fn)
            c.fn (static_cast<int> (type));

    if (type == ChangeType::Visual || type == ChangeType::Metadata)
        return;

    // Render listeners always hear it on the message thread.
    if (isMessageThreadNow())
    {
        notifyRenderGraphChangeListeners (type);
    }
    else
    {
        sorvel::MessageThreadInvoker::invokeAsyncQueued ([this, gate = postGate, type]
        {
            gate->runIfOpen ([this, type]
            {
                if (! isShuttingDown())
                    notifyRenderGraphChangeListeners (type);
            });
        });
    }
}

void SorvelNodeGraph::notifyRenderGraphChangeListeners (ChangeType type)
{
    std::vector<sorvel::IRenderGraphChangeListener*> listeners;
    {
        const juce::ScopedLock sl (renderListenerLock);
        listeners = renderGraphChangeListeners;
    }

    for (auto* l : listeners)
    {
        if (type == ChangeType::Topology)
            l->renderGraphTopologyChanged (*this);
        else if (type == ChangeType::Parameter)
            l->renderGraphParameterChanged (*this, {});
        else if (type == ChangeType::RenderSettings)
            l->renderGraphParameterChanged (*this, "renderSettings");
    }
}

void SorvelNodeGraph::addRenderGraphChangeListener (sorvel::IRenderGraphChangeListener* listener)
{
    const juce::ScopedLock sl (renderListenerLock);
    if (listener != nullptr && std::find (renderGraphChangeListeners.begin(), renderGraphChangeListeners.end(), listener) == renderGraphChangeListeners.end())
        renderGraphChangeListeners.push_back (listener);
}

void SorvelNodeGraph::removeRenderGraphChangeListener (sorvel::IRenderGraphChangeListener* listener)
{
    const juce::ScopedLock sl (renderListenerLock);
    std::erase (renderGraphChangeListeners, listener);
}

//==============================================================================
void SorvelNodeGraph::clearGraph()
{
    if (shuttingDown.load())
        return;

    // Editors drop what they hold for each node before it goes; a batch's
    // owner (a document load) has told them already.
    if (! batchOperationActive)
        for (auto id : getAllNodeIdsBlocking())
            notifyNodeRemovalCallbacks (id);

    if (shouldDeferGraphOperations())
    {
        invalidateGraphCaches();
        markRebuildPending (GraphRebuildCoordinator::GraphTopologyChanged, ChangeOrigin::Internal);
        return;
    }

    {
        const juce::ScopedLock guard (rebuildGuardState->rebuildGuardLock);
        const juce::ScopedLock sl (nodeLock);
        clearGraphNoLock();
    }

    if (batchOperationActive)
        rebuildGuardState->topologyRebuildPending = true;
    else
        sendChangeMessage (ChangeType::Topology, ChangeOrigin::External);
}

void SorvelNodeGraph::clearGraphNoLock()
{
    if (connectionManager == nullptr || nodeRegistry == nullptr)
        return;

    connectionManager->clear();
    nodeRegistry->retireAllNodes();
    nodeRegistry->clearActiveOutputNodeId();
    nodeRegistry->clearNodeInfoAndMarks();
    nodeRegistry->keepActivePathSet (nullptr);
    graphRevision.fetch_add (1);
}


//==============================================================================
bool SorvelNodeGraph::allowsGraphWorkOffMessageThread() const
{
    return sorvel::isHeadlessRunEnvironment() || batchOperationActive || isOfflineRenderClone.load();
}

void SorvelNodeGraph::invalidateGraphCaches()
{
    if (rebuildGuardState != nullptr)
        rebuildGuardState->pendingRebuild = true;
    graphRevision.fetch_add (1);
}

bool SorvelNodeGraph::shouldDeferGraphOperations() const
{
    if (shuttingDown.load() || isOfflineRenderClone.load())
        return false;

    // The callback is asked first; a callback that says no leaves the flags in charge.
    std::function<bool()> callback;
    {
        const juce::ScopedLock sl (deferralCallbackLock);
        callback = deferralCallback;
    }

    if (callback && callback())
        return true;

    return loadingProcessedResult.load() || renderingActive.load() || publishingGeneration.load()
        || processedPlaybackBypassed.load();
}

void SorvelNodeGraph::markRebuildPending (int32_t reasonBits, ChangeOrigin origin)
{
    const juce::ScopedLock sl (rebuildGuardState->rebuildGuardLock);
    rebuildGuardState->deferredRebuildPending = true;
    rebuildGuardState->deferredReasonBits |= reasonBits;
    rebuildGuardState->deferredRebuildExternal = rebuildGuardState->deferredRebuildExternal || origin == ChangeOrigin::External;
}

void SorvelNodeGraph::postToMessageThread (std::function<void()> task)
{
    sorvel::MessageThreadInvoker::invokeAsyncQueued ([this, gate = postGate, task = std::move (task)]
    {
        gate->runIfOpen ([this, &task]
        {
            if (! isShuttingDown() && task)
                task();
        });
    });
}

void SorvelNodeGraph::requestConnectionRebuild (GraphRebuildCoordinator::RebuildReason reason, ChangeOrigin)
{
    requestUnifiedRebuild (reason);
}

void SorvelNodeGraph::notifyConnectionChange (ChangeType type, ChangeOrigin origin)
{
    sendChangeMessage (type, origin);
}

void SorvelNodeGraph::requestGraphRebuild (std::function<void (bool)> onDone)
{
    requestUnifiedRebuild (GraphRebuildCoordinator::ForcedRebuild);
    if (onDone)
        onDone (false); // no playback graph is built yet
}

void SorvelNodeGraph::requestUnifiedRebuild (GraphRebuildCoordinator::RebuildReason reason)
{
    if (shuttingDown.load() || rebuildGuardState == nullptr)
        return;

    // Callers may hold the node lock, so nothing here takes the rebuild guard
    // lock (a rebuild takes it before the node lock): an unprepared graph owes
    // the rebuild to prepareToPlay, a prepared one rebuilds from the deferred tick.
    if (! prepared.load())
    {
        rebuildOwed.store (true);
        // prepareToPlay may have taken the owed flag just before it was set
        // here; whoever clears it again performs the rebuild.
        if (! prepared.load() || ! rebuildOwed.exchange (false))
            return;
    }

    scheduleUnifiedRebuild (reason, ChangeOrigin::External);
}

void SorvelNodeGraph::requestForcedUnifiedRebuildAfterDelay (int)
{
    forcedRebuildRequests.fetch_add (1);
}

void SorvelNodeGraph::notifyGraphChanged()
{
    sendChangeMessage (ChangeType::Topology, ChangeOrigin::External);
}

//==============================================================================
bool SorvelNodeGraph::notifyPresetLoadStarted()                                    { return false; }
void SorvelNodeGraph::notifyPresetLoadFinished()                                   {}
bool SorvelNodeGraph::closePresetPluginEditorsForGraphReload()                     { return true; }
bool SorvelNodeGraph::setProcessedPlaybackBypassed (bool)                          { return false; }
void SorvelNodeGraph::notifyPresetUndoStarted()                                    {}
void SorvelNodeGraph::notifyPresetUndoFinished()                                   {}

juce::String SorvelNodeGraph::getNodeDisplayName (unsigned nodeId)
{
    {
        const juce::ScopedLock sl (nodeLock);
        if (auto* info = nodeRegistry->getNodeInfo (nodeId))
            return info->displayName;
    }

    auto* node = getNodeBlocking (nodeId);
    return node != nullptr ? node->getDisplayName() : juce::String();
}

bool SorvelNodeGraph::getNodePosition (unsigned nodeId, juce::Point<double>& position)
{
    const juce::ScopedLock sl (nodeLock);
    auto* info = nodeRegistry->getNodeInfo (nodeId);
    if (info == nullptr)
        return false;
    position = info->position;
    return true;
}

int SorvelNodeGraph::classifyParameterChange (unsigned nodeId, const juce::String& parameterId)
{
    const juce::ScopedLock sl (nodeLock);
    auto* audio = nodeRegistry->getAudioNode (nodeId);
    if (audio == nullptr || audio->getParameterState().getParameter (parameterId) == nullptr)
        return 0;

    const auto info = audio->classifyParameter (parameterId);
    if (info.bindingClass != 1 && info.safety != 2)
        return 0;

    switch (info.safety)
    {
        case 0:  return 1;
        case 1:  return 2;
        case 2:  return 3;
        default: return 0;
    }
}
