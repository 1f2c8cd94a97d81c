#pragma once

#include "audio_engine/audio_engine.h"

#include <cmath>

namespace audioengine::tests
{

/** Plays a sine whose phase follows the reference sample position, so any block split gives the same signal. */
class SineSourceNode : public graph::Node
{
public:
    SineSourceNode (int channels, double frequencyHz, double rate, int latency = 0)
        : numChannels (channels), frequency (frequencyHz), sampleRate (rate), latencySamples (latency) {}

    static float valueAt (double frequency, double sampleRate, int64_t sample)
    {
        return (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) sample / sampleRate);
    }

    graph::NodeProperties getNodeProperties() override
    {
        return { true, false, numChannels, latencySamples, 1 };
    }

    void process (ProcessContext& context) override
    {
        const auto start = context.referenceSampleRange.getStart();

        for (buffer::ChannelCount c = 0; c < context.buffers.audio.getNumChannels(); ++c)
        {
            auto* out = context.buffers.audio.getChannel (c);

            for (buffer::FrameCount i = 0; i < context.numSamples; ++i)
                out[i] = valueAt (frequency, sampleRate, start + (int64_t) i) * (c == 0 ? 1.0f : 0.5f);
        }
    }

private:
    const int numChannels;
    const double frequency, sampleRate;
    const int latencySamples;
};

/** Writes a constant into every channel. */
class ConstantNode : public graph::Node
{
public:
    ConstantNode (int channels, float valueToWrite, size_t id = 0)
        : numChannels (channels), value (valueToWrite), nodeID (id) {}

    graph::NodeProperties getNodeProperties() override { return { true, false, numChannels, 0, nodeID }; }

    void process (ProcessContext& context) override
    {
        for (buffer::ChannelCount c = 0; c < context.buffers.audio.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (context.buffers.audio.getChannel (c), value, (int) context.numSamples);
    }

    int numChannels;
    float value;
    size_t nodeID;
};

/** Applies a gain to its input; optionally reports (and really adds) a latency by delaying. */
class GainNode : public graph::Node
{
public:
    GainNode (graph::Node& inputNode, float gainToApply, int latency = 0)
        : input (inputNode), gain (gainToApply), latencySamples (latency) {}

    graph::NodeProperties getNodeProperties() override
    {
        auto props = input.getNodeProperties();
        props.latencyNumSamples += latencySamples;
        props.nodeID = 2;
        return props;
    }

    std::vector<graph::Node*> getDirectInputNodes() override { return { &input }; }

    void prepareToPlay (const graph::PlaybackInitialisationInfo&) override
    {
        delay.resize ((buffer::ChannelCount) input.getNodeProperties().numberOfChannels,
                      (buffer::FrameCount) latencySamples);
        delay.clear();
        position = 0;
    }

    void process (ProcessContext& context) override
    {
        auto source = input.getProcessedOutput().audio;
        const auto& dest = context.buffers.audio;
        buffer::copy (dest, source);

        if (latencySamples > 0)
        {
            int p = position;

            for (buffer::ChannelCount c = 0; c < dest.getNumChannels(); ++c)
            {
                auto* out = dest.getChannel (c);
                auto* line = delay.getChannel (c);
                p = position;

                for (buffer::FrameCount i = 0; i < context.numSamples; ++i)
                {
                    std::swap (out[i], line[p]);
                    p = (p + 1) % latencySamples;
                }
            }

            position = p;
        }

        buffer::applyGain (dest, gain);
    }

private:
    graph::Node& input;
    float gain;
    int latencySamples;
    buffer::ChannelArrayBuffer<float> delay;
    int position = 0;
};

/** Renders a prepared graph for totalFrames in blocks of blockSize into an owning buffer. */
inline buffer::ChannelArrayBuffer<float> renderGraph (graph::NodeGraph& graph, int numChannels,
                                                       int totalFrames, int blockSize)
{
    buffer::ChannelArrayBuffer<float> result ((buffer::ChannelCount) numChannels, (buffer::FrameCount) totalFrames);
    MidiMessageArray midi;

    for (int start = 0; start < totalFrames; start += blockSize)
    {
        const auto n = (buffer::FrameCount) std::min (blockSize, totalFrames - start);
        auto view = result.getView().getFrameRange ((buffer::FrameCount) start, (buffer::FrameCount) start + n);
        graph::Node::ProcessContext context { n, { start, start + (int64_t) n }, { view, midi } };
        graph::node_player_utils::processGraph (graph, context);
        midi.clear();
    }

    return result;
}

} // namespace audioengine::tests
