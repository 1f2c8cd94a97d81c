#pragma once

#include <sorvel_core/Models/SorvelNodes/convolution/SorvelConvolutionReverbNode.h>
#include <sorvel_core/Models/SorvelNodes/convolution/SorvelConvolutionReverbProcessingCore.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace sorvel::tests::convolution_support
{

/** A convolution node that reshapes loads on the background thread as a
    GUI session does (the default decides by thread and run mode). */
struct BackgroundConvolutionNode : SorvelNodes::SorvelConvolutionReverbNode
{
    using SorvelConvolutionReverbNode::SorvelConvolutionReverbNode;
    bool usesBackgroundIRProcessing() const override { return true; }
};

/** channels × samples, silent except value at index on every channel. */
inline juce::AudioBuffer<float> makeImpulse (int channels, int samples, int index = 0, float value = 1.0f)
{
    juce::AudioBuffer<float> b (channels, samples);
    b.clear();

    for (int c = 0; c < channels; ++c)
        b.setSample (c, index, value);

    return b;
}

/** Noise under an exponential decay (e^(−3n/N)), seeded. */
inline juce::AudioBuffer<float> makeDecayingNoise (int samples, int channels, int seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> b (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < samples; ++n)
        {
            const float r = random.nextFloat();
            b.setSample (c, n, std::exp (-3.0f * (float) n / (float) samples) * (2.0f * r - 1.0f));
        }

    return b;
}

/** A 24-bit WAV image of the buffer. */
inline juce::MemoryBlock encodeWav (const juce::AudioBuffer<float>& buffer, double sampleRate, int bits = 24)
{
    juce::MemoryBlock block;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::MemoryOutputStream (block, false), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));

    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());

    return block;
}

/** Writes the buffer as a 24-bit WAV file; false when it failed. */
inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const auto bytes = encodeWav (buffer, sampleRate);
    return bytes.getSize() > 44 && file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** A stereo sine of amplitude a. */
inline juce::AudioBuffer<float> makeSine (int samples, double hz, double rate, float a, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < samples; ++n)
            b.setSample (c, n, a * (float) std::sin (juce::MathConstants<double>::twoPi * hz * n / rate));

    return b;
}

/** Runs the node's wet path over the buffer in blocks of blockSize. */
inline void processInBlocks (SorvelNodes::SorvelConvolutionReverbNode& node, juce::AudioBuffer<float>& buffer, int blockSize)
{
    for (int pos = 0; pos < buffer.getNumSamples(); pos += blockSize)
    {
        const int n = juce::jmin (blockSize, buffer.getNumSamples() - pos);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos, n);
        node.processAudioBuffer (view);
    }
}

/** RMS of a channel between start and end. */
inline double rms (const juce::AudioBuffer<float>& b, int channel, int start, int end)
{
    double sum = 0.0;

    for (int n = start; n < end; ++n)
        sum += (double) b.getSample (channel, n) * b.getSample (channel, n);

    return end > start ? std::sqrt (sum / (end - start)) : 0.0;
}

/** Index of the largest magnitude of a channel. */
inline int peakIndex (const juce::AudioBuffer<float>& b, int channel)
{
    int best = 0;

    for (int n = 1; n < b.getNumSamples(); ++n)
        if (std::abs (b.getSample (channel, n)) > std::abs (b.getSample (channel, best)))
            best = n;

    return best;
}

} // namespace sorvel::tests::convolution_support
