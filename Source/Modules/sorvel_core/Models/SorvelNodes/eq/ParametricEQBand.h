#pragma once

#include "ParametricEQBandResponse.h"
#include "SorvelParametricEQParameters.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace SorvelNodes
{

/** b0, b1, b2, a0, a1, a2 of one biquad, before normalisation. */
using BiquadDesign = std::array<float, 6>;

/** The raw biquad of a band type at a frequency, gain (dB) and Q (the
    cookbook designs of juce::dsp::IIR::ArrayCoefficients); identity for an
    unknown type. Pure and allocation-free. */
BiquadDesign designBandCoefficients (int type, double sampleRate, float frequency, float gainDb, float q) noexcept;

/** The Q of section k of an h-section Butterworth cascade:
    1 / (2 cos ((2k + 1) π / (4h))). */
double butterworthSectionQ (int section, int sections) noexcept;

/**
    One band of the parametric EQ: smoothed frequency (geometric), gain and Q
    (linear), type, slope, switches, and its filters — one biquad, or two or
    four Butterworth sections for 24 and 48 dB/oct low- and high-pass.

    Coefficients are plain arrays rewritten in place; the filter state covers
    maxChannels channels × maxStages sections and is sized at construction,
    so nothing on the audio path allocates. Stages a slope gives up become
    identity and their state is cleared.

    Threads: the owning node guards a band with its band lock.
*/
struct ParametricEQBand
{
    static constexpr int maxChannels = 64;
    static constexpr int maxStages = 4;

    /** The values a band's sections are designed from. */
    struct Settings
    {
        int type = ParametricEQParameterFactory::bell;
        int slope = 0;
        float frequency = 1000.0f, gain = 0.0f, q = ParametricEQParameterFactory::defaultQ;
    };

    /** Sections a type and slope need: 1, 2 or 4. */
    static int stagesFor (int type, int slope) noexcept;

    /** Designs the stagesFor sections of the settings (frequency limited to
        20 Hz … 0.49 × sampleRate) into the first entries of sections and
        returns their count; a degenerate design leaves its entry as it was.
        Allocation-free: the audio path and the response displays share it. */
    static int designSections (const Settings& settings, double sampleRate,
                               std::array<BiquadSection, maxStages>& sections) noexcept;

    ParametricEQBand();

    /** Ramp lengths of the three smoothers (50 ms); values snap to targets. */
    void prepare (double sampleRate);

    void setFrequencyTarget (float hz);
    void setGainTarget (float dB);
    void setQTarget (float q);

    /** Sections the current type and slope need: 1, 2 or 4. */
    int stagesNeeded() const noexcept;

    /** Advances the three ramps by n samples at once. */
    void advance (int n) noexcept;

    bool isRamping() const noexcept { return frequency.isSmoothing() || gain.isSmoothing() || q.isSmoothing(); }

    /** Rewrites the coefficients from the current values, in place: unused
        stages become identity with cleared state. */
    void updateCoefficientsInPlace (double sampleRate) noexcept;

    /** Runs the band's sections over n samples of one channel. */
    void process (float* samples, int n, int channel) noexcept;

    /** Clears every channel's filter state. */
    void resetState() noexcept;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> frequency;
    juce::SmoothedValue<float> gain;
    juce::SmoothedValue<float> q;
    int type = ParametricEQParameterFactory::bell;
    int slope = 0;
    bool enabled = false, muted = false, soloed = false;
    bool dirty = false;

    /** Normalised b0, b1, b2, a1, a2 of each stage. */
    std::array<BiquadSection, maxStages> stageCoefficients {};
    int activeStages = 1;

private:
    /** z1, z2 of each channel and stage (transposed direct form II). */
    std::vector<std::array<float, 2>> state;
};

} // namespace SorvelNodes
