// Offline render clones: the snapshot of a graph, the independent graph built
// from it, and the preparation that makes that graph render at a fixed rate
// and block size. Render contexts call these from their worker threads.

#include "SorvelNodeGraph.h"
#include "GraphGeneration.h"
#include "GraphGenerationManager.h"
#include "GraphSerializer.h"
#include "UnifiedGraphBuilder.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/MessageThreadWaitCount.h>
#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/TraceSwitches.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>

#include <algorithm>

namespace
{
constexpr int renderCloneInvokeTimeoutMs = 5000;
constexpr int renderClonePrimeTimeoutMs = 2000;

void renderCloneTrace (const juce::String& line)
{
    if (sorvel::isGraphTraceEnabled())
        sorvel::logLine (sorvel::LogLevelInfo, "SorvelNodeGraph", line);
}

void renderCloneLog (const juce::String& line)
{
    sorvel::logLine (sorvel::LogLevelWarn, "SorvelNodeGraph", line);
}

/** Snapshots and clone loads run on the calling thread when no GUI message
    thread needs to own them. */
bool renderCloneWorksOnCallingThread()
{
    return sorvel::isHeadlessRunEnvironment()
        || (sorvel::threading::HeadlessMessageThread::getRunningInstance() != nullptr && ! sorvel::isUiTestModeEnabled());
}

/** Every element of the document that names a connection. */
void renderCloneCollectLinks (const juce::ValueTree& tree, std::vector<ConnectionManager::NodeConnection>& links, int depth)
{
    static const juce::Identifier source ("sourceNodeId"), dest ("destNodeId");
    if (depth > 64)
        return;
    if (tree.hasProperty (source) && tree.hasProperty (dest))
    {
        ConnectionManager::NodeConnection link {};
        link.sourceNodeId = (uint32_t) (int) tree.getProperty (source);
        link.destNodeId = (uint32_t) (int) tree.getProperty (dest);
        links.push_back (link);
    }
    for (const auto& child : tree)
        renderCloneCollectLinks (child, links, depth + 1);
}

/** True when the document's connections form a cycle. */
bool renderCloneDocumentHasCycle (const juce::var& preset)
{
    auto* object = preset.getDynamicObject();
    if (object == nullptr || ! object->hasProperty ("graph"))
        return false;

    std::vector<ConnectionManager::NodeConnection> links;
    renderCloneCollectLinks (sorvel::jsonVarToValueTree (object->getProperty ("graph")), links, 0);
    return UnifiedGraphBuilder::containsCycle (links);
}
} // namespace

//==============================================================================
sorvel::RenderClonePayload SorvelNodeGraph::createRenderClonePayload()
{
    sorvel::RenderClonePayload payload;
    const auto preset = graphSerializer->saveCompletePresetState (nullptr);
    if (preset.isObject())
    {
        payload.state = juce::ValueTree ("RenderClonePayload");
        payload.state.setProperty ("presetVar", preset, nullptr);
    }
    return payload;
}

std::unique_ptr<SorvelNodeGraph> SorvelNodeGraph::createRenderClone() const
{
    const sorvel::ScopedMessageThreadWait waiting;
    auto* self = const_cast<SorvelNodeGraph*> (this);

    sorvel::RenderClonePayload payload;
    auto take = [self, &payload] { payload = self->createRenderClonePayload(); };

    if (renderCloneWorksOnCallingThread())
        take();
    else if (! sorvel::MessageThreadInvoker::invokeBlocking ([&take] { take(); return true; }, renderCloneInvokeTimeoutMs,
                                                             "createRenderClone::createRenderClonePayload"))
    {
        renderCloneLog ("createRenderClone: message thread invocation timed out for createRenderClonePayload");
        return nullptr;
    }

    if (! payload.isValid())
        return nullptr;

    const std::lock_guard<std::mutex> lock (cloneBuildMutex);
    return buildOfflineRenderClone (payload, coreContext);
}

std::unique_ptr<SorvelNodeGraph> SorvelNodeGraph::buildOfflineRenderClone (const sorvel::RenderClonePayload& payload,
                                                                           SorvelCoreContext* context, juce::String* error)
{
    auto fail = [error] (const juce::String& reason) -> std::unique_ptr<SorvelNodeGraph>
    {
        if (error != nullptr)
            *error = reason;
        renderCloneLog ("buildOfflineRenderClone: " + reason);
        return nullptr;
    };

    if (! payload.isValid())
        return fail ("invalid render clone payload");

    const auto preset = payload.state.getProperty ("presetVar");
    if (! preset.isObject())
        return fail ("payload missing or empty presetVar");

    // A cyclic document would load only partly (its closing link is refused)
    // and render a fragment of the graph: the clone is refused instead.
    if (renderCloneDocumentHasCycle (preset))
        return fail ("the graph's connections form a cycle; nothing can be rendered from it");

    const sorvel::ScopedMessageThreadWait waiting;

    auto clone = std::make_unique<SorvelNodeGraph> (sorvel::NullUndoHost::instance(), context);
    clone->isOfflineRenderClone.store (payload.isOfflineRenderClone);
    clone->forceUnifiedInputPassthrough.store (payload.forceUnifiedInputPassthrough);
    clone->beginBatchOperation();

    bool loaded = false;
    auto load = [&clone, &preset, &loaded] { loaded = clone->graphSerializer->loadCompletePresetState (preset, nullptr, true); };

    if (renderCloneWorksOnCallingThread())
        load();
    else if (! sorvel::MessageThreadInvoker::invokeBlocking ([&load] { load(); return true; }, renderCloneInvokeTimeoutMs,
                                                             "buildOfflineRenderClone::loadCompletePresetState"))
    {
        clone->endBatchOperation();
        return fail ("message thread invocation timed out");
    }

    // Leave the batch silently: the load announces nothing and rebuilds
    // nothing; preparation builds explicitly.
    {
        const juce::ScopedLock sl (clone->nodeLock);
        clone->batchOperationActive = false;
        clone->batchDepth = 0;
    }

    clone->stopDeferredOperationTimer();

    if (! loaded)
        return fail ("the graph document could not be loaded");

    if (clone->hasCycles())
        return fail ("the graph's connections form a cycle; nothing can be rendered from it");

    return clone;
}

//==============================================================================
void SorvelNodeGraph::enableForOfflineRendering()
{
    playbackReady.store (true);
    forceUnifiedInputPassthrough.store (true);
    isOfflineRenderClone.store (true);

    if (nodeRegistry->getActiveOutputNodeId() != 0)
        return;

    if (const auto output = findOutputNodeId(); output != 0)
        setActiveOutputNode (output);
    else
        sorvel::logLine (sorvel::LogLevelWarn, "SorvelNodeGraph",
                         "WARNING: SorvelNodeGraph::enableForOfflineRendering - No output node found! Graph may fail to build.");
}

bool SorvelNodeGraph::prepareOfflineRenderClone (double newSampleRate, int newBlockSize, juce::String* error)
{
    auto fail = [error] (const juce::String& reason)
    {
        if (error != nullptr)
            *error = reason;
        sorvel::logLine (sorvel::LogLevelError, "SorvelNodeGraph", "SorvelNodeGraph::prepareOfflineRenderClone - FAILED: " + reason);
        return false;
    };

    if (! (newSampleRate > 0.0) || newBlockSize < 1)
        return fail ("Invalid playback settings (sampleRate/blockSize)");

    isOfflineRenderClone.store (true);
    stopDeferredOperationTimer();

    prepareToPlay (newSampleRate, newBlockSize);
    if (! prepared || sampleRate != newSampleRate || blockSize != newBlockSize)
        return fail ("Playback preparation refused " + juce::String (newSampleRate) + " Hz / " + juce::String (newBlockSize));

    if (const auto failed = getPluginsFailedToPrepare(); ! failed.isEmpty())
        return fail ("External plugin(s) failed to prepare: " + failed.joinIntoString (", "));

    enableForOfflineRendering();

    // A failed priming is not final by itself: the validated rebuild below decides.
    primeUnifiedGraphForOfflineRender();

    if (const auto rebuilt = rebuildGraphTopologyWithValidation (GraphRebuildCoordinator::GraphTopologyChanged, ChangeOrigin::Internal);
        ! rebuilt.succeeded())
        return fail ("Topology rebuild failed: " + rebuilt.message);

    if (generationManager == nullptr)
        return fail ("Generation manager unavailable after sync");
    if (! generationManager->hasActiveGeneration())
        return fail ("No current generation after sync");

    // Every core starts from its node's values rather than ramping to them.
    synchronizeUnifiedNodesToCores ("offline render clone prepared");

    if (error != nullptr)
        error->clear();
    return true;
}

GraphResult SorvelNodeGraph::rebuildGraphTopologyWithValidation (GraphRebuildCoordinator::RebuildReason reason, ChangeOrigin origin)
{
    const auto before = getRebuildRecord().count;
    bool succeeded = false;
    rebuildGraphTopology ([&succeeded] (bool ok) { succeeded = ok; }, reason, origin);

    if (getRebuildRecord().count == before)
        return GraphResult::failure (GraphResult::ValidationError,
                                     batchOperationActive ? "a batch operation is open" : "the graph is not prepared for playback");

    auto result = getLastRebuildResult();
    if (! succeeded && result.succeeded())
        result = GraphResult::failure (GraphResult::ValidationError, "the rebuild did not complete");
    return result;
}

//==============================================================================
bool SorvelNodeGraph::primeUnifiedGraphForOfflineRender()
{
    renderCloneTrace ("primeUnifiedGraphForOfflineRender: ENTRY");
    renderCloneTrace ("  - node count: " + juce::String (nodeRegistry->getNodeCounts().first));
    renderCloneTrace ("  - node-info count: " + juce::String (getAllNodeInfo().size()));
    renderCloneTrace ("  - activeOutputNode: " + juce::String (nodeRegistry->getActiveOutputNodeId()));

    flushPendingParameterChangesForRender();

    const auto captured = taskValidityCounter.load();
    bool succeeded = false;
    bool ran = false;
    auto task = [this, captured, &succeeded, &ran]
    {
        ran = true;
        succeeded = runOfflinePrimeTask (captured);
        return true;
    };

    renderCloneTrace ("primeUnifiedGraphForOfflineRender: checking MessageManager...");
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
    {
        const bool onMessageThread = mm->isThisTheMessageThread();
        renderCloneTrace ("primeUnifiedGraphForOfflineRender: MessageManager exists, isThisTheMessageThread="
                          + juce::String (onMessageThread ? "true" : "false"));
        if (onMessageThread)
            task();
        else if (isOfflineRenderClone.load())
        {
            renderCloneTrace ("primeUnifiedGraphForOfflineRender: offline clone detected, rebuilding on caller thread");
            task();
        }
        else
            sorvel::MessageThreadInvoker::invokeBlocking (task, renderClonePrimeTimeoutMs, "primeUnifiedGraphForOfflineRender");
    }
    else
    {
        renderCloneTrace ("primeUnifiedGraphForOfflineRender: NO MessageManager, trying headless invoker...");
        if (! sorvel::MessageThreadInvoker::invokeBlocking (task, renderClonePrimeTimeoutMs, "primeUnifiedGraphForOfflineRender(headless)"))
        {
            renderCloneTrace ("primeUnifiedGraphForOfflineRender: headless invoker returned false, calling rebuild() directly");
            task();
        }
    }

    renderCloneTrace ("primeUnifiedGraphForOfflineRender: rebuildRan=" + juce::String (ran ? "true" : "false"));

    // A task that gave up waiting and runs later must find itself cancelled.
    if (! succeeded)
        taskValidityCounter.fetch_add (1);

    renderCloneTrace ("primeUnifiedGraphForOfflineRender: EXIT");
    return succeeded;
}

bool SorvelNodeGraph::runOfflinePrimeTask (uint64_t capturedValidity)
{
    renderCloneTrace ("primeUnifiedGraphForOfflineRender: rebuild lambda INVOKED");
    if (taskValidityCounter.load() != capturedValidity || shuttingDown.load())
    {
        renderCloneTrace ("primeUnifiedGraphForOfflineRender: guard generation mismatch, returning false");
        return false;
    }

    renderCloneTrace ("primeUnifiedGraphForOfflineRender: BEFORE channel update - currentOutputChannels=" + juce::String (currentOutputChannels));

    auto outputId = nodeRegistry->getActiveOutputNodeId();
    if (outputId != 0)
        renderCloneTrace ("primeUnifiedGraphForOfflineRender: Using activeOutputNode " + juce::String (outputId));
    else
    {
        outputId = findOutputNodeId();
        renderCloneTrace ("primeUnifiedGraphForOfflineRender: No active output, findOutputNodeId returned " + juce::String (outputId));
    }

    if (outputId == 0)
        renderCloneTrace ("primeUnifiedGraphForOfflineRender: findOutputNodeId returned 0 (no output node)");
    else if (auto* output = dynamic_cast<SorvelNodes::SorvelOutputNode*> (getNodeBlocking (outputId)); output == nullptr)
        renderCloneTrace ("primeUnifiedGraphForOfflineRender: dynamic_cast to SorvelOutputNode FAILED");
    else
    {
        renderCloneTrace ("primeUnifiedGraphForOfflineRender: dynamic_cast to SorvelOutputNode SUCCESS");

        // Connections into higher channels widen the output before the build.
        int highest = -1;
        for (const auto& c : getConnections())
            if (c.destNodeId == outputId)
                highest = std::max (highest, (int) c.destChannel);

        if (highest >= 0 && output->getChannelCount() < highest + 1)
        {
            renderCloneTrace ("primeUnifiedGraphForOfflineRender: Widening OutputNode channels from " + juce::String (output->getChannelCount())
                              + " to " + juce::String (highest + 1) + " (max destChannel from connections)");
            output->setChannelCount (highest + 1);
        }

        const int count = output->getChannelCount();
        renderCloneTrace ("primeUnifiedGraphForOfflineRender: output node has " + juce::String (count) + " channels");
        if (count > 0 && count != currentOutputChannels)
        {
            renderCloneTrace ("primeUnifiedGraphForOfflineRender: Updating currentOutputChannels from " + juce::String (currentOutputChannels)
                              + " to " + juce::String (count) + " (from output node)");
            currentOutputChannels = count;
        }
        else
            renderCloneTrace ("primeUnifiedGraphForOfflineRender: NOT updating channels - outputChannelCount=" + juce::String (count)
                              + ", currentOutputChannels=" + juce::String (currentOutputChannels));
    }

    renderCloneTrace ("primeUnifiedGraphForOfflineRender: AFTER channel update - currentOutputChannels=" + juce::String (currentOutputChannels));
    renderCloneTrace ("primeUnifiedGraphForOfflineRender: calling rebuildGraphTopologyWithValidation...");
    renderCloneTrace ("primeUnifiedGraphForOfflineRender: connections.size() = " + juce::String ((int) getConnections().size()));

    const auto result = rebuildGraphTopologyWithValidation (GraphRebuildCoordinator::GraphTopologyChanged, ChangeOrigin::External);
    renderCloneTrace ("primeUnifiedGraphForOfflineRender: rebuildGraphTopologyWithValidation returned, failed="
                      + juce::String (result.succeeded() ? "false" : "true"));
    if (! result.succeeded())
        renderCloneLog ("primeUnifiedGraphForOfflineRender: REBUILD FAILED - Error: " + result.message);
    return result.succeeded();
}

//==============================================================================
std::vector<std::shared_ptr<SorvelNodes::SorvelAudioNode>> SorvelNodeGraph::collectAudioNodesForRender()
{
    std::vector<std::shared_ptr<SorvelNodes::SorvelAudioNode>> nodes;
    const juce::ScopedLock sl (nodeLock);
    for (auto id : nodeRegistry->getAllNodeIds())
        if (auto audio = std::dynamic_pointer_cast<SorvelNodes::SorvelAudioNode> (nodeRegistry->getNodeShared (id)))
            nodes.push_back (std::move (audio));
    return nodes;
}

void SorvelNodeGraph::flushPendingParameterChangesForRender()
{
    // Outside the graph lock: nodes may take their own locks and reach the message thread.
    for (auto& node : collectAudioNodesForRender())
        node->flushPendingParameterChangesForRender();
}

void SorvelNodeGraph::setPassthroughInputBuffer (const juce::AudioBuffer<float>* source, int numSamples)
{
    if (source == nullptr || numSamples <= 0)
        return;

    const juce::ScopedLock guard (rebuildGuardState->rebuildGuardLock);
    if (passthroughInputBuffer.getNumChannels() < source->getNumChannels() || passthroughInputBuffer.getNumSamples() < numSamples)
    {
        passthroughInputBuffer.setSize (std::max (source->getNumChannels(), passthroughInputBuffer.getNumChannels()),
                                        std::max (numSamples, passthroughInputBuffer.getNumSamples()), true, true, false);
        installPassthroughBlock();
    }

    const int count = std::min (numSamples, source->getNumSamples());
    for (int c = 0; c < std::min (source->getNumChannels(), passthroughInputBuffer.getNumChannels()); ++c)
        passthroughInputBuffer.copyFrom (c, 0, *source, c, 0, count);

    passthroughValidFrames.store (count);
    passthroughReady.store (true);
}

void SorvelNodeGraph::synchronizeUnifiedNodesToCores (const juce::String& reason)
{
    if (generationManager == nullptr)
        return;

    GraphGeneration coresOnly;
    for (auto& [id, core] : generationManager->getActiveProcessingCores())
        coresOnly.processingCores[id] = core;
    if (coresOnly.processingCores.empty())
        return;

    syncGenerationCoresFromNodes (coresOnly);
    renderCloneTrace ("RenderPipelineBuilder: synchronized unified nodes to cores" + (reason.isNotEmpty() ? " (" + reason + ")" : juce::String()));
}

std::shared_ptr<SorvelNodes::SorvelProcessingCore> SorvelNodeGraph::getGenerationCoreForNode (uint32_t nodeId)
{
    return generationManager != nullptr ? generationManager->findActiveProcessingCore (nodeId) : nullptr;
}
