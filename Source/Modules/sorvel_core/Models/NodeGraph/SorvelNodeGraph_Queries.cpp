// Small questions about the graph's topology, and the engine-graph build that
// reuses the cores of the current generation (render clones).

#include "SorvelNodeGraph.h"
#include "GraphGeneration.h"
#include "GraphGenerationManager.h"
#include "NodeTypeNames.h"
#include "UnifiedGraphBuilder.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/Models/SorvelNodes/input/SorvelInputNode.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/utils/MessageThreadCheck.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <deque>
#include <set>

namespace
{
bool queriesIsType (const juce::String& actual, const char* wanted)
{
    return actual == wanted || sorvel::canonicalNodeTypeName (actual) == wanted;
}

/** Breadth-first from start along the connections; true when an id of targets is reached. */
bool queriesReaches (uint32_t start, const std::vector<ConnectionManager::NodeConnection>& links, const std::set<uint32_t>& targets)
{
    std::deque<uint32_t> queue { start };
    std::set<uint32_t> visited { start };
    while (! queue.empty())
    {
        const auto id = queue.front();
        queue.pop_front();
        if (targets.count (id) != 0)
            return true;
        for (const auto& c : links)
            if (c.sourceNodeId == id && visited.insert (c.destNodeId).second)
                queue.push_back (c.destNodeId);
    }
    return false;
}
}

bool SorvelNodeGraph::hasNode (uint32_t nodeId)                   { return nodeRegistry->hasNode (nodeId); }
bool SorvelNodeGraph::isInputNode (uint32_t nodeId)               { return nodeRegistry->nodeHasType (nodeId, "Input"); }
bool SorvelNodeGraph::isOutputNode (uint32_t nodeId)              { return nodeRegistry->nodeHasType (nodeId, "Output"); }

bool SorvelNodeGraph::hasNodeOfType (const juce::String& type)
{
    if (shuttingDown.load() || type.isEmpty())
        return false;
    try
    {
        return nodeRegistry->hasNodeOfType (type);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool SorvelNodeGraph::hasConnectionPathToOutput (uint32_t nodeId)
{
    std::set<uint32_t> outputs;
    std::vector<ConnectionManager::NodeConnection> links;
    {
        const juce::ScopedLock sl (nodeLock);
        for (const auto& [id, info] : nodeRegistry->copyNodeInfoMap())
            if (info.nodeType == "Output")
                outputs.insert (id);
        links = connectionManager->getConnections();
    }
    return queriesReaches (nodeId, links, outputs);
}

juce::Array<uint32_t> SorvelNodeGraph::findNodesWithoutPathToOutput (const juce::Array<uint32_t>& candidates)
{
    std::map<uint32_t, NodeInfo> infos;
    std::vector<ConnectionManager::NodeConnection> links;
    {
        const juce::ScopedLock sl (nodeLock);
        infos = nodeRegistry->copyNodeInfoMap();
        links = connectionManager->getConnections();
    }

    std::set<uint32_t> outputs;
    for (const auto& [id, info] : infos)
        if (queriesIsType (info.nodeType, "Output"))
            outputs.insert (id);

    juce::Array<uint32_t> cutOff;
    if (outputs.empty())
        return cutOff;

    std::set<uint32_t> ordered (candidates.begin(), candidates.end());
    for (auto id : ordered)
    {
        const auto it = infos.find (id);
        if (it == infos.end() || queriesIsType (it->second.nodeType, "Input") || queriesIsType (it->second.nodeType, "Output"))
            continue;

        // A node nothing feeds is idle rather than cut off.
        const bool fed = std::any_of (links.begin(), links.end(), [id] (const auto& c) { return c.destNodeId == id; });
        if (fed && ! queriesReaches (id, links, outputs))
            cutOff.add (id);
    }
    return cutOff;
}

uint32_t SorvelNodeGraph::getFirstDownstreamAudioNode (uint32_t nodeId)
{
    const juce::ScopedLock sl (nodeLock);
    for (const auto& c : connectionManager->getConnections())
        if (c.sourceNodeId == nodeId && nodeRegistry->getAudioNode (c.destNodeId) != nullptr)
            return c.destNodeId;
    return 0;
}

bool SorvelNodeGraph::hasPathToOutput (uint32_t nodeId, const std::vector<ConnectionManager::NodeConnection>& connections)
{
    if (nodeId == 0)
        return false;

    std::map<uint32_t, NodeInfo> infos;
    {
        const juce::ScopedLock sl (nodeLock);
        infos = nodeRegistry->copyNodeInfoMap();
    }
    if (infos.count (nodeId) == 0)
        return false;

    std::set<uint32_t> outputs;
    for (const auto& [id, info] : infos)
        if (info.nodeType == "Output")
            outputs.insert (id);
    return ! outputs.empty() && queriesReaches (nodeId, connections, outputs);
}

bool SorvelNodeGraph::isInputInTypeMap (uint32_t nodeId, const std::map<uint32_t, juce::String>& types)
{
    const auto it = types.find (nodeId);
    return it != types.end() && queriesIsType (it->second, "Input");
}

bool SorvelNodeGraph::isOutputInTypeMap (uint32_t nodeId, const std::map<uint32_t, juce::String>& types)
{
    const auto it = types.find (nodeId);
    return it != types.end() && queriesIsType (it->second, "Output");
}

bool SorvelNodeGraph::isEffectNode (const SorvelNodes::SorvelNode* node)
{
    return dynamic_cast<const SorvelNodes::SorvelAudioNode*> (node) != nullptr
        && dynamic_cast<const SorvelNodes::SorvelInputNode*> (node) == nullptr
        && dynamic_cast<const SorvelNodes::SorvelOutputNode*> (node) == nullptr;
}

int SorvelNodeGraph::bypassAllEffectNodes (bool shouldBypass)
{
    if (! sorvel::isFrameworkMessageThreadNow())
    {
        // Bypass is staged for the audio thread from the message thread only.
        sorvel::logLine (sorvel::LogLevelWarn, "SorvelNodeGraph", "bypassAllEffectNodes called off the message thread; nothing changed");
        return 0;
    }

    int changed = 0;
    try
    {
        for (auto id : nodeRegistry->getAllNodeIds())
        {
            auto* node = nodeRegistry->getAudioNode (id);
            if (isEffectNode (node))
            {
                node->setBypass (shouldBypass);
                ++changed;
            }
        }
    }
    catch (const std::exception& e)
    {
        sorvel::logLine (sorvel::LogLevelWarn, "SorvelNodeGraph", juce::String ("bypassAllEffectNodes failed: ") + e.what());
    }
    return changed;
}

//==============================================================================
bool SorvelNodeGraph::buildLightweightGraphFromCores()
{
    // The live unified graph builds its own cores; only graphs that feed
    // their input straight through (render clones) reuse the current ones.
    if (isUnifiedMode() && ! forceUnifiedInputPassthrough.load())
        return false;

    lightweightBuildCallCount.fetch_add (1);

    if (shuttingDown.load() || generationManager == nullptr || ! prepared)
        return false;

    // Generations are replaced only under the guard lock, so the current one
    // stays while its cores are copied.
    const juce::ScopedLock guard (rebuildGuardState->rebuildGuardLock);
    std::shared_ptr<GraphGeneration> built;
    std::unique_ptr<audioengine::graph::Node> root;
    {
        auto* current = generationManager->peekCurrentGeneration();
        if (current == nullptr || current->processingCores.empty())
            return false;

        const auto outputId = UnifiedGraphBuilder::resolveOutputNode (createGraphBuildSnapshot(), std::nullopt);
        auto handle = getOwnUnifiedGraphBuilder().buildFromGenerationCores (*current, outputId);
        if (handle.root == nullptr)
        {
            sorvel::logLine (sorvel::LogLevelWarn, "SorvelNodeGraph", "Lightweight graph build failed: " + handle.error);
            return false;
        }
        built = std::move (handle.generation);
        root = std::move (handle.root);
    }

    return installBuiltGraph (std::move (root), std::move (built)).succeeded();
}
