#include "ParametricEQBandResponse.h"
#include "ParametricEQBand.h"

#include <cmath>

namespace SorvelNodes
{

std::complex<double> biquadResponseAt (const BiquadSection& s, double frequency, double sampleRate) noexcept
{
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
    const auto num = (double) s[0] + (double) s[1] * z1 + (double) s[2] * z2;
    const auto den = 1.0 + (double) s[3] * z1 + (double) s[4] * z2;
    return num / den;
}

double logSpacedFrequency (int index, int count, double lowest, double highest) noexcept
{
    if (count <= 1)
        return std::sqrt (lowest * highest);

    return lowest * std::pow (highest / lowest, (double) index / (double) (count - 1));
}

void computeBiquadMagnitudes (const BiquadSection& section, float* magnitudes, int count,
                              double lowest, double highest, double sampleRate) noexcept
{
    for (int i = 0; i < count; ++i)
        magnitudes[i] = (float) std::abs (biquadResponseAt (section, logSpacedFrequency (i, count, lowest, highest), sampleRate));
}

void BandResponseCache::evaluate (const Key& key, float* magnitudes, int count, double lowest, double highest) noexcept
{
    if (needsRebuild || ! (key == cached))
    {
        cached = key;
        needsRebuild = false;
        rebuild();
    }

    if (numSections == 1)
    {
        computeBiquadMagnitudes (sections[0], magnitudes, count, lowest, highest, cached.sampleRate);
        return;
    }

    for (int i = 0; i < count; ++i)
    {
        const double f = logSpacedFrequency (i, count, lowest, highest);
        std::complex<double> h (1.0, 0.0);
        for (int k = 0; k < numSections; ++k)
            h *= biquadResponseAt (sections[(size_t) k], f, cached.sampleRate);
        magnitudes[i] = (float) std::abs (h);
    }
}

void BandResponseCache::rebuild() noexcept
{
    ++rebuilds;
    sections.fill ({ 1.0f, 0.0f, 0.0f, 0.0f, 0.0f });

    // The same sections the band filters with: Butterworth stages for steep
    // low- and high-pass slopes, else the one designed biquad.
    ParametricEQBand::Settings settings { cached.type, cached.slope, cached.frequency, cached.gain, cached.q };
    numSections = ParametricEQBand::designSections (settings, cached.sampleRate, sections);
}

} // namespace SorvelNodes
