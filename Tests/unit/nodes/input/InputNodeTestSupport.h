#pragma once

#include "TestHelpers/LogLineCapture.h"

#include <sorvel_core/Models/SorvelNodes/input/SorvelInputNode.h>

#include <audio_engine/audio_engine.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <mutex>

namespace sorvel::tests
{

/** Writes a 32-bit float WAV of deterministic noise (different per channel). */
inline juce::File writeNoiseWav (const juce::File& file, int channels, double rate, int samples, int seed = 7)
{
    juce::AudioBuffer<float> audio (channels, samples);
    juce::Random random (seed);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 0.5f);

    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate,
                                                                          (unsigned int) channels, 32, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, samples);

    return file;
}

/** An engine node that plays a decoded buffer at the block's reference position. */
class BufferSourceNode : public audioengine::graph::Node
{
public:
    explicit BufferSourceNode (juce::AudioBuffer<float> audioToPlay) : audio (std::move (audioToPlay)) {}

    audioengine::graph::NodeProperties getNodeProperties() override { return { true, false, audio.getNumChannels(), 0, 11 }; }

    void process (ProcessContext& context) override
    {
        const auto start = context.referenceSampleRange.getStart();

        for (uint32_t c = 0; c < context.buffers.audio.getNumChannels() && (int) c < audio.getNumChannels(); ++c)
            for (uint32_t i = 0; i < context.numSamples; ++i)
            {
                const auto pos = start + (int64_t) i;
                context.buffers.audio.getChannel (c)[i] = pos < audio.getNumSamples() ? audio.getSample ((int) c, (int) pos) : 0.0f;
            }
    }

    juce::AudioBuffer<float> audio;
};

/** A source whose processed output has no frames. */
class EmptySourceNode : public audioengine::graph::Node
{
public:
    audioengine::graph::NodeProperties getNodeProperties() override { return { true, false, 2, 0, 12 }; }
    void process (ProcessContext&) override {}
    AudioAndMidiBuffer getProcessedOutput() override { return { {}, midi }; }

    audioengine::MidiMessageArray midi;
};

/** Plays an input node as the root of a prepared engine graph. */
struct InputNodeGraph
{
    InputNodeGraph (std::unique_ptr<SorvelNodes::SorvelInputNode> root, int channels, double rate, int block)
        : node (root.get()), blockSize (block), output ((uint32_t) channels, (uint32_t) block)
    {
        graph = audioengine::graph::node_player_utils::prepareToPlay (std::move (root), nullptr, rate, block);
    }

    const audioengine::buffer::ChannelArrayView<float>& runBlock()
    {
        output.getView().clear();
        midi.clear();
        const juce::Range<int64_t> range (position, position + blockSize);
        audioengine::graph::Node::ProcessContext context { (uint32_t) blockSize, range, { output.getView(), midi } };
        audioengine::graph::node_player_utils::processGraph (*graph, context);
        position += blockSize;
        view = output.getView();
        return view;
    }

    SorvelNodes::SorvelInputNode* node;
    std::unique_ptr<audioengine::graph::NodeGraph> graph;
    int blockSize;
    int64_t position = 0;
    audioengine::buffer::ChannelArrayBuffer<float> output;
    audioengine::buffer::ChannelArrayView<float> view;
    audioengine::MidiMessageArray midi;
};

/** The input suites count log lines with the shared capture. */
using InputNodeLogCapture = LogLineCapture;

/** A block of constant value on every channel, as an engine-free buffer. */
inline juce::AudioBuffer<float> constantBlock (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
    return b;
}

} // namespace sorvel::tests
