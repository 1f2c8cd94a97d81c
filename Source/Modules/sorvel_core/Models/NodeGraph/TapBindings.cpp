#include "TapBindings.h"
#include "NodeRegistry.h"
#include "NodeTypeNames.h"
#include "TapCoreRegistry.h"
#include "UnifiedGraphBuildContext.h"

using sorvel::graph::TapFanoutNode;

namespace
{
    void tapBindingsSwitchAnalysis (SorvelNodes::SorvelTapProcessingCore& core, bool on)
    {
        if (core.analysisEnabled.exchange (on) && ! on)
            core.resetRequested.store (true);
    }
}

namespace TapBindingSteps
{
std::unordered_set<uint32_t> collectPrimaryOutputPathNodes (uint32_t outputNodeId, const std::vector<ConnectionManager::NodeConnection>& connections)
{
    std::unordered_set<uint32_t> path;
    if (outputNodeId == 0)
        return path;

    std::vector<uint32_t> stack { outputNodeId };
    path.insert (outputNodeId);
    while (! stack.empty())
    {
        const auto id = stack.back();
        stack.pop_back();
        for (auto& c : connections)
            if (c.destNodeId == id && path.insert (c.sourceNodeId).second)
                stack.push_back (c.sourceNodeId);
    }
    return path;
}

std::vector<TapDescriptor> collectTapDescriptors (const GraphBuildSnapshot& snapshot)
{
    std::vector<TapDescriptor> taps;
    for (auto& n : snapshot.nodes)
        if (NodeTypeUtils::isTapNodeAnyVariant (n.nodeType))
            taps.push_back ({ n.nodeId, n.nodeType, n.displayName });
    return taps;
}

TapSourceResolution resolveTapSources (const GraphBuildSnapshot& snapshot, const UnifiedSorvelChainAdapter& chain)
{
    TapSourceResolution resolution;
    for (auto& tap : collectTapDescriptors (snapshot))
    {
        auto& slots = resolution.taps[tap.nodeId];
        for (auto& c : snapshot.connections)
        {
            if (c.destNodeId != tap.nodeId || c.destChannel >= (uint32_t) TapFanoutNode::maxTapChannels)
                continue;

            // A source the chain did not build (off the route to the output) stays unresolved.
            if (auto* built = chain.getBuiltNode (c.sourceNodeId))
                slots[c.destChannel] = { built, (int) c.sourceChannel, true, false };
        }
    }
    return resolution;
}

TapBindings resolveTapBindings (NodeRegistry& registry, const GraphBuildSnapshot& snapshot,
                                const TapSourceResolution& resolution, audioengine::graph::Node* sourceNode)
{
    TapBindings bindings;
    bindings.boundTaps.reserve (resolution.taps.size());
    bindings.cores.reserve (resolution.taps.size());
    bindings.slots.reserve (resolution.taps.size());

    for (auto& [tapId, pending] : resolution.taps)
    {
        TapSourceResolution::Slots resolved {};
        bool any = false;
        for (size_t i = 0; i < pending.size(); ++i)
        {
            auto& slot = pending[i];
            auto* source = slot.readsInputSource ? sourceNode : slot.source;
            if (slot.resolved && source != nullptr)
            {
                resolved[i] = { source, slot.channel, true, false };
                any = true;
            }
        }

        if (any)
        {
            bindings.boundTaps.insert (tapId);
            bindings.slots.emplace (tapId, resolved);
        }

        juce::String type, name;
        for (auto& n : snapshot.nodes)
            if (n.nodeId == tapId)
            {
                type = n.nodeType;
                name = n.displayName;
                break;
            }

        if (auto core = getOrCreateTapCoreForNode (registry, tapId, type, name))
        {
            tapBindingsSwitchAnalysis (*core, any);
            bindings.cores.emplace (tapId, std::move (core));
        }
    }
    return bindings;
}

std::vector<TapFanoutNode::Branch> buildTapBranches (NodeRegistry& registry, const std::vector<TapDescriptor>& taps,
                                                     const TapBindings& bindings, const std::unordered_set<uint32_t>& primaryOutputPath)
{
    std::vector<TapFanoutNode::Branch> branches;
    for (auto& tap : taps)
    {
        // A tap on the route to the output is part of the chain itself.
        if (primaryOutputPath.count (tap.nodeId) != 0)
            continue;

        std::shared_ptr<SorvelNodes::SorvelTapProcessingCore> core;
        if (auto it = bindings.cores.find (tap.nodeId); it != bindings.cores.end())
            core = it->second;
        else
            core = getOrCreateTapCoreForNode (registry, tap.nodeId, tap.nodeType, tap.displayName);
        if (core == nullptr)
            continue;

        TapFanoutNode::Branch branch;
        branch.core = core;
        auto slots = bindings.slots.find (tap.nodeId);
        if (slots != bindings.slots.end() && bindings.boundTaps.count (tap.nodeId) != 0)
        {
            branch.slots = slots->second;
            branch.usesResolvedSources = true;
            for (int i = 0; i < TapFanoutNode::maxTapChannels; ++i)
                if (branch.slots[(size_t) i].resolved)
                {
                    branch.wholeBlock = true;
                    branch.channelCount = i + 1;
                }
        }
        else
        {
            // Kept on the fan-out node, fed silence, with its analysis off.
            tapBindingsSwitchAnalysis (*core, false);
        }
        branches.push_back (std::move (branch));
    }
    return branches;
}

std::shared_ptr<SorvelNodes::SorvelTapProcessingCore> getOrCreateTapCoreForNode (NodeRegistry& registry, uint32_t nodeId,
                                                                                const juce::String& nodeType, const juce::String& displayName)
{
    for (auto& candidate : { nodeType, displayName })
        if (candidate.isNotEmpty())
            if (auto core = TapCoreRegistry::getOrCreateForType (registry, candidate, nodeId))
                return core;
    return nullptr;
}
}
