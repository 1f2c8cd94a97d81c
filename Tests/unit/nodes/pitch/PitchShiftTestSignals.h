#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <functional>
#include <vector>

namespace sorvel::tests::pitch_signals
{

/** Plays a sine of amplitude on every channel through process in blocks of
    blockSize for seconds; returns channel 0 of the whole output. */
inline std::vector<float> shiftSine (const std::function<void (juce::AudioBuffer<float>&)>& process, int channels, double hz,
                                     float amplitude, double rate, int blockSize, double seconds)
{
    const auto total = (int) (seconds * rate);
    std::vector<float> out;
    out.reserve ((size_t) total);
    juce::AudioBuffer<float> block (channels, blockSize);

    for (int start = 0; start < total; start += blockSize)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) (start + i) / rate));

        process (block);

        for (int i = 0; i < blockSize; ++i)
            out.push_back (block.getSample (0, i));
    }

    return out;
}

/** Frequency from the upward zero crossings of samples [from, to), with
    linear interpolation between the samples around each crossing. */
inline double zeroCrossingFrequency (const std::vector<float>& x, int from, int to, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int i = std::max (from, 1); i < std::min (to, (int) x.size()); ++i)
    {
        if (x[(size_t) i - 1] < 0.0f && x[(size_t) i] >= 0.0f)
        {
            const double frac = (double) -x[(size_t) i - 1] / ((double) x[(size_t) i] - x[(size_t) i - 1]);
            const double at = (double) (i - 1) + frac;

            if (first < 0.0)
                first = at;
            else
                ++crossings;

            last = at;
        }
    }

    return crossings > 0 ? (double) crossings * rate / (last - first) : 0.0;
}

/** RMS in dB of samples [from, to). */
inline double rmsDb (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    int n = 0;

    for (int i = from; i < std::min (to, (int) x.size()); ++i, ++n)
        sum += (double) x[(size_t) i] * x[(size_t) i];

    return 10.0 * std::log10 (sum / std::max (n, 1) + 1.0e-30);
}

} // namespace sorvel::tests::pitch_signals
