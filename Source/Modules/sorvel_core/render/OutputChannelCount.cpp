#include "OutputChannelCount.h"

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IRenderPipelineGraph.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

namespace sorvel
{

int resolveOutputChannelCount (const SorvelNodes::RenderSettings& settings, int graphChannels, int sourceChannels)
{
    using C = SorvelNodes::RenderSettings::ChannelCountOption;
    switch (settings.channelCount)
    {
        case C::Mono:         return 1;
        case C::Stereo:       return 2;
        case C::SameAsSource: return juce::jmax (1, sourceChannels);
        case C::GraphDefined: default: break;
    }
    return graphChannels > 0 ? graphChannels : juce::jmax (1, sourceChannels);
}

namespace
{
/** The channel count a splitter, mixer or plain panner hands on: its highest
    used outlet + 1 (0 when nothing leaves it). */
int outputChannelCountUsedOutlets (const std::vector<ConnectionManager::NodeConnection>& connections, uint32_t nodeId)
{
    int widest = 0;
    for (const auto& c : connections)
        if (c.sourceNodeId == nodeId)
            widest = juce::jmax (widest, (int) c.sourceChannel + 1);
    return widest;
}
} // namespace

int resolveEffectiveChannelCount (SorvelNodeGraph& graph, uint32_t outputNodeId, int fallbackChannels)
{
    const auto connections = graph.getConnections();

    std::vector<uint32_t> level;
    if (outputNodeId != 0)
        level.push_back (outputNodeId);
    else
    {
        if (const auto active = graph.getRenderOutputSettings().nodeId; active != 0)
            level.push_back (active);
        for (auto id : graph.getOutputNodeIds())
            if (std::find (level.begin(), level.end(), id) == level.end())
                level.push_back (id);
    }

    std::set<uint32_t> visited (level.begin(), level.end());
    int sourceChannels = 0, floorChannels = 0;
    std::optional<int> decided;

    // Each node is visited once, so the walk ends after at most every node
    // of the graph, cycles included.
    while (! level.empty() && ! decided.has_value())
    {
        std::vector<uint32_t> upstream;
        for (auto id : level)
        {
            const auto t = graph.getNodeRoutingInfo (id);
            std::optional<int> nodeDecision;

            if (t.isChannelConverter && t.converterOutputChannels > 0)
                nodeDecision = t.converterOutputChannels;
            else if (t.isSummingNode)
                nodeDecision = 2;
            else if (t.isPanner && t.pannerOutputChannels > 2)
                nodeDecision = t.pannerOutputChannels;
            else if (t.isBandSplitter || t.isChannelSplitter || t.isChannelMixer || t.isPanner)
            {
                nodeDecision = outputChannelCountUsedOutlets (connections, id);
                if (t.isChannelSplitter)
                    floorChannels = juce::jmax (floorChannels, t.minimumOutputChannels, t.coreMinimumOutputChannels);
            }
            else if (t.isOutputNode)
            {
            }
            else if (t.isInputNode)
            {
                if (t.inputChannels > 0)
                    sourceChannels = juce::jmax (sourceChannels, (int) t.inputChannels);
            }
            else if (t.isAudioNode)
            {
                if (t.coreHasFixedOutputChannels)
                    nodeDecision = t.coreOutputChannels;
                else
                    floorChannels = juce::jmax (floorChannels, t.minimumOutputChannels, t.coreMinimumOutputChannels);
            }

            if (nodeDecision.has_value() && *nodeDecision > 0)
                decided = juce::jmax (decided.value_or (0), *nodeDecision);

            for (const auto& c : connections)
                if (c.destNodeId == id && visited.insert (c.sourceNodeId).second)
                    upstream.push_back (c.sourceNodeId);
        }
        level = std::move (upstream);
    }

    if (decided.has_value())
        return juce::jmax (1, *decided);

    const int source = sourceChannels > 0 ? sourceChannels : fallbackChannels;
    return juce::jmax (1, source, floorChannels);
}

void applyOutputChannelCount (IRenderPipelineGraph& graph, int channels, uint32_t targetOutputNodeId)
{
    if (channels < 1)
        return;

    const uint32_t target = targetOutputNodeId != 0 ? targetOutputNodeId : graph.getRenderOutputSettings().nodeId;
    if (target == 0 || ! graph.setActiveOutputNode (target))
        return;

    if (auto* output = dynamic_cast<SorvelNodes::SorvelOutputNode*> (graph.getNode (target)))
        output->setChannelCount (channels);
}

} // namespace sorvel
