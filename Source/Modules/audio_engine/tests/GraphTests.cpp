#include "AllocationCounter.h"
#include "TestNodes.h"

namespace audioengine::tests
{

namespace
{
    /** Reports fixed inputs; records the order in which nodes process. */
    class RecordingNode : public graph::Node
    {
    public:
        RecordingNode (std::vector<graph::Node*> in, std::vector<graph::Node*>& orderLog)
            : inputs (std::move (in)), log (orderLog) {}

        graph::NodeProperties getNodeProperties() override { return { true, false, 1, 0, 7 }; }
        std::vector<graph::Node*> getDirectInputNodes() override { return inputs; }

        void process (ProcessContext& context) override
        {
            log.push_back (this);

            for (auto* input : inputs)
                buffer::add (context.buffers.audio, input->getProcessedOutput().audio);

            if (inputs.empty())
                juce::FloatVectorOperations::fill (context.buffers.audio.getChannel (0), 1.0f, (int) context.numSamples);
        }

        std::vector<graph::Node*> inputs;
        std::vector<std::unique_ptr<graph::Node>> owned;
        std::vector<graph::Node*>& log;
    };

    /** Writes only into channel 0, and only when told to. */
    class PartialWriterNode : public graph::Node
    {
    public:
        graph::NodeProperties getNodeProperties() override { return { true, false, 2, 0, 0 }; }

        void process (ProcessContext& context) override
        {
            if (shouldWrite)
                juce::FloatVectorOperations::fill (context.buffers.audio.getChannel (0), 0.25f, (int) context.numSamples);
        }

        bool shouldWrite = true;
    };

    /** Returns its input's output as its own, without copying. */
    class ForwardingNode : public graph::Node
    {
    public:
        explicit ForwardingNode (std::unique_ptr<graph::Node> in) : input (std::move (in)) {}

        graph::NodeProperties getNodeProperties() override { return input->getNodeProperties(); }
        std::vector<graph::Node*> getDirectInputNodes() override { return { input.get() }; }
        AudioAndMidiBuffer getProcessedOutput() override { return input->getProcessedOutput(); }
        void process (ProcessContext&) override {}

        std::unique_ptr<graph::Node> input;
    };

    /** Never ready: the player must skip it. */
    class NeverReadyNode : public ConstantNode
    {
    public:
        NeverReadyNode() : ConstantNode (1, 0.5f) {}
        bool isReadyToProcess() override { return false; }
    };

    int indexOf (const std::vector<graph::Node*>& list, graph::Node* node)
    {
        auto found = std::find (list.begin(), list.end(), node);
        return found == list.end() ? -1 : (int) std::distance (list.begin(), found);
    }
}

class GraphTests : public juce::UnitTest
{
public:
    GraphTests() : juce::UnitTest ("Playback graph", "audioengine") {}

    void runTest() override
    {
        beginTest ("Owning buffer keeps the overlap on resize and zeroes the rest");
        {
            buffer::ChannelArrayBuffer<float> b (2, 4);
            expect (b.getChannel (0)[3] == 0.0f);
            b.getChannel (1)[2] = 3.0f;
            b.resize (3, 8);
            expectEquals (b.getChannel (1)[2], 3.0f);
            expectEquals (b.getChannel (2)[7], 0.0f);
            expectEquals (b.getChannel (1)[6], 0.0f);
            b.resize (1, 0);
            expect (b.getAllocatedBytes() == 0);
            expect (b.getView().isEmpty());

            buffer::ChannelArrayBuffer<float> src (2, 10), dst (1, 4);
            src.getChannel (0)[3] = 9.0f;
            buffer::copy (dst.getView(), src.getView().getFrameRange (2, 10));
            expectEquals (dst.getChannel (0)[1], 9.0f);
        }

        beginTest ("Post-order visits shared inputs once, before every consumer");
        {
            std::vector<graph::Node*> log;
            auto shared = std::make_unique<RecordingNode> (std::vector<graph::Node*> {}, log);
            auto left = std::make_unique<RecordingNode> (std::vector<graph::Node*> { shared.get() }, log);
            auto right = std::make_unique<RecordingNode> (std::vector<graph::Node*> { shared.get(), left.get() }, log);
            auto unreachable = std::make_unique<RecordingNode> (std::vector<graph::Node*> {}, log);
            auto* s = shared.get(); auto* l = left.get(); auto* r = right.get(); auto* u = unreachable.get();

            auto root = std::make_unique<RecordingNode> (std::vector<graph::Node*> { l, r }, log);
            auto* rootPtr = root.get();
            root->owned.push_back (std::move (shared));
            root->owned.push_back (std::move (left));
            root->owned.push_back (std::move (right));
            root->owned.push_back (std::move (unreachable));

            auto graph = graph::node_player_utils::prepareToPlay (std::move (root), nullptr, 48000.0, 16);
            expect (graph != nullptr);
            expectEquals ((int) graph->orderedNodes.size(), 4);
            expect (indexOf (graph->orderedNodes, u) < 0, "an owned node no one reads is not processed");
            expect (indexOf (graph->orderedNodes, s) < indexOf (graph->orderedNodes, l));
            expect (indexOf (graph->orderedNodes, l) < indexOf (graph->orderedNodes, r));
            expect (graph->orderedNodes.back() == rootPtr);
            expectEquals ((int) graph->sortedNodes.size(), 4);

            buffer::ChannelArrayBuffer<float> out (1, 16);
            MidiMessageArray midi;
            graph::Node::ProcessContext context { 16, { 0, 16 }, { out.getView(), midi } };
            graph::node_player_utils::processGraph (*graph, context);
            expectEquals ((int) log.size(), 4, "every reachable node processes exactly once per block");
            // shared = 1, left = 1, right = 2, root = 3
            expectEquals (out.getChannel (0)[15], 3.0f);
        }

        beginTest ("The block call clears what the node does not write");
        {
            PartialWriterNode node;
            graph::NodeGraph empty;
            graph::PlaybackInitialisationInfo info;
            info.sampleRate = 48000.0;
            info.blockSize = 32;
            info.nodeGraph = &empty;
            node.initialise (info);

            node.Node::process (32, { 0, 32 });
            auto first = node.getProcessedOutput().audio;
            expectEquals ((int) first.getNumFrames(), 32);
            expectEquals (first.getChannel (0)[31], 0.25f);
            expectEquals (first.getChannel (1)[31], 0.0f);
            first.getChannel (1)[5] = 7.0f;

            node.shouldWrite = false;
            node.prepareForNextBlock ({ 32, 48 });
            expect (! node.hasProcessed());
            node.Node::process (16, { 32, 48 });
            expect (node.hasProcessed());
            auto second = node.getProcessedOutput().audio;
            expectEquals ((int) second.getNumFrames(), 16);
            expectEquals (second.getChannel (0)[0], 0.0f);
            expectEquals (second.getChannel (1)[5], 0.0f);

            node.Node::process (1000, { 48, 1048 });
            expectEquals ((int) node.getProcessedOutput().audio.getNumFrames(), 32, "clamped to the block size");
        }

        beginTest ("A forwarding node's output is its source's output");
        {
            auto forward = std::make_unique<ForwardingNode> (std::make_unique<ConstantNode> (2, 0.75f));
            auto* source = forward->input.get();
            auto graph = graph::node_player_utils::prepareToPlay (std::move (forward), nullptr, 44100.0, 8);

            buffer::ChannelArrayBuffer<float> out (2, 8);
            MidiMessageArray midi;
            graph::Node::ProcessContext context { 8, { 0, 8 }, { out.getView(), midi } };
            graph::node_player_utils::processGraph (*graph, context);

            expect (graph->rootNode->getProcessedOutput().audio.getChannel (0) == source->getProcessedOutput().audio.getChannel (0));
            expectEquals (out.getChannel (1)[7], 0.75f);
        }

        beginTest ("processGraph adds into the destination, within the prepared block");
        {
            auto graph = graph::node_player_utils::prepareToPlay (std::make_unique<ConstantNode> (1, 0.5f),
                                                                   nullptr, 48000.0, 64);
            buffer::ChannelArrayBuffer<float> out (3, 128);

            for (buffer::ChannelCount c = 0; c < 3; ++c)
                juce::FloatVectorOperations::fill (out.getChannel (c), 1.0f, 128);

            MidiMessageArray midi;
            graph::Node::ProcessContext context { 128, { 0, 128 }, { out.getView(), midi } };
            graph::node_player_utils::processGraph (*graph, context);

            expectEquals (out.getChannel (0)[0], 1.5f, "root audio is added to what was there");
            expectEquals (out.getChannel (0)[63], 1.5f);
            expectEquals (out.getChannel (0)[64], 1.0f, "frames beyond the prepared block stay untouched");
            expectEquals (out.getChannel (1)[0], 1.0f, "channels beyond the root's stay untouched");
            expectEquals ((int) graph->numOversizedBlocks.load(), 1);
        }

        beginTest ("A node that is not ready is skipped with a silent output, and so are its consumers");
        {
            std::vector<std::unique_ptr<graph::Node>> inputs;
            inputs.push_back (std::make_unique<ConstantNode> (1, 0.5f));
            inputs.push_back (std::make_unique<NeverReadyNode>());
            auto* neverReady = inputs.back().get();
            auto graph = graph::node_player_utils::prepareToPlay (std::make_unique<graph::SummingNode> (std::move (inputs)),
                                                                   nullptr, 48000.0, 64);
            buffer::ChannelArrayBuffer<float> out (1, 64);
            MidiMessageArray midi;
            graph::Node::ProcessContext context { 64, { 0, 64 }, { out.getView(), midi } };
            graph::node_player_utils::processGraph (*graph, context);

            expect (! neverReady->hasProcessed());
            expectEquals (neverReady->getProcessedOutput().audio.getChannel (0)[0], 0.0f);
            expect (! graph->rootNode->hasProcessed());
            expectEquals (out.getChannel (0)[10], 0.0f);
            expectEquals ((int) graph->numSkippedNodes.load(), 2);
        }

        beginTest ("Summing aligns a path with 64 samples of latency with a direct path");
        {
            constexpr double rate = 48000.0;
            auto source = std::make_unique<SineSourceNode> (2, 997.0, rate);
            auto* src = source.get();
            auto delayed = std::make_unique<GainNode> (*src, 1.0f, 64);

            std::vector<std::unique_ptr<graph::Node>> inputs;
            inputs.push_back (std::move (source));
            auto* direct = inputs.back().get();
            auto sum = std::make_unique<graph::SummingNode> (std::vector<graph::Node*> { direct, delayed.get() });

            // The summing node references both; a holder owns them.
            struct Holder : graph::Node
            {
                std::vector<std::unique_ptr<graph::Node>> nodes;
                graph::Node* sum = nullptr;
                graph::NodeProperties getNodeProperties() override { return sum->getNodeProperties(); }
                std::vector<graph::Node*> getDirectInputNodes() override { return { sum }; }
                AudioAndMidiBuffer getProcessedOutput() override { return sum->getProcessedOutput(); }
                void process (ProcessContext&) override {}
            };

            auto holder = std::make_unique<Holder>();
            holder->sum = sum.get();
            auto* sumPtr = sum.get();
            holder->nodes.push_back (std::move (inputs.back()));
            holder->nodes.push_back (std::move (delayed));
            holder->nodes.push_back (std::move (sum));

            expectEquals (sumPtr->getNodeProperties().latencyNumSamples, 64);
            expectEquals ((int) sumPtr->getDirectInputNodes().size(), 2);

            auto graph = graph::node_player_utils::prepareToPlay (std::move (holder), nullptr, rate, 256);
            auto inputsAfter = sumPtr->getDirectInputNodes();
            expect (dynamic_cast<graph::LatencyNode*> (inputsAfter[0]) != nullptr, "the direct path got a latency node");
            expect (dynamic_cast<graph::LatencyNode*> (inputsAfter[1]) == nullptr);

            auto out = renderGraph (*graph, 2, 4096, 256);
            double maxError = 0.0;

            for (int i = 0; i < 4096; ++i)
            {
                const float expected = i < 64 ? 0.0f : 2.0f * SineSourceNode::valueAt (997.0, rate, i - 64);
                maxError = std::max (maxError, (double) std::abs (out.getChannel (0)[i] - expected));
                maxError = std::max (maxError, (double) std::abs (out.getChannel (1)[i] - 0.5f * expected));
            }

            expectLessThan (maxError, 1.0e-6);
        }

        beginTest ("Double-precision summing keeps what float summing loses");
        {
            for (bool useDouble : { false, true })
            {
                std::vector<std::unique_ptr<graph::Node>> inputs;
                inputs.push_back (std::make_unique<ConstantNode> (1, 16777216.0f));
                inputs.push_back (std::make_unique<ConstantNode> (1, 1.0f));
                inputs.push_back (std::make_unique<ConstantNode> (1, -16777216.0f));
                auto sum = std::make_unique<graph::SummingNode> (std::move (inputs));
                sum->setDoubleProcessingPrecision (useDouble);
                auto graph = graph::node_player_utils::prepareToPlay (std::move (sum), nullptr, 48000.0, 4);
                auto out = renderGraph (*graph, 1, 4, 4);
                expectEquals (out.getChannel (0)[0], useDouble ? 1.0f : 0.0f);
            }
        }

        beginTest ("An empty summing node is silent");
        {
            // As the root it processes every block and adds nothing to what
            // the destination already holds, audio or MIDI.
            auto graph = graph::node_player_utils::prepareToPlay (std::make_unique<graph::SummingNode>(), nullptr, 48000.0, 64);
            auto* empty = graph->rootNode.get();
            expectEquals (empty->getNodeProperties().numberOfChannels, 0);
            expect (empty->getDirectInputNodes().empty());

            buffer::ChannelArrayBuffer<float> out (2, 64);
            for (buffer::ChannelCount c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (out.getChannel (c), 0.25f, 64);

            MidiMessageArray midi;
            int blocksProcessed = 0;

            for (int block = 0; block < 3; ++block)
            {
                graph::Node::ProcessContext context { 64, { block * 64, block * 64 + 64 }, { out.getView(), midi } };
                graph::node_player_utils::processGraph (*graph, context);
                blocksProcessed += empty->hasProcessed() ? 1 : 0;
            }

            expectEquals (blocksProcessed, 3);
            expect (midi.isEmpty());
            int changed = 0;
            for (buffer::ChannelCount c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                    changed += out.getChannel (c)[i] != 0.25f ? 1 : 0;
            expectEquals (changed, 0, "samples the empty node changed");

            // Beside a real input, summed in float and in double: the sum is
            // that input alone.
            for (bool useDouble : { false, true })
            {
                std::vector<std::unique_ptr<graph::Node>> inputs;
                inputs.push_back (std::make_unique<graph::SummingNode>());
                inputs.push_back (std::make_unique<ConstantNode> (2, 0.5f));
                auto* emptyInput = inputs.front().get();
                auto sum = std::make_unique<graph::SummingNode> (std::move (inputs));
                sum->setDoubleProcessingPrecision (useDouble);
                auto mixed = graph::node_player_utils::prepareToPlay (std::move (sum), nullptr, 48000.0, 64);
                auto result = renderGraph (*mixed, 2, 256, 64);

                expect (emptyInput->hasProcessed());
                float worst = 0.0f;
                for (buffer::ChannelCount c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        worst = std::max (worst, std::abs (result.getChannel (c)[i] - 0.5f));
                expectEquals (worst, 0.0f, useDouble ? "double summing" : "float summing");
            }
        }

        beginTest ("A 10 s stereo sine renders identically with block sizes 1, 64, 512 and 4096");
        {
            constexpr double rate = 48000.0;
            constexpr int total = 480000;
            buffer::ChannelArrayBuffer<float> reference;

            for (int blockSize : { 4096, 512, 64, 1 })
            {
                auto source = std::make_unique<SineSourceNode> (2, 440.0, rate);
                auto gain = std::make_unique<GainNode> (*source, 0.5f);

                struct Chain : GainNode
                {
                    Chain (std::unique_ptr<graph::Node> s, graph::Node& in) : GainNode (in, 0.5f), src (std::move (s)) {}
                    std::unique_ptr<graph::Node> src;
                };

                auto* srcPtr = source.get();
                auto chain = std::make_unique<Chain> (std::move (source), *srcPtr);
                auto graph = graph::node_player_utils::prepareToPlay (std::move (chain), nullptr, rate, blockSize);
                auto out = renderGraph (*graph, 2, total, blockSize);

                if (reference.getNumFrames() == 0)
                {
                    reference = out;
                    expectWithinAbsoluteError (reference.getChannel (0)[12345],
                                               0.5f * SineSourceNode::valueAt (440.0, rate, 12345), 1.0e-7f);
                    continue;
                }

                bool identical = true;

                for (buffer::ChannelCount c = 0; c < 2 && identical; ++c)
                    identical = std::memcmp (reference.getChannel (c), out.getChannel (c), sizeof (float) * total) == 0;

                expect (identical, "block size " + juce::String (blockSize) + " differs from block size 4096");
            }
        }

        beginTest ("processGraph and an empty MIDI array do not allocate");
        {
            std::vector<std::unique_ptr<graph::Node>> inputs;
            inputs.push_back (std::make_unique<SineSourceNode> (2, 220.0, 48000.0));
            inputs.push_back (std::make_unique<SineSourceNode> (2, 330.0, 48000.0, 32));
            auto sum = std::make_unique<graph::SummingNode> (std::move (inputs));
            sum->setDoubleProcessingPrecision (true);
            auto graph = graph::node_player_utils::prepareToPlay (std::move (sum), nullptr, 48000.0, 512);

            buffer::ChannelArrayBuffer<float> out (2, 512);
            MidiMessageArray midi;
            midi.reserve (16);

            int64_t count = 0;
            {
                ScopedAllocationCount counter (*this);

                for (int block = 0; block < 20; ++block)
                {
                    out.clear();
                    graph::Node::ProcessContext context { 512, { block * 512, (block + 1) * 512 }, { out.getView(), midi } };
                    graph::node_player_utils::processGraph (*graph, context);
                    MidiMessageArray fresh;
                    juce::ignoreUnused (fresh);
                }

                count = counter.getCount();
            }

            expectEquals ((int) count, 0);

            {
                ScopedAllocationCount counter (*this);
                // Direct operator calls: the optimiser may drop a new/delete
                // expression pair, but not these.
                auto* block = ::operator new (64);
                ::operator delete (block);
                const auto seen = counter.getCount();
                expectEquals ((int) seen, 2, "the counter itself sees a new and its delete");
            }
        }

        beginTest ("Play head: contiguous blocks do not jump; a seek does");
        {
            graph::PlayHead playHead;
            graph::PlayHeadState state (playHead);
            expect (! playHead.isPlaying());
            expectEquals ((int) playHead.getPosition(), 0);

            playHead.play();
            state.update ({ 0, 512 });
            expect (state.didPlaybackStart());
            expect (state.getTimelineSampleRange() == juce::Range<int64_t> (0, 512));

            playHead.setPosition (512);
            state.update ({ 512, 1024 });
            expect (! state.didPlayheadJump());
            expect (state.isContiguousWithPreviousBlock());

            playHead.setPosition (48000);
            state.update ({ 1024, 1536 });
            expect (state.didPlayheadJump());
            expect (! state.isContiguousWithPreviousBlock());
            expect (state.getTimelineSampleRange() == juce::Range<int64_t> (48000, 48512));

            state.update ({ 1536, 2048 });
            expect (state.isContiguousWithPreviousBlock());
            expectEquals ((int) playHead.getPosition(), 49024);

            playHead.stop();
            state.update ({ 2048, 2560 });
            expect (state.didPlaybackStop());
            expect (state.getTimelineSampleRange().isEmpty());
            expectEquals ((int) playHead.getPosition(), 49024);
        }
    }
};

static GraphTests graphTests;

} // namespace audioengine::tests
