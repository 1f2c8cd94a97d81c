// The insert-mode source: how many channels it carries, what one publish
// hands to the next block, and that the publisher and the player never see
// each other's half-written block; and the builder's ownership of it: one
// fresh source per insert-mode build, owned by the graph that build returned.

#include "TestHelpers/SorvelUnitTest.h"
#include "unit/graph/UnifiedBuildTestSupport.h"

#include <sorvel_core/Models/NodeGraph/BufferSourceNode.h>
#include <sorvel_core/Models/NodeGraph/UnifiedGraphBuilder.h>
#include "TestHelpers/TestableSorvelNodeGraph.h"
#include <sorvel_core/utils/NullUndoHost.h>

#include <atomic>
#include <thread>

namespace sorvel::tests::buffer_source_ownership
{
using sorvel::engine_bridge::internal::BufferSourceNode;
using unified::PreparedRender;

namespace
{
    juce::AudioBuffer<float> bufferSourceFilled (std::initializer_list<float> channelValues, int frames)
    {
        juce::AudioBuffer<float> b ((int) channelValues.size(), frames);
        int c = 0;
        for (auto v : channelValues)
            juce::FloatVectorOperations::fill (b.getWritePointer (c++), v, frames);
        return b;
    }

    /** True when every frame of every channel of the block holds `value`. */
    bool bufferSourceBlockIs (const audioengine::buffer::ChannelArrayBuffer<float>& out, uint32_t channel, float value)
    {
        auto view = out.getView();
        for (uint32_t i = 0; i < view.getNumFrames(); ++i)
            if (view.getChannel (channel)[i] != value)
                return false;
        return true;
    }
}

class BufferSourceOwnershipTests : public SorvelUnitTest
{
public:
    BufferSourceOwnershipTests() : SorvelUnitTest ("BufferSource Ownership", "Concurrency") {}

    void runTest() override
    {
        beginTest ("BufferSourceNode clamps wide channel requests to supported maximum");
        {
            expectEquals (BufferSourceNode::maxSupportedChannels, 16, "BufferSourceNode supported-channel cap must stay pinned");

            struct Case { int requested; uint64_t id; int expected; const char* message; };
            for (auto c : { Case { 24, 0xB50001, 16, "24-channel requests must clamp to the 16-channel cap" },
                            Case { 0, 0xB50002, 2, "Zero-channel requests must fall back to DEFAULT_CHANNELS" },
                            Case { -3, 0xB50004, 2, "Negative requests must fall back to DEFAULT_CHANNELS" },
                            Case { 16, 0xB50003, 16, "Requests at the supported cap must remain unchanged" } })
            {
                BufferSourceNode node (c.requested, c.id);
                auto props = node.getNodeProperties();
                expectEquals (props.numberOfChannels, c.expected, c.message);
                expectEquals ((uint64_t) props.nodeID, c.id);
                expectEquals (props.latencyNumSamples, 0);
                expect (props.hasAudio && ! props.hasMidi);
            }
        }

        beginTest ("One publish reaches the next block: extra channels dropped, missing ones silent, bad frame counts silent");
        {
            constexpr int block = 64;
            struct Case
            {
                const char* name;
                int nodeChannels;
                std::vector<float> published;   // one value per published channel; empty = no buffer
                int frames;
                std::vector<float> expected;    // one value per output channel
            };

            const Case cases[] = {
                { "three into two keeps 0 and 1", 2, { 0.1f, 0.2f, 0.3f }, block, { 0.1f, 0.2f } },
                { "one into two leaves 1 silent",  2, { 0.4f },             block, { 0.4f, 0.0f } },
                { "zero frames is silent",        2, { 0.5f, 0.5f },        0,     { 0.0f, 0.0f } },
                { "9000 frames is silent",        2, { 0.5f, 0.5f },        9000,  { 0.0f, 0.0f } },
                { "no buffer is silent",          2, {},                    block, { 0.0f, 0.0f } },
                { "sixteen channels all carried", 16, std::vector<float> (16, 0.25f), block, std::vector<float> (16, 0.25f) },
            };

            for (const auto& c : cases)
            {
                auto node = std::make_unique<BufferSourceNode> (c.nodeChannels, 0xB5);
                auto* source = node.get();
                PreparedRender render (std::move (node), c.nodeChannels, 48000.0, block);

                // A block already played must not linger when the bad publish follows.
                auto warm = bufferSourceFilled ({ 0.9f, 0.9f }, block);
                source->publish (&warm, block, 48000.0);
                render.render();

                juce::AudioBuffer<float> published ((int) c.published.size(), juce::jmax (block, c.frames));
                for (int ch = 0; ch < (int) c.published.size(); ++ch)
                    juce::FloatVectorOperations::fill (published.getWritePointer (ch), c.published[(size_t) ch], published.getNumSamples());
                source->publish (c.published.empty() ? nullptr : &published, c.frames, 48000.0);

                auto& out = render.render();
                for (uint32_t ch = 0; ch < (uint32_t) c.expected.size(); ++ch)
                    expect (bufferSourceBlockIs (out, ch, c.expected[ch]), juce::String (c.name) + ": channel " + juce::String (ch));
            }
        }

        beginTest ("Without any publish the node plays silence, and its counters say nothing was delivered");
        {
            auto node = std::make_unique<BufferSourceNode> (2, 0xB6);
            auto* source = node.get();
            PreparedRender render (std::move (node), 2, 48000.0, 128);
            auto& out = render.render (3);
            expect (bufferSourceBlockIs (out, 0, 0.0f) && bufferSourceBlockIs (out, 1, 0.0f));
            expectEquals (source->getConsumeCount(), (int64_t) 3);
            expectEquals (source->getConsumedWithDataCount(), (int64_t) 0);
        }

        beginTest ("A frame count longer than the published buffer takes only the buffer's frames");
        {
            auto node = std::make_unique<BufferSourceNode> (2, 0xBA);
            auto* source = node.get();
            PreparedRender render (std::move (node), 2, 48000.0, 64);
            auto shortBlock = bufferSourceFilled ({ 0.3f, 0.3f }, 16);
            source->publish (&shortBlock, 64, 48000.0);
            auto view = render.render().getView();
            for (uint32_t i = 0; i < 64; ++i)
                expectEquals (view.getChannel (1)[i], i < 16 ? 0.3f : 0.0f, "frame " + juce::String ((int) i));
        }

        beginTest ("The node's output MIDI is always empty");
        {
            BufferSourceNode node (2, 0xB9);
            audioengine::graph::PlaybackInitialisationInfo info;
            info.sampleRate = 48000.0;
            info.blockSize = 32;
            node.prepareToPlay (info);
            auto played = bufferSourceFilled ({ 0.5f, 0.5f }, 32);
            node.publish (&played, 32, 48000.0);

            audioengine::buffer::ChannelArrayBuffer<float> out (2u, 32u);
            audioengine::MidiMessageArray midi;
            midi.addMidiMessage (juce::MidiMessage::noteOn (1, 60, 1.0f), 0.0);
            audioengine::graph::Node::ProcessContext context { 32u, { 0, 32 }, { out.getView(), midi } };
            node.process (context);
            expect (midi.isEmpty(), "a stale MIDI event passed through the buffer source");
            expectEquals (out.getView().getChannel (1)[31], 0.5f);
        }

        beginTest ("A publisher thread and the player never see a half-written block");
        {
            constexpr int block = 256, publications = 20000;
            auto node = std::make_unique<BufferSourceNode> (2, 0xB7);
            auto* source = node.get();
            PreparedRender render (std::move (node), 2, 48000.0, block);

            std::atomic<bool> publisherDone { false };
            std::thread publisher ([&]
            {
                juce::AudioBuffer<float> b (2, block);
                for (int s = 1; s <= publications; ++s)
                {
                    b.clear();
                    juce::FloatVectorOperations::fill (b.getWritePointer (0), (float) s, block);
                    juce::FloatVectorOperations::fill (b.getWritePointer (1), (float) s, block);
                    source->publish (&b, block, 48000.0);
                }
                publisherDone.store (true);
            });

            int torn = 0, withData = 0;
            auto checkBlock = [&]
            {
                auto& out = render.render();
                const float first = out.getView().getChannel (0)[0];
                if (first != 0.0f)
                    ++withData;
                if (! bufferSourceBlockIs (out, 0, first) || ! bufferSourceBlockIs (out, 1, first))
                    ++torn;
            };

            while (! publisherDone.load())
                checkBlock();
            publisher.join();

            // Once the publisher is quiet, one more publication is exactly what plays next.
            auto last = bufferSourceFilled ({ (float) publications + 1.0f, (float) publications + 1.0f }, block);
            source->publish (&last, block, 48000.0);
            checkBlock();

            expectEquals (torn, 0, "a block mixed samples of two publications");
            expect (withData > 0, "the player never received a published block");
            expectEquals (render.output.getView().getChannel (0)[0], (float) publications + 1.0f, "the newest publication must be the one played next");
        }

        beginTest ("Each graph build creates a new BufferSourceNode");
        {
            auto graph = makeInputToOutputGraph();
            auto builder = makeInsertModeBuilder (*graph);
            auto first = builder->buildUnifiedGraph (std::nullopt, nullptr, true).root;
            expect (first != nullptr, "First graph build must succeed");
            auto* firstSource = builder->getActiveBufferSource();
            expect (firstSource != nullptr, "First build must set the active buffer source");
            auto second = builder->buildUnifiedGraph (std::nullopt, nullptr, true).root;
            expect (second != nullptr, "Second graph build must succeed");
            expect (builder->getActiveBufferSource() != nullptr, "Second build must set the active buffer source");
            expect (builder->getActiveBufferSource() != firstSource, "Each graph build must create a distinct BufferSourceNode instance");
        }

        beginTest ("setInsertModeBuffer routes data to the active BufferSourceNode, also after the earlier graph is gone");
        {
            auto graph = makeInputToOutputGraph();
            auto builder = makeInsertModeBuilder (*graph);
            auto half = bufferSourceFilled ({ 0.5f, 0.5f }, 256);

            // Publishing before any build is harmless.
            builder->setInsertModeBuffer (&half, 256, 48000.0);

            auto first = builder->buildUnifiedGraph (std::nullopt, nullptr, true).root;
            expect (first != nullptr, "Graph must build");
            first.reset();
            auto second = builder->buildUnifiedGraph (std::nullopt, nullptr, true).root;
            expect (second != nullptr, "Rebuild after destroy must succeed");

            PreparedRender render (std::move (second), 2, 48000.0, 256);
            builder->setInsertModeBuffer (&half, 256, 48000.0);
            render.render();
            expect (bufferSourceBlockIs (render.output, 0, 0.5f) && bufferSourceBlockIs (render.output, 1, 0.5f),
                    "the published block plays through the newest graph");
        }

        beginTest ("A destroyed graph's source is forgotten by its builder, and a builder that ends first is never touched");
        {
            auto graph = makeInputToOutputGraph();
            auto builder = makeInsertModeBuilder (*graph);
            auto half = bufferSourceFilled ({ 0.5f, 0.5f }, 256);

            auto root = builder->buildUnifiedGraph (std::nullopt, nullptr, true).root;
            expect (root != nullptr && builder->getActiveBufferSource() != nullptr, "the insert-mode build must set its source");
            root.reset();
            expect (builder->getActiveBufferSource() == nullptr, "the builder still points at the source of a destroyed graph");
            builder->setInsertModeBuffer (&half, 256, 48000.0); // a render ending after its graph: publishes nowhere

            auto kept = builder->buildUnifiedGraph (std::nullopt, nullptr, true).root;
            expect (kept != nullptr, "Graph must build");
            builder.reset();
            kept.reset(); // the source clears a registration its builder no longer holds
        }

        beginTest ("Insert-mode BufferSourceNode clamps the widest graph channel request to 16");
        {
            auto graph = std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
            const auto input = graph->addNode ("Input", {});
            const auto converter = graph->addNode ("ChannelConverter", "Wide Converter", {});
            const auto output = graph->addNode ("Output", {});
            graph->connectNodes (input, 0, converter, 0);
            graph->connectNodes (converter, 0, output, 0);
            expect (graph->setNodeParameter (converter, "outputChannels", 24.0f), "ChannelConverter outputChannels parameter must exist");

            auto builder = makeInsertModeBuilder (*graph);
            auto root = builder->buildUnifiedGraph (std::nullopt, nullptr, true).root;
            expect (root != nullptr, "Wide insert-mode graph must build");
            expect (builder->getActiveBufferSource() != nullptr, "Wide insert-mode build must create an active buffer source");
            if (auto* source = builder->getActiveBufferSource())
                expectEquals (source->getNumChannels(), 16, "Graph-builder-created BufferSourceNode must clamp 24 channels to 16");
        }
    }

    static std::unique_ptr<TestableSorvelNodeGraph> makeInputToOutputGraph()
    {
        auto graph = std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
        const auto input = graph->addNode ("Input", {});
        const auto output = graph->addNode ("Output", {});
        graph->connectNodes (input, 0, output, 0);
        return graph;
    }

    static std::unique_ptr<UnifiedGraphBuilder> makeInsertModeBuilder (SorvelNodeGraph& graph)
    {
        auto builder = std::make_unique<UnifiedGraphBuilder> (graph);
        builder->setInsertMode (true);
        return builder;
    }
};

static BufferSourceOwnershipTests bufferSourceOwnershipTests;

} // namespace sorvel::tests::buffer_source_ownership
