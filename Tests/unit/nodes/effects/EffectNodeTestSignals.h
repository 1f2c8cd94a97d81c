#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <functional>

namespace sorvel::tests::effect_signals
{

/** Processes a block in place (a node's or core's processing entry). */
using BlockProcessor = std::function<void (juce::AudioBuffer<float>&)>;

/** What a steady sine came out as, measured after the settling time. */
struct SineMeasurement
{
    double gainDb = 0.0;   ///< output RMS over input RMS, in dB
    double peakDb = 0.0;   ///< output peak, in dBFS
    bool finite = true;    ///< no NaN or infinity anywhere in the output
};

/** Feeds a sine of the given peak amplitude on every channel through process
    in blocks of blockSize for totalSeconds and measures the output from
    settleSeconds on (an independent oracle: plain sums over the samples). */
inline SineMeasurement measureSine (const BlockProcessor& process, double frequency, double sampleRate, float amplitude = 0.5f,
                                    int channels = 2, double settleSeconds = 0.1, double totalSeconds = 0.4, int blockSize = 512)
{
    const auto total = (int64_t) (totalSeconds * sampleRate);
    const auto settle = (int64_t) (settleSeconds * sampleRate);
    juce::AudioBuffer<float> block (channels, blockSize);
    double inSquares = 0.0, outSquares = 0.0, peak = 0.0;
    SineMeasurement m;

    for (int64_t start = 0; start < total; start += blockSize)
    {
        const int n = (int) std::min<int64_t> (blockSize, total - start);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, n);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                view.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) (start + i) / sampleRate));

        for (int i = 0; i < n; ++i)
            if (start + i >= settle)
                inSquares += (double) view.getSample (0, i) * view.getSample (0, i);

        process (view);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float y = view.getSample (c, i);
                m.finite = m.finite && std::isfinite (y);

                if (start + i >= settle)
                {
                    peak = std::max (peak, (double) std::abs (y));
                    if (c == 0)
                        outSquares += (double) y * y;
                }
            }
    }

    m.gainDb = 10.0 * std::log10 (std::max (outSquares, 1.0e-30) / std::max (inSquares, 1.0e-30));
    m.peakDb = 20.0 * std::log10 (std::max (peak, 1.0e-15));
    return m;
}

/** A buffer of channels × samples of seeded white noise in −0.5 … 0.5. */
inline juce::AudioBuffer<float> noiseBuffer (int channels, int samples, int64_t seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, random.nextFloat() - 0.5f);
    return b;
}

/** True when every sample of every channel is finite. */
inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

} // namespace sorvel::tests::effect_signals
