#pragma once

#include "audio_engine/graph/Node.h"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace audioengine::graph
{

/**
    A prepared playback graph: the root node that owns the tree, the nodes in
    processing order (every node after all of its direct inputs, each once)
    and the nodes sorted by their reported id (informational: ids need not be
    unique). An empty NodeGraph is also what single nodes are prepared against.
*/
struct NodeGraph
{
    std::unique_ptr<Node> rootNode;
    std::vector<Node*> orderedNodes;
    std::vector<std::pair<size_t, Node*>> sortedNodes;

    /** The format the graph was prepared for (0 for a graph nobody prepared). */
    double sampleRate = 0.0;
    int blockSize = 0;

    /** Diagnostics written by the processing thread: requests clamped to blockSize, nodes skipped as not ready. */
    std::atomic<uint64_t> numOversizedBlocks { 0 };
    std::atomic<uint64_t> numSkippedNodes { 0 };
};

} // namespace audioengine::graph
