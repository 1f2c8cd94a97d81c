#include "UnifiedGraphBuilder.h"
#include "AudioEngineGraphBuildPayload.h"
#include "AudioEngineGraphBuildResult.h"
#include "BufferSourceNode.h"
#include "GraphGeneration.h"
#include "NodeTypeNames.h"
#include "SorvelNodeGraph.h"
#include "TapBindings.h"
#include "UnifiedBuilderNodes.h"
#include "UnifiedGraphBuildContext.h"

#include <sorvel_core/utils/SorvelLogging.h>

#include <algorithm>
#include <map>
#include <set>

using audioengine::graph::Node;
using sorvel::engine_bridge::internal::BufferSourceNode;

namespace
{
bool unifiedBuilderIsOutputType (const juce::String& type)
{
    return type == "Output" || sorvel::canonicalNodeTypeName (type) == "Output";
}
}

UnifiedGraphBuilder::UnifiedGraphBuilder (SorvelNodeGraph& g) : graph (g) {}
UnifiedGraphBuilder::~UnifiedGraphBuilder() = default;

//==============================================================================
uint32_t UnifiedGraphBuilder::resolveOutputNode (const GraphBuildSnapshot& snapshot, std::optional<uint32_t> requested)
{
    auto typeOf = [&snapshot] (uint32_t id) -> const GraphBuildSnapshot::NodeEntry*
    {
        for (auto& n : snapshot.nodes)
            if (n.nodeId == id)
                return &n;
        return nullptr;
    };

    if (requested.has_value() && *requested != 0)
    {
        // A requested id of another type gives no graph rather than another output.
        auto* entry = typeOf (*requested);
        return entry != nullptr && unifiedBuilderIsOutputType (entry->nodeType) ? *requested : 0u;
    }

    if (auto* active = typeOf (snapshot.activeOutputNodeId); active != nullptr && unifiedBuilderIsOutputType (active->nodeType))
        return active->nodeId;

    for (auto& n : snapshot.nodes)
        if (unifiedBuilderIsOutputType (n.nodeType))
            return n.nodeId;

    return 0;
}

bool UnifiedGraphBuilder::containsCycle (const std::vector<ConnectionManager::NodeConnection>& connections)
{
    // A cycle anywhere among the connections: Kahn's algorithm, no depth limit.
    std::map<uint32_t, int> indegree;
    std::multimap<uint32_t, uint32_t> edges;
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (auto& c : connections)
    {
        indegree.try_emplace (c.sourceNodeId, 0);
        indegree.try_emplace (c.destNodeId, 0);
        if (seen.insert ({ c.sourceNodeId, c.destNodeId }).second)
        {
            edges.emplace (c.sourceNodeId, c.destNodeId);
            ++indegree[c.destNodeId];
        }
    }

    std::vector<uint32_t> ready;
    for (auto& [id, d] : indegree)
        if (d == 0)
            ready.push_back (id);

    size_t visited = 0;
    while (! ready.empty())
    {
        const auto id = ready.back();
        ready.pop_back();
        ++visited;
        auto range = edges.equal_range (id);
        for (auto it = range.first; it != range.second; ++it)
            if (--indegree[it->second] == 0)
                ready.push_back (it->second);
    }

    return visited != indegree.size();
}

juce::String UnifiedGraphBuilder::findRouteProblem (const GraphBuildSnapshot& snapshot, uint32_t outputNodeId)
{
    if (containsCycle (snapshot.connections))
        return "the connections contain a cycle";

    // Walk upstream from the output; a route ends in an input source.
    std::set<uint32_t> inputs;
    for (auto& n : snapshot.nodes)
        if (n.isInputSource)
            inputs.insert (n.nodeId);

    std::set<uint32_t> reached { outputNodeId };
    std::vector<uint32_t> stack { outputNodeId };
    while (! stack.empty())
    {
        const auto id = stack.back();
        stack.pop_back();
        if (inputs.count (id) != 0)
            return {};
        for (auto& c : snapshot.connections)
            if (c.destNodeId == id && reached.insert (c.sourceNodeId).second)
                stack.push_back (c.sourceNodeId);
    }

    return "no route from Input to Output";
}

int UnifiedGraphBuilder::insertChannelCount (const GraphBuildSnapshot& snapshot)
{
    int widest = 2;
    for (auto& n : snapshot.nodes)
        widest = std::max ({ widest, (int) n.numOutputChannels, (int) n.numInputChannels });
    for (auto& c : snapshot.connections)
        widest = std::max (widest, (int) c.destChannel + 1);
    return std::clamp (widest, 1, maxInsertChannels);
}

//==============================================================================
void UnifiedGraphBuilder::setInsertModeBuffer (const juce::AudioBuffer<float>* buffer, int numSamples, double sampleRate)
{
    if (! insertMode.load())
        return;

    insertBuffer.store (buffer);
    if (auto* source = activeBufferSource->load())
        source->publish (buffer, numSamples, sampleRate);
}

std::unique_ptr<sorvel::GraphBuildResult> UnifiedGraphBuilder::build (sorvel::IUnifiedGraphBuildSource& source)
{
    if (source.getBuildNodes().empty())
        return std::make_unique<AudioEngineGraphBuildResult> (1, "graph build source has no nodes", nullptr);

    const auto requested = source.getOutputNodeId();
    auto payload = std::dynamic_pointer_cast<AudioEngineGraphBuildPayload> (source.getPayload());
    if (payload == nullptr)
        return std::make_unique<AudioEngineGraphBuildResult> (2, "graph build source did not provide an audio engine payload", nullptr);

    auto handle = buildFromSnapshot (payload->getSnapshot(), requested != 0 ? std::optional<uint32_t> (requested) : std::nullopt,
                                     nullptr, false);
    if (handle.root == nullptr)
        return std::make_unique<AudioEngineGraphBuildResult> (2, handle.error.isNotEmpty() ? handle.error.toStdString()
                                                                                          : std::string ("the unified graph builder returned no root node"), nullptr);

    return std::make_unique<AudioEngineGraphBuildResult> (0, std::string(), std::move (handle.root));
}

UnifiedGraphBuilder::Handle UnifiedGraphBuilder::buildUnifiedGraph (std::optional<uint32_t> outputNodeId, Node* externalSource, bool returnGeneration)
{
    const auto snapshot = graph.createGraphBuildSnapshot();
    return buildFromSnapshot (snapshot, outputNodeId, externalSource, returnGeneration);
}

UnifiedGraphBuilder::Handle UnifiedGraphBuilder::buildFromSnapshot (const GraphBuildSnapshot& snapshot, std::optional<uint32_t> outputNodeId,
                                                                    Node* externalSource, bool returnGeneration)
{
    Handle handle;
    auto fail = [&handle] (const juce::String& why) -> Handle
    {
        handle.root.reset();
        handle.generation.reset();
        handle.error = why;
        return std::move (handle);
    };

    if (graph.isShuttingDown())
        return fail ("the graph is shutting down");

    auto* guardState = graph.getRebuildGuardState();
    const juce::ScopedLock guard (guardState->rebuildGuardLock);
    if (graph.isShuttingDown())
        return fail ("the graph is shutting down");

    if (graph.isInBatchOperation())
        return fail ("a batch operation is open; its end rebuilds");

    const auto outputId = resolveOutputNode (snapshot, outputNodeId);
    lastOutputNodeId.store (outputId);
    if (outputId == 0)
        return fail ("No output nodes available");

    if (auto problem = findRouteProblem (snapshot, outputId); problem.isNotEmpty())
    {
        graph.setNoRouteToOutput (true);
        handle.noRoute = true;
        sorvel::logLine (sorvel::LogLevelError, "UnifiedGraphBuilder", "Graph build failed: " + problem);
        return fail (problem);
    }

    graph.setNoRouteToOutput (false);

    // The source node: the caller's, a fresh buffer source in insert mode, or
    // none (the input node then reads the graph's pass-through block).
    std::unique_ptr<Node> sourceNode;
    BufferSourceNode* bufferSource = nullptr;
    if (externalSource != nullptr)
    {
        sourceNode = std::make_unique<NonOwningEditSourceNode> (externalSource, nextBuilderNodeId());
    }
    else if (insertMode.load())
    {
        auto made = std::make_unique<BufferSourceNode> (insertChannelCount (snapshot), nextBuilderNodeId());
        bufferSource = made.get();
        sourceNode = std::move (made);
    }

    auto generation = graph.buildGraphGeneration (outputId, snapshot);
    if (generation == nullptr)
        return fail ("no generation could be built");

    auto chain = graph.buildNodeChainForUnifiedGraph (outputId, sourceNode.get(), *generation);
    if (! chain.succeeded())
    {
        handle.inputSourceMissing = chain.inputSourceMissing;
        return fail (chain.error.isNotEmpty() ? chain.error : juce::String ("the node chain built no root"));
    }

    // Taps are resolved against the chain before it is wrapped.
    auto tapBranches = buildTapBranchesForChain (snapshot, outputId, *chain.root, sourceNode.get());

    std::unique_ptr<Node> body = std::move (chain.root);
    if (sourceNode != nullptr)
        body = std::make_unique<SeriesConnectionNode> (std::move (sourceNode), std::move (body), nextBuilderNodeId());

    handle.root = std::make_unique<SorvelUnifiedOutputNode> (std::move (body), nextBuilderNodeId());

    // A graph with taps is topped by the fan-out node, which feeds them
    // copies of the signal and passes the output through untouched.
    if (! tapBranches.empty())
    {
        auto fanout = std::make_unique<sorvel::graph::TapFanoutNode> (std::move (handle.root), std::move (tapBranches),
                                                                      sorvel::graph::TapFanoutNode::makeNodeId());
        fanout->setGenerationReaders (generation->readerCount, generation->retiring);
        generation->tapFanoutNode = fanout.get();
        handle.root = std::move (fanout);
    }

    if (bufferSource != nullptr)
    {
        bufferSource->registerIn (activeBufferSource);
        if (auto* pending = insertBuffer.load())
            bufferSource->publish (pending, pending->getNumSamples(), 0.0);
    }

    if (returnGeneration)
        handle.generation = std::move (generation);
    else if (graph.publishGraphGeneration (std::move (generation)) < 0)
        return fail ("the generation could not be published");

    return handle;
}

UnifiedGraphBuilder::Handle UnifiedGraphBuilder::buildFromGenerationCores (const GraphGeneration& source, uint32_t outputNodeId)
{
    Handle handle;
    if (graph.isShuttingDown() || outputNodeId == 0)
    {
        handle.error = outputNodeId == 0 ? "No output nodes available" : "the graph is shutting down";
        return handle;
    }

    const juce::ScopedLock guard (graph.getRebuildGuardState()->rebuildGuardLock);

    auto generation = std::make_shared<GraphGeneration>();
    generation->processingCores = source.processingCores;
    generation->connectionSnapshot = source.connectionSnapshot;
    generation->graphNodeIds = source.graphNodeIds;
    generation->activePathSet = source.activePathSet;

    auto chain = graph.buildNodeChainForUnifiedGraph (outputNodeId, nullptr, *generation);
    if (! chain.succeeded())
    {
        handle.inputSourceMissing = chain.inputSourceMissing;
        handle.error = chain.error.isNotEmpty() ? chain.error : juce::String ("the node chain built no root");
        return handle;
    }

    handle.root = std::make_unique<SorvelUnifiedOutputNode> (std::move (chain.root), nextBuilderNodeId());
    handle.generation = std::move (generation);
    return handle;
}

std::vector<sorvel::graph::TapFanoutNode::Branch> UnifiedGraphBuilder::buildTapBranchesForChain (const GraphBuildSnapshot& snapshot, uint32_t outputId,
                                                                                               const UnifiedSorvelChainAdapter& chain, Node* sourceNode)
{
    auto taps = TapBindingSteps::collectTapDescriptors (snapshot);
    if (taps.empty())
        return {};

    auto& registry = graph.getNodeRegistry();
    const auto path = TapBindingSteps::collectPrimaryOutputPathNodes (outputId, snapshot.connections);
    const auto bindings = TapBindingSteps::resolveTapBindings (registry, snapshot, TapBindingSteps::resolveTapSources (snapshot, chain), sourceNode);
    return TapBindingSteps::buildTapBranches (registry, taps, bindings, path);
}
