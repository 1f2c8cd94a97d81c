#include "audio_engine/graph/NodePlayerUtils.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace audioengine::graph::node_player_utils
{

namespace
{
    constexpr int maxTransformRounds = 8;

    /** Every node reachable from root through direct inputs and internal nodes. */
    std::vector<Node*> collectAllNodes (Node& root)
    {
        std::vector<Node*> result;
        std::unordered_set<Node*> visited;
        std::vector<Node*> stack { &root };

        while (! stack.empty())
        {
            auto* node = stack.back();
            stack.pop_back();

            if (node == nullptr || ! visited.insert (node).second)
                continue;

            result.push_back (node);

            for (auto* input : node->getDirectInputNodes())
                stack.push_back (input);

            for (auto* internal : node->getInternalNodes())
                stack.push_back (internal);
        }

        return result;
    }

    void runTransforms (Node& root)
    {
        for (int round = 0; round < maxTransformRounds; ++round)
        {
            bool changed = false;

            for (auto* node : collectAllNodes (root))
                changed = node->transform (root) || changed;

            if (! changed)
                return;
        }
    }

    /** Post-order over direct inputs; a back edge (a cycle) is dropped and logged. */
    std::vector<Node*> createPostOrder (Node& root)
    {
        enum class Mark { visiting, done };

        struct Frame
        {
            Node* node;
            std::vector<Node*> inputs;
            size_t next = 0;
        };

        std::vector<Node*> ordered;
        std::unordered_map<Node*, Mark> marks;
        std::vector<Frame> stack;

        marks[&root] = Mark::visiting;
        stack.push_back ({ &root, root.getDirectInputNodes() });

        while (! stack.empty())
        {
            auto& frame = stack.back();

            if (frame.next < frame.inputs.size())
            {
                auto* input = frame.inputs[frame.next++];

                if (input == nullptr)
                    continue;

                auto found = marks.find (input);

                if (found == marks.end())
                {
                    marks[input] = Mark::visiting;
                    auto inputs = input->getDirectInputNodes();
                    stack.push_back ({ input, std::move (inputs) });
                }
                else if (found->second == Mark::visiting)
                {
                    juce::Logger::writeToLog ("audioengine: a cycle in the playback graph was dropped");
                }

                continue;
            }

            marks[frame.node] = Mark::done;
            ordered.push_back (frame.node);
            stack.pop_back();
        }

        return ordered;
    }
}

std::unique_ptr<NodeGraph> prepareToPlay (std::unique_ptr<Node> rootNode,
                                          NodeGraph*,
                                          double sampleRate,
                                          int blockSize,
                                          AllocateFn,
                                          DeallocateFn,
                                          bool,
                                          bool)
{
    if (rootNode == nullptr)
        return {};

    auto graph = std::make_unique<NodeGraph>();
    graph->sampleRate = sampleRate;
    graph->blockSize = blockSize;

    runTransforms (*rootNode);
    graph->orderedNodes = createPostOrder (*rootNode);

    PlaybackInitialisationInfo info;
    info.sampleRate = sampleRate;
    info.blockSize = blockSize;
    info.nodeGraph = graph.get();

    for (auto* node : graph->orderedNodes)
        node->initialise (info);

    for (auto* node : graph->orderedNodes)
        graph->sortedNodes.emplace_back (node->getNodeProperties().nodeID, node);

    std::stable_sort (graph->sortedNodes.begin(), graph->sortedNodes.end(),
                      [] (const auto& a, const auto& b) { return a.first < b.first; });

    graph->rootNode = std::move (rootNode);
    return graph;
}

void processGraph (NodeGraph& graph, Node::ProcessContext& destination)
{
    juce::ScopedNoDenormals noDenormals;

    auto numSamples = destination.numSamples;
    auto range = destination.referenceSampleRange;

    if (graph.blockSize > 0 && numSamples > (buffer::FrameCount) graph.blockSize)
    {
        numSamples = (buffer::FrameCount) graph.blockSize;
        range = { range.getStart(), range.getStart() + (int64_t) numSamples };
        graph.numOversizedBlocks.fetch_add (1, std::memory_order_relaxed);
    }

    for (auto* node : graph.orderedNodes)
        node->prepareForNextBlock (range);

    for (auto* node : graph.orderedNodes)
    {
        if (! node->isReadyToProcess())
        {
            NodeAccess::skipBlock (*node, numSamples);
            graph.numSkippedNodes.fetch_add (1, std::memory_order_relaxed);
            continue;
        }

        node->process (numSamples, range);
    }

    if (graph.rootNode == nullptr)
        return;

    auto output = graph.rootNode->getProcessedOutput();
    buffer::add (destination.buffers.audio.getStart (numSamples), output.audio);
    destination.buffers.midi.mergeFrom (output.midi);
}

} // namespace audioengine::graph::node_player_utils
