#pragma once

#include "audio_engine/graph/NodeGraph.h"

#include <functional>
#include <memory>

namespace audioengine::graph::node_player_utils
{

using AllocateFn = std::function<buffer::ChannelArrayView<float> (buffer::Size)>;
using DeallocateFn = std::function<void (buffer::ChannelArrayView<float>&&)>;

/**
    Builds a prepared graph from a root node: runs the transform pass (for
    example a SummingNode inserting latency compensation), orders the nodes
    inputs-first, and initialises every node in that order.

    Never call it on the audio thread. previousGraph, the buffer callbacks and
    the two flags are accepted and ignored: nodes that need continuity keep it
    themselves. Exceptions thrown by a node's prepareToPlay reach the caller.
    Returns null for a null root.
*/
std::unique_ptr<NodeGraph> prepareToPlay (std::unique_ptr<Node> rootNode,
                                          NodeGraph* previousGraph,
                                          double sampleRate,
                                          int blockSize,
                                          AllocateFn allocateAudioBuffer = {},
                                          DeallocateFn deallocateAudioBuffer = {},
                                          bool enableNodeMemorySharing = false,
                                          bool preallocate = false);

/**
    Runs one block of a prepared graph: every node is prepared for the next
    block with the context's reference range, then processed in order for the
    context's frames (at most the prepared block size: larger requests are
    clamped and counted, never split). The root's audio is added into the first
    min(root, destination) channels of the destination and its MIDI appended:
    the caller clears the destination first.

    Audio thread: no allocation, no locks (MIDI beyond the reserved capacity
    excepted).
*/
void processGraph (NodeGraph& graph, Node::ProcessContext& destination);

} // namespace audioengine::graph::node_player_utils
