#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace sorvel::dsp
{

/** Running peak and RMS statistics of rendered audio, so peak and RMS
    normalisation gains can be computed from a stream instead of a whole
    buffer in memory. Fed in blocks it gives the same peak and count as one
    call and a sum of squares that differs only by rounding. */
struct StreamingNormalizationStats
{
    float peak = 0.0f;          ///< largest sample magnitude seen
    double sumSq = 0.0;         ///< sum of squared samples over all channels
    juce::int64 sampleCount = 0; ///< samples summed over all channels

    /** Adds the first numSamples of every channel (a cleared buffer adds zeros). */
    void accumulate (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void reset() noexcept;

    /** 20·log10 of the peak, or -100 (the silence level) for a zero peak. */
    float peakDb() const noexcept;
    /** 20·log10 of the RMS, or -100 for silence or no samples. */
    float rmsDb() const noexcept;
};

/** The normalisation gain from a target and a measured level in dB: the
    difference (0 when not finite) clamped to ±60 dB, as a linear factor in
    single precision clamped to 0.001..1000. */
float computeNormGainPinned (float targetDb, float currentDb) noexcept;

} // namespace sorvel::dsp
