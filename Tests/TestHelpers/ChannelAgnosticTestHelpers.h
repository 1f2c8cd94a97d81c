#pragma once

#include <audio_engine/audio_engine.h>

#include <atomic>
#include <cmath>

/**
    The shared doubles of the channel-agnostic and node-player suites: a node
    that writes a tone into silent output, the suites' sine filler, and the
    process context over a juce::AudioBuffer that every case uses.
*/
namespace ChannelAgnosticTestHelpers
{

/** Writes 0.1 × sin(k × 2π·440 / rate) into every channel when its output is
    silent (else leaves it), and counts its calls. No inputs. */
class DummyGraphNode : public audioengine::graph::Node
{
public:
    explicit DummyGraphNode (int channels) : numChannels (channels) {}

    void process (ProcessContext& context) override
    {
        auto& audio = context.buffers.audio;
        bool silent = true;

        for (audioengine::buffer::ChannelCount c = 0; c < audio.getNumChannels() && silent; ++c)
            for (audioengine::buffer::FrameCount i = 0; i < audio.getNumFrames(); ++i)
                if (std::abs (audio.getChannel (c)[i]) > 1.0e-4f) { silent = false; break; }

        if (silent)
            for (audioengine::buffer::ChannelCount c = 0; c < audio.getNumChannels(); ++c)
                for (audioengine::buffer::FrameCount k = 0; k < audio.getNumFrames(); ++k)
                    audio.getChannel (c)[k] = (float) (0.1 * std::sin ((double) ((float) k * 2764.6016f) / sampleRate));

        processCalls.fetch_add (1);
    }

    audioengine::graph::NodeProperties getNodeProperties() override
    {
        return { true, false, numChannels, 0, (size_t) reinterpret_cast<uintptr_t> (this) };
    }

    bool isReadyToProcess() override { return true; }

    void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info) override
    {
        sampleRate = info.sampleRate;
        blockSize = info.blockSize;
    }

    const int numChannels;
    double sampleRate = 48000.0;
    int blockSize = 512;
    std::atomic<int> processCalls { 0 };
};

/** Every channel gets amplitude × sin(phase), the phase stepping by
    frequency × 2π / 48000 in single precision from 0. */
inline void fillSineWave (juce::AudioBuffer<float>& buffer, float frequency, float amplitude)
{
    const float twoPi = 6.2831855f;
    const float step = frequency * twoPi / 48000.0f;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float phase = 0.0f;
        auto* data = buffer.getWritePointer (c);

        for (int n = 0; n < buffer.getNumSamples(); ++n)
        {
            data[n] = amplitude * std::sin (phase);
            phase += step;
            if (phase >= twoPi)
                phase -= twoPi;
        }
    }
}

/** A context over the whole buffer, reference range [0, samples). */
inline audioengine::graph::Node::ProcessContext makeContext (juce::AudioBuffer<float>& buffer, audioengine::MidiMessageArray& midi)
{
    return { (audioengine::buffer::FrameCount) buffer.getNumSamples(), { 0, buffer.getNumSamples() },
             { audioengine::buffer::toView (buffer), midi } };
}

/** An audio source with no inputs: writes 0.5 into every sample and counts its calls. */
class TestSourceNode : public audioengine::graph::Node
{
public:
    void process (ProcessContext& context) override
    {
        for (audioengine::buffer::ChannelCount c = 0; c < context.buffers.audio.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (context.buffers.audio.getChannel (c), 0.5f, (int) context.buffers.audio.getNumFrames());
        processCalls.fetch_add (1);
    }

    audioengine::graph::NodeProperties getNodeProperties() override { return { true, false, 2, 0, 0 }; }
    bool isReadyToProcess() override { return true; }

    std::atomic<int> processCalls { 0 };
};

} // namespace ChannelAgnosticTestHelpers
