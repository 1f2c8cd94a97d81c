#include "ParametricEQBand.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
using PeqP = ParametricEQParameterFactory;
constexpr std::array<float, 5> peqIdentityStage { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
}

BiquadDesign designBandCoefficients (int type, double fs, float f, float gainDb, float q) noexcept
{
    using AC = juce::dsp::IIR::ArrayCoefficients<float>;
    const float g = juce::Decibels::decibelsToGain (gainDb);

    switch (type)
    {
        case PeqP::bell:      return AC::makePeakFilter (fs, f, q, g);
        case PeqP::lowShelf:  return AC::makeLowShelf (fs, f, q, g);
        case PeqP::highShelf: return AC::makeHighShelf (fs, f, q, g);
        case PeqP::lowPass:   return AC::makeLowPass (fs, f, q);
        case PeqP::highPass:  return AC::makeHighPass (fs, f, q);
        case PeqP::notch:     return AC::makeNotch (fs, f, q);
        case PeqP::allPass:   return AC::makeAllPass (fs, f, q);
        default:              return { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
    }
}

double butterworthSectionQ (int k, int h) noexcept
{
    return 1.0 / (2.0 * std::cos ((2.0 * k + 1.0) * juce::MathConstants<double>::pi / (4.0 * h)));
}

ParametricEQBand::ParametricEQBand()
    : state ((size_t) (maxChannels * maxStages), std::array<float, 2> { 0.0f, 0.0f })
{
    frequency.setCurrentAndTargetValue (1000.0f);
    gain.setCurrentAndTargetValue (0.0f);
    q.setCurrentAndTargetValue (PeqP::defaultQ);
    stageCoefficients.fill (peqIdentityStage);
}

void ParametricEQBand::prepare (double sampleRate)
{
    frequency.reset (sampleRate, 0.05);
    gain.reset (sampleRate, 0.05);
    q.reset (sampleRate, 0.05);
    frequency.setCurrentAndTargetValue (frequency.getTargetValue());
    gain.setCurrentAndTargetValue (gain.getTargetValue());
    q.setCurrentAndTargetValue (q.getTargetValue());
    resetState();
}

void ParametricEQBand::setFrequencyTarget (float hz)
{
    // JUCE 7 ramps again on any difference; a near-equal target changes nothing.
    if (! (std::abs (hz - frequency.getTargetValue()) <= 1.0e-6f * std::abs (hz)))
        frequency.setTargetValue (hz);
}

void ParametricEQBand::setGainTarget (float dB)
{
    if (std::abs (dB - gain.getTargetValue()) > 1.0e-6f)
        gain.setTargetValue (dB);
}

void ParametricEQBand::setQTarget (float value)
{
    if (std::abs (value - q.getTargetValue()) > 1.0e-6f)
        q.setTargetValue (value);
}

int ParametricEQBand::stagesFor (int type, int slope) noexcept
{
    if (type != PeqP::lowPass && type != PeqP::highPass)
        return 1;

    return slope == 1 ? 2 : slope == 2 ? 4 : 1;
}

int ParametricEQBand::stagesNeeded() const noexcept
{
    return stagesFor (type, slope);
}

void ParametricEQBand::advance (int n) noexcept
{
    frequency.skip (n);
    gain.skip (n);
    q.skip (n);
}

int ParametricEQBand::designSections (const Settings& s, double fs, std::array<BiquadSection, maxStages>& sections) noexcept
{
    const float f = juce::jlimit (20.0f, (float) (0.49 * fs), s.frequency);
    const int h = stagesFor (s.type, s.slope);
    const bool cascade = h > 1;

    for (int k = 0; k < h; ++k)
    {
        const auto d = cascade ? designBandCoefficients (s.type, fs, f, 0.0f, (float) butterworthSectionQ (k, h))
                               : designBandCoefficients (s.type, fs, f, s.gain, s.q);

        if (std::abs (d[3]) < 1.0e-30f)
            continue;

        const float inv = 1.0f / d[3];
        sections[(size_t) k] = { d[0] * inv, d[1] * inv, d[2] * inv, d[4] * inv, d[5] * inv };
    }

    return h;
}

void ParametricEQBand::updateCoefficientsInPlace (double fs) noexcept
{
    if (fs <= 0.0)
        return;

    const int h = designSections ({ type, slope, frequency.getCurrentValue(), gain.getCurrentValue(), q.getCurrentValue() },
                                  fs, stageCoefficients);

    for (int k = h; k < maxStages; ++k)
    {
        // A stage the slope gave up: identity, with no trace of its state.
        if (k < activeStages || stageCoefficients[(size_t) k] != peqIdentityStage)
            for (int c = 0; c < maxChannels; ++c)
                state[(size_t) (c * maxStages + k)] = { 0.0f, 0.0f };

        stageCoefficients[(size_t) k] = peqIdentityStage;
    }

    activeStages = h;
}

void ParametricEQBand::process (float* samples, int n, int channel) noexcept
{
    if (! juce::isPositiveAndBelow (channel, maxChannels))
        return;

    for (int k = 0; k < activeStages; ++k)
    {
        const auto& c = stageCoefficients[(size_t) k];
        auto& z = state[(size_t) (channel * maxStages + k)];
        float z1 = z[0], z2 = z[1];

        for (int i = 0; i < n; ++i)
        {
            const float x = samples[i];
            const float y = c[0] * x + z1;
            z1 = c[1] * x - c[3] * y + z2;
            z2 = c[2] * x - c[4] * y;
            samples[i] = y;
        }

        // Denormal-range state is flushed once per run rather than per sample.
        z[0] = std::abs (z1) < 1.0e-15f ? 0.0f : z1;
        z[1] = std::abs (z2) < 1.0e-15f ? 0.0f : z2;
    }
}

void ParametricEQBand::resetState() noexcept
{
    std::fill (state.begin(), state.end(), std::array<float, 2> { 0.0f, 0.0f });
}

} // namespace SorvelNodes
