// The generation build and the topology rebuild: snapshot -> generation ->
// chain -> published generation installed in the node player.

#include "SorvelNodeGraph.h"
#include "GraphGeneration.h"
#include "GraphGenerationManager.h"
#include "NodeTypeNames.h"
#include "UnifiedGraphBuilder.h"

#include <sorvel_core/Models/Playback/PlaybackModeCoordinator.h>
#include <sorvel_core/Models/Playback/SafeNodePlayer.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelGateProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/pitch/SorvelPitchShiftProcessingCore.h>
#include <sorvel_core/utils/ThrottledLogging.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <cmath>
#include <set>
#include <unordered_map>

namespace
{
constexpr int rebuildFailureLogIntervalMs = 60000;

/** Inserts the node and, recursively, every source that feeds it. Iterative: no depth limit. */
void rebuildCollectUpstream (uint32_t start, const std::vector<ConnectionManager::NodeConnection>& connections, std::set<uint32_t>& into)
{
    std::vector<uint32_t> stack { start };
    while (! stack.empty())
    {
        const auto id = stack.back();
        stack.pop_back();
        if (! into.insert (id).second)
            continue;
        for (auto& c : connections)
            if (c.destNodeId == id)
                stack.push_back (c.sourceNodeId);
    }
}

/** Adds what keeps a core beside the built output's chain: every other Output
    with its chain (switching or rendering another output finds its core
    made and bound), every analysis tap, and the chain feeding a tap unless
    that is the input node. */
void rebuildCollectOutputsAndTaps (const GraphBuildSnapshot& snapshot, std::set<uint32_t>& into)
{
    std::unordered_map<uint32_t, const juce::String*> types;
    for (auto& n : snapshot.nodes)
        types[n.nodeId] = &n.nodeType;
    const auto isTap = [&types] (uint32_t id)
    {
        const auto found = types.find (id);
        return found != types.end() && NodeTypeUtils::isTapNodeAnyVariant (*found->second);
    };

    for (auto& c : snapshot.connections)
        if (into.count (c.sourceNodeId) != 0 && isTap (c.destNodeId))
            into.insert (c.destNodeId);

    for (auto& n : snapshot.nodes)
    {
        if (sorvel::canonicalNodeTypeName (n.nodeType) == "Output")
            rebuildCollectUpstream (n.nodeId, snapshot.connections, into);
        else if (isTap (n.nodeId))
            into.insert (n.nodeId);
    }

    for (auto& c : snapshot.connections)
        if (isTap (c.destNodeId) && c.sourceNodeId != 1)
            rebuildCollectUpstream (c.sourceNodeId, snapshot.connections, into);
}
}

//==============================================================================
std::shared_ptr<GraphGeneration> SorvelNodeGraph::buildGraphGeneration (uint32_t outputNodeId, const GraphBuildSnapshot& snapshot)
{
    auto generation = std::make_shared<GraphGeneration>();

    std::set<uint32_t> reachable;
    rebuildCollectUpstream (outputNodeId, snapshot.connections, reachable);
    generation->activePathSet = std::make_shared<const std::unordered_set<uint32_t>> (reachable.begin(), reachable.end());

    if (snapshot.connections.empty())
        return generation;

    generation->connectionSnapshot = snapshot.connections;
    rebuildCollectOutputsAndTaps (snapshot, reachable);

    // Sidechain sources play even when nothing else connects them.
    std::vector<uint32_t> sidechains;
    for (auto& n : snapshot.nodes)
        if (reachable.count (n.nodeId) != 0 && n.sidechainNodeId != 0 && reachable.count (n.sidechainNodeId) == 0)
            sidechains.push_back (n.sidechainNodeId);
    for (auto id : sidechains)
        rebuildCollectUpstream (id, snapshot.connections, reachable);

    auto& cores = nodeRegistry->getProcessingCoreRegistry();
    for (auto& entry : snapshot.nodes)
    {
        if (reachable.count (entry.nodeId) == 0 || entry.isInputSource || entry.coreTypeName.isEmpty())
            continue;

        generation->graphNodeIds.push_back (entry.nodeId);
        if (auto core = cores.createProcessingCoreForType (entry.coreTypeName, entry.nodeId))
            generation->processingCores[entry.nodeId] = std::move (core);
    }

    syncGenerationCoresFromNodes (*generation);
    return generation;
}

void SorvelNodeGraph::syncGenerationCoresFromNodes (GraphGeneration& generation)
{
    // A core made for this build starts from its defaults and active; the
    // node holds the values and the bypass the user set.
    const juce::ScopedLock sl (nodeLock);
    for (auto& [id, core] : generation.processingCores)
    {
        auto* audio = nodeRegistry->getAudioNode (id);
        if (audio == nullptr || core == nullptr)
            continue;

        // The pitch core drives a node of its own from the engine bridge (the
        // time-stretcher lives there), made once per core.
        if (auto* pitchCore = dynamic_cast<SorvelNodes::SorvelPitchShiftProcessingCore*> (core.get()); pitchCore != nullptr && ! pitchCore->hasNode())
            pitchCore->setDelegateNode (bridgeNodeFactory->createPitchShiftNode (id));

        if (auto* gateCore = dynamic_cast<SorvelNodes::SorvelGateProcessingCore*> (core.get()))
            if (auto* gateNode = dynamic_cast<SorvelNodes::SorvelGateNode*> (audio))
                gateCore->setSidechainNodeId (gateNode->getSidechainNodeId());

        for (auto* p : audio->getParameterState().processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                if (const auto value = audio->getParameterValue (withId->paramID); std::isfinite (value))
                    core->setParameterFromNode (withId->paramID, value);

        core->setBypassed (audio->isBypassed());
        core->adoptNodeState (*audio);
    }
}

UnifiedGraphBuildResult SorvelNodeGraph::buildNodeChainForUnifiedGraph (uint32_t outputNodeId, audioengine::graph::Node* inputSource,
                                                                        const GraphGeneration& generation)
{
    UnifiedGraphBuildRequest request;
    request.outputNodeId = outputNodeId;
    request.cores = generation.processingCores;
    request.connections = generation.connectionSnapshot;
    request.inputSource = inputSource;
    request.outputChannels = currentOutputChannels > 0 ? std::min (currentOutputChannels, 16) : 2;
    request.sampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    request.blockSize = blockSize > 0 ? blockSize : 512;

    // Without a session's edit the block handed to processBlock is the input.
    request.forceInputPassthrough = inputSource == nullptr
                                 && (audioSession == nullptr || forceUnifiedInputPassthrough.load() || isOfflineRenderClone.load());
    request.passthroughBlock = &passthroughBlock;
    request.passthroughValidFrames = &passthroughValidFrames;
    request.passthroughReady = &passthroughReady;

    return UnifiedGraphBuildContext::buildChain (*this, request);
}

UnifiedGraphBuilder& SorvelNodeGraph::getOwnUnifiedGraphBuilder()
{
    if (ownBuilder == nullptr)
        ownBuilder = std::make_unique<UnifiedGraphBuilder> (*this);
    return *ownBuilder;
}

sorvel::IUnifiedGraphBuilder* SorvelNodeGraph::getUnifiedGraphBuilder()
{
    if (unifiedGraphBuilder != nullptr)
        return unifiedGraphBuilder.get();
    return &getOwnUnifiedGraphBuilder();
}

//==============================================================================
GraphResult SorvelNodeGraph::rebuildUnifiedGraphTopology()
{
    if (shuttingDown.load())
        return GraphResult::failure (GraphResult::ResourceAllocation, "The graph is shutting down");

    const juce::ScopedLock guardLock (rebuildGuardState->rebuildGuardLock);
    if (shuttingDown.load())
        return GraphResult::failure (GraphResult::ResourceAllocation, "The graph is shutting down");

    RebuildGuard guard (this, "rebuildUnifiedGraphTopology", true, 0);
    if (! guard.isAcquired())
        return GraphResult::failure (GraphResult::ResourceAllocation, "Unified rebuild blocked by concurrent operation");

    const auto snapshot = createGraphBuildSnapshot();
    const auto outputId = UnifiedGraphBuilder::resolveOutputNode (snapshot, std::nullopt);
    if (outputId == 0)
        return GraphResult::failure (GraphResult::NoOutputNode, "No output nodes available");

    if (livePlayer == nullptr)
        return GraphResult::failure (GraphResult::ValidationError, "No SafeNodePlayer available for unified graph publication");

    // Builds hold the guard lock themselves; it is re-entrant.
    auto handle = getOwnUnifiedGraphBuilder().buildFromSnapshot (snapshot, outputId, nullptr, true);
    if (handle.root == nullptr)
    {
        const auto code = handle.noRoute ? (handle.error.contains ("cycle") ? GraphResult::CyclicConnection : GraphResult::InvalidConnection)
                                         : GraphResult::ValidationError;
        return GraphResult::failure (code, "No playback graph was built: " + handle.error);
    }

    return installBuiltGraph (std::move (handle.root), std::move (handle.generation));
}

GraphResult SorvelNodeGraph::installBuiltGraph (std::unique_ptr<audioengine::graph::Node> root, std::shared_ptr<GraphGeneration> generation)
{
    if (livePlayer == nullptr)
        return GraphResult::failure (GraphResult::ValidationError, "No SafeNodePlayer available for unified graph publication");

    // Prepare first: a root that cannot be prepared leaves the live one playing
    // and publishes nothing.
    auto player = livePlayer;
    player->setNode (std::move (root), sampleRate > 0.0 ? sampleRate : 48000.0, blockSize > 0 ? blockSize : 512);
    if (! player->isValid())
        return GraphResult::failure (GraphResult::AudioProcessing, "The built graph could not be prepared");

    // A core on the active path whose node refused its preparation would pass
    // its blocks untouched: the build fails with the node (and, when the core
    // can say, the reason) named.
    if (generation != nullptr && generation->activePathSet != nullptr)
        for (const auto& [id, core] : generation->processingCores)
            if (core != nullptr && generation->activePathSet->count (id) > 0 && ! core->isPrepared())
            {
                const auto reason = core->getPreparationFailure();
                return GraphResult::failure (GraphResult::AudioProcessing,
                                             "Node " + juce::String (id) + " (" + core->getName() + ") could not be prepared"
                                                 + (reason.isNotEmpty() ? ": " + reason : juce::String()));
            }

    if (generation != nullptr)
    {
        {
            const juce::ScopedLock sl (rebuildRecordLock);
            liveActivePath = generation->activePathSet;
        }
        publishGraphGeneration (std::move (generation));
    }

    livePlayerRaw.store (player.get());
    hasPlayer.store (true);
    playbackReady.store (true);
    return GraphResult::ok();
}

void SorvelNodeGraph::rebuildGraphTopology (std::function<void (bool)> onDone, GraphRebuildCoordinator::RebuildReason reason, ChangeOrigin origin)
{
    auto giveUp = [&onDone]
    {
        if (onDone)
            onDone (false);
    };

    if (processedPlaybackBypassed.load())
    {
        markRebuildPending (reason, origin);
        return giveUp();
    }

    if (shuttingDown.load())
        return giveUp();

    if (batchOperationActive)
    {
        rebuildGuardState->topologyRebuildPending = true;
        return giveUp();
    }

    if (! prepared || sampleRate <= 0.0 || blockSize <= 0)
    {
        // prepareToPlay performs the owed rebuild.
        rebuildGuardState->topologyRebuildPending = true;
        return giveUp();
    }

    GraphResult result;
    {
        const juce::ScopedLock guardLock (rebuildGuardState->rebuildGuardLock);
        if (shuttingDown.load())
            return giveUp();
        result = rebuildUnifiedGraphTopology();
    }

    {
        const juce::ScopedLock sl (rebuildRecordLock);
        ++rebuildRecord.count;
        rebuildRecord.reasons = reason;
        rebuildRecord.origin = origin;
        lastRebuildResult = result;
    }

    if (! result.succeeded())
    {
        const auto name = GraphResult::codeName (result.code);
        if (sorvel::shouldEmitThrottled ("SorvelNodeGraph:" + name, rebuildFailureLogIntervalMs, graphClock->nowMs()))
            sorvel::logLine (sorvel::LogLevelWarn, "SorvelNodeGraph", "Unified graph rebuild failed: " + name + " - " + result.message);
    }

    if (onDone)
        onDone (result.succeeded());
}

SorvelNodeGraph::RebuildRecord SorvelNodeGraph::getRebuildRecord() const
{
    const juce::ScopedLock sl (rebuildRecordLock);
    return rebuildRecord;
}

bool SorvelNodeGraph::isNodeOnActivePath (uint32_t nodeId) const
{
    const juce::ScopedLock sl (rebuildRecordLock);
    return liveActivePath != nullptr && liveActivePath->count (nodeId) != 0;
}

GraphResult SorvelNodeGraph::getLastRebuildResult() const
{
    const juce::ScopedLock sl (rebuildRecordLock);
    return lastRebuildResult;
}
