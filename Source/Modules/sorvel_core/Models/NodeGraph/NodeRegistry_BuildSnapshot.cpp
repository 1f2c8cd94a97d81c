// The registry's build snapshot: the one copy of the graph a builder reads.

#include "NodeRegistry.h"

#include "NodeTypeNames.h"

#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelGateNode.h>

#include <algorithm>

NodeRegistry::GraphBuildSnapshot NodeRegistry::createGraphBuildSnapshot() const
{
    const juce::ScopedLock sl (nodeLock);

    std::vector<GraphBuildSnapshot::NodeEntry> entries;
    entries.reserve (nodeInfoMap.size());

    const auto inputCanonical = sorvel::canonicalNodeTypeName ("Input");

    for (auto& [nodeId, info] : nodeInfoMap)
    {
        GraphBuildSnapshot::NodeEntry entry;
        static_cast<NodeInfo&> (entry) = info;
        entry.coreTypeName = sorvel::canonicalNodeTypeName (info.nodeType);

        if (info.nodeType == "Input" || entry.coreTypeName == inputCanonical)
        {
            entry.coreTypeName = "InputSource";
            entry.isInputSource = true;
        }

        if (const auto found = unifiedNodeMap.find (nodeId); found != unifiedNodeMap.end() && found->second != nullptr)
        {
            auto* node = found->second.get();

            if (auto* audio = dynamic_cast<SorvelNodes::SorvelAudioNode*> (node))
            {
                entry.numInputChannels = audio->getNumInputChannels();
                entry.numOutputChannels = std::max (audio->getNumOutputChannels(), audio->getNodeProperties().numberOfChannels);
                entry.latencySamples = audio->getLatencySamples();
            }

            // A keyed gate's key source plays even when nothing else connects it.
            if (auto* gate = dynamic_cast<SorvelNodes::SorvelGateNode*> (node); gate != nullptr && gate->isSidechainEnabled())
                entry.sidechainNodeId = (uint32_t) std::max (0, gate->getSidechainNodeId());

            if (auto* provider = dynamic_cast<SorvelNodes::InputProvider*> (node))
            {
                entry.isInputProvider = true;
                entry.inputProviderNodeId = (uint32_t) std::max (0, provider->getInputNodeId());
            }
        }

        entries.push_back (std::move (entry));
    }

    auto links = connections.getConnections();
    links.shrink_to_fit();
    return GraphBuildSnapshot (std::move (entries), std::move (links), activeOutputNodeId);
}
