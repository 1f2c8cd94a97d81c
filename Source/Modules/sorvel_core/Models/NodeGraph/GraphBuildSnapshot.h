#pragma once

#include <sorvel_core/Models/NodeGraph/ConnectionManager.h>
#include <sorvel_core/Models/NodeGraph/NodeInfo.h>

#include <vector>

/**
    Everything a build of the playback graph needs, copied out of the node
    graph in one pass under its node lock: every known node (placeholders and
    visual nodes included, ascending id) with the figures read from its live
    object, the connections in stored order and the active output node.

    A value: once made it never changes and never refers back to the graph,
    so builders read it on any thread without locks.
*/
struct GraphBuildSnapshot
{
    /** One node: its record plus what the live node reported (0 / false without one). */
    struct NodeEntry : public NodeInfo
    {
        juce::String coreTypeName;        ///< canonical type, "InputSource" for the input node
        int32_t numInputChannels = 0;
        int32_t numOutputChannels = 0;    ///< raised to the engine node's channel count when larger
        int32_t latencySamples = 0;
        uint32_t inputProviderNodeId = 0;
        uint32_t sidechainNodeId = 0;
        bool isInputProvider = false;
        bool isInputSource = false;
    };

    GraphBuildSnapshot() = default;
    GraphBuildSnapshot (std::vector<NodeEntry>&& n, std::vector<ConnectionManager::NodeConnection>&& c, uint32_t activeOutput)
        : nodes (std::move (n)), connections (std::move (c)), activeOutputNodeId (activeOutput) {}

    std::vector<NodeEntry> nodes;
    std::vector<ConnectionManager::NodeConnection> connections;
    uint32_t activeOutputNodeId = 0;   ///< 0: none
};
