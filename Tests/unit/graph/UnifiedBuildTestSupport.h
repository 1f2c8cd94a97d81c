#pragma once

#include "TestHelpers/LogLineCapture.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <sorvel_core/Models/NodeGraph/GraphClock.h>
#include <sorvel_core/utils/NullUndoHost.h>

#include <audio_engine/audio_engine.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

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

/** A model-only graph holding Input -> Gain -> Output, the gain at gainDb. */
struct InputGainOutput
{
    std::unique_ptr<TestableSorvelNodeGraph> graph;
    uint32_t input = 0, gain = 0, output = 0;
};

inline InputGainOutput makeInputGainOutput (float gainDb = 0.0f)
{
    InputGainOutput c;
    c.graph = std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
    c.input = c.graph->addNode ("Input", "Test Input", {});
    c.gain = c.graph->addNode ("Gain", "Test Gain", {});
    c.output = c.graph->addNode ("Output", "Test Output", {});
    c.graph->connectNodes (c.input, 0, c.gain, 0);
    c.graph->connectNodes (c.gain, 0, c.output, 0);
    c.graph->setNodeParameter (c.gain, "gainDb", gainDb);
    return c;
}

/** A clock the case advances by hand: debounce windows pass without waiting. */
struct HandClock final : public sorvel::IGraphClock
{
    int64_t nowMs() const override { return now.load(); }
    void advance (int64_t ms) { now.fetch_add (ms); }
    std::atomic<int64_t> now { 1000000 };
};

using LogCapture = sorvel::tests::LogLineCapture;

/** The largest absolute sample of the first frames of every channel. */
inline float peakOf (const juce::AudioBuffer<float>& b)
{
    float peak = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        peak = std::max (peak, b.getMagnitude (c, 0, b.getNumSamples()));
    return peak;
}

/** A sine of the given amplitude, one cycle every 48 samples, in every channel. */
inline juce::AudioBuffer<float> sineBlock (int channels, int frames, float amplitude)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * i / 48.0));
    return b;
}

} // namespace sorvel::tests::unified
