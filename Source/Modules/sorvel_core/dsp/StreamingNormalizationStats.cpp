#include "StreamingNormalizationStats.h"

#include <cmath>

namespace sorvel::dsp
{

void StreamingNormalizationStats::accumulate (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int channels = buffer.getNumChannels();
    if (channels == 0 || numSamples <= 0)
        return;

    const int n = juce::jmin (numSamples, buffer.getNumSamples());
    if (! buffer.hasBeenCleared())
    {
        for (int c = 0; c < channels; ++c)
        {
            const auto* data = buffer.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                const float magnitude = std::abs (data[i]);
                if (magnitude > peak)
                    peak = magnitude;
                sumSq += (double) data[i] * (double) data[i];
            }
        }
    }
    sampleCount += (juce::int64) channels * numSamples;
}

void StreamingNormalizationStats::reset() noexcept
{
    peak = 0.0f;
    sumSq = 0.0;
    sampleCount = 0;
}

float StreamingNormalizationStats::peakDb() const noexcept
{
    return peak > 0.0f ? 20.0f * std::log10 (peak) : -100.0f;
}

float StreamingNormalizationStats::rmsDb() const noexcept
{
    if (sampleCount <= 0 || sumSq <= 0.0)
        return -100.0f;
    return (float) (20.0 * std::log10 (std::sqrt (sumSq / (double) sampleCount)));
}

float computeNormGainPinned (float targetDb, float currentDb) noexcept
{
    float d = targetDb - currentDb;
    d = std::isfinite (d) ? juce::jlimit (-60.0f, 60.0f, d) : 0.0f;
    return juce::jlimit (0.001f, 1000.0f, std::pow (10.0f, d / 20.0f));
}

} // namespace sorvel::dsp
