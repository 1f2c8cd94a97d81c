#pragma once

#include "ConnectionManager.h"
#include "GraphBuildSnapshot.h"
#include "TapFanoutNode.h"

#include <unordered_map>
#include <unordered_set>

class NodeRegistry;
class UnifiedSorvelChainAdapter;

/** Which built engine node and channel feed each tap channel, per tap node id. */
struct TapSourceResolution
{
    using Slots = std::array<sorvel::graph::TapFanoutNode::SourceSlot, sorvel::graph::TapFanoutNode::maxTapChannels>;
    std::unordered_map<uint32_t, Slots> taps;
};

/** What one build decided for its taps: which are bound, their cores and their resolved slots. */
struct TapBindings
{
    std::unordered_set<uint32_t> boundTaps;
    std::unordered_map<uint32_t, std::shared_ptr<SorvelNodes::SorvelTapProcessingCore>> cores;
    std::unordered_map<uint32_t, TapSourceResolution::Slots> slots;
};

/** A tap of the snapshot: its id and the two texts its core is looked up by. */
struct TapDescriptor
{
    uint32_t nodeId = 0;
    juce::String nodeType, displayName;
};

/**
    The steps by which a unified build attaches the graph's analysis taps to
    the fan-out node: find the taps, resolve each tap channel to the built
    engine node that feeds it, switch each core's analysis on (bound) or off
    (unbound, with a reset), and make one branch record per tap. Build thread
    only; the cores' switches are atomics the audio thread reads.
*/
namespace TapBindingSteps
{
/** The output node and everything upstream of it (empty for id 0). */
std::unordered_set<uint32_t> collectPrimaryOutputPathNodes (uint32_t outputNodeId, const std::vector<ConnectionManager::NodeConnection>& connections);

/** The taps of the snapshot, in snapshot order. */
std::vector<TapDescriptor> collectTapDescriptors (const GraphBuildSnapshot& snapshot);

/** Each tap's incoming connections resolved to the chain's built nodes (slot = destination channel, below 16). */
TapSourceResolution resolveTapSources (const GraphBuildSnapshot& snapshot, const UnifiedSorvelChainAdapter& chain);

/** Binds the taps: resolved slots, cores and their analysis switches. A slot that reads the input source takes sourceNode. */
TapBindings resolveTapBindings (NodeRegistry& registry, const GraphBuildSnapshot& snapshot,
                                const TapSourceResolution& resolution, audioengine::graph::Node* sourceNode);

/** One branch record per tap off the primary output path that has a core. */
std::vector<sorvel::graph::TapFanoutNode::Branch> buildTapBranches (NodeRegistry& registry, const std::vector<TapDescriptor>& taps,
                                                                    const TapBindings& bindings,
                                                                    const std::unordered_set<uint32_t>& primaryOutputPath);

/** The tap's shared core by its type or display name (exact or canonical); null for a node of no tap kind. */
std::shared_ptr<SorvelNodes::SorvelTapProcessingCore> getOrCreateTapCoreForNode (NodeRegistry& registry, uint32_t nodeId,
                                                                                const juce::String& nodeType, const juce::String& displayName);
}
