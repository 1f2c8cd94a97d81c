#pragma once

#include <audio_engine/audio_engine.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace sorvel::tests::unified
{

/** A source whose channel c carries the constant value * (c + 1); optionally throws while processing. */
class ConstantChannelsSource : public audioengine::graph::Node
{
public:
    ConstantChannelsSource (int channels, float v, int latency = 0) : numChannels (channels), value (v), latencySamples (latency) {}

    audioengine::graph::NodeProperties getNodeProperties() override { return { true, false, numChannels, latencySamples, 11 }; }
    void process (ProcessContext& context) override
    {
        for (uint32_t c = 0; c < context.buffers.audio.getNumChannels(); ++c)
            std::fill_n (context.buffers.audio.getChannel (c), context.numSamples, value * (float) (c + 1));
    }
    using audioengine::graph::Node::process;

    const int numChannels;
    float value;
    const int latencySamples;
};

/** A source whose processed output throws (the way a faulty plug-in would). */
class ThrowingOutputSource : public ConstantChannelsSource
{
public:
    ThrowingOutputSource() : ConstantChannelsSource (2, 0.5f) {}
    AudioAndMidiBuffer getProcessedOutput() override { throw std::runtime_error ("source failed"); }
};

/** A prepared graph over a root; render() plays blocks and returns the last one. */
struct PreparedRender
{
    PreparedRender (std::unique_ptr<audioengine::graph::Node> root, int channels, double rate, int block)
        : output ((uint32_t) channels, (uint32_t) block), blockSize (block)
    {
        graph = audioengine::graph::node_player_utils::prepareToPlay (std::move (root), nullptr, rate, block);
    }

    const audioengine::buffer::ChannelArrayBuffer<float>& render (int blocks = 1)
    {
        for (int b = 0; b < blocks; ++b)
        {
            output.getView().clear();
            audioengine::graph::Node::ProcessContext context { (uint32_t) blockSize, { position, position + blockSize }, { output.getView(), midi } };
            audioengine::graph::node_player_utils::processGraph (*graph, context);
            position += blockSize;
        }
        return output;
    }

    std::unique_ptr<audioengine::graph::NodeGraph> graph;
    audioengine::buffer::ChannelArrayBuffer<float> output;
    audioengine::MidiMessageArray midi;
    int blockSize;
    int64_t position = 0;
};

} // namespace sorvel::tests::unified
