#pragma once

#include <sorvel_core/Models/SorvelNodes/reverb/SorvelAlgorithmicReverbNode.h>

#include <cmath>
#include <functional>
#include <vector>

namespace sorvel::tests::reverb_signals
{

/** A node set for measuring: all wet, no pre-delay, damping and modulation
    off, bass decay 1, idle detection off. */
inline std::unique_ptr<SorvelNodes::SorvelAlgorithmicReverbNode> measuringNode (int algorithm, float decaySeconds,
                                                                                double rate = 48000.0, int blockSize = 512)
{
    auto node = std::make_unique<SorvelNodes::SorvelAlgorithmicReverbNode> (1);
    node->idleDetectionEnabled.store (false);
    node->setAlgorithm (algorithm);
    node->setDecayTime (decaySeconds);
    node->setDamping (0.0f);
    node->setModulation (0.0f);
    node->setBassDecay (1.0f);
    node->setPreDelay (0.0f);
    node->setMix (1.0f);
    node->prepare (rate, blockSize);
    return node;
}

/** Runs `input` (channels × frames) through the node in blocks of blockSize. */
inline juce::AudioBuffer<float> runInBlocks (SorvelNodes::SorvelAlgorithmicReverbNode& node, const juce::AudioBuffer<float>& input, int blockSize)
{
    juce::AudioBuffer<float> out (input);
    for (int start = 0; start < out.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, out.getNumSamples() - start);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
        node.processAudioBuffer (view);
    }
    return out;
}

/** A unit impulse at sample 0 on every channel, the rest silence. */
inline juce::AudioBuffer<float> impulse (int channels, int frames)
{
    juce::AudioBuffer<float> b (channels, frames);
    b.clear();
    for (int c = 0; c < channels; ++c)
        b.setSample (c, 0, 1.0f);
    return b;
}

/**
    The reverberation time of an impulse response: the backward-integrated
    energy (summed over channels) in dB, a least-squares line through the
    part between −5 and −35 dB, and the time that line takes to fall 60 dB.
    0 when the response never reaches −35 dB.
*/
inline double rt60Seconds (const juce::AudioBuffer<float>& ir, double rate)
{
    const int n = ir.getNumSamples();
    std::vector<double> energy ((size_t) n + 1, 0.0);
    for (int i = n - 1; i >= 0; --i)
    {
        double e = 0.0;
        for (int c = 0; c < ir.getNumChannels(); ++c)
            e += (double) ir.getSample (c, i) * ir.getSample (c, i);
        energy[(size_t) i] = energy[(size_t) i + 1] + e;
    }

    if (energy[0] <= 0.0)
        return 0.0;

    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    bool reached = false;
    for (int i = 0; i < n; ++i)
    {
        const double db = 10.0 * std::log10 (std::max (energy[(size_t) i], 1.0e-300) / energy[0]);
        if (db <= -35.0) { reached = true; break; }
        if (db > -5.0)
            continue;
        const double t = i / rate;
        sx += t; sy += db; sxx += t * t; sxy += t * db; ++count;
    }

    if (! reached || count < 2)
        return 0.0;

    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

/** The largest absolute sample of the channels over [start, end). */
inline float peakIn (const juce::AudioBuffer<float>& b, int start, int end)
{
    float p = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < std::min (end, b.getNumSamples()); ++i)
            p = std::max (p, std::abs (b.getSample (c, i)));
    return p;
}

} // namespace sorvel::tests::reverb_signals
