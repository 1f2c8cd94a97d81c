#include "ProfessionalResampler.h"

#include <cmath>

namespace sorvel::dsp
{

juce::String ProfessionalResampler::getQualityName (Quality q)
{
    switch (q)
    {
        case Quality::Draft: return "Draft";
        case Quality::Good:  return "Good";
        case Quality::Best:  return "Best";
    }
    return "Unknown";
}

ProfessionalResampler::ProfessionalResampler (int channelCount, Quality q)
    : quality ((int) q), numChannels (juce::jmax (0, channelCount)), channels ((size_t) juce::jmax (0, channelCount))
{
}

ProfessionalResampler::~ProfessionalResampler() = default;

void ProfessionalResampler::prepare (double newSourceRate, double newTargetRate, int newBlockSize)
{
    const juce::ScopedLock sl (lock);
    sourceRate = newSourceRate;
    targetRate = newTargetRate;
    blockSize = newBlockSize;
    ratio = newTargetRate > 0.0 ? newSourceRate / newTargetRate : 0.0;

    for (auto& state : channels)
    {
        if (quality == (int) Quality::Draft)
        {
            state.lagrange = std::make_unique<juce::LagrangeInterpolator>();
            state.lagrange->reset();
            state.sinc.reset();
        }
        else if (quality == (int) Quality::Good || quality == (int) Quality::Best)
        {
            state.sinc = std::make_unique<juce::WindowedSincInterpolator>();
            state.sinc->reset();
            state.lagrange.reset();
        }
    }
    prepared = true;
}

int ProfessionalResampler::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    if (! prepared || input.getNumSamples() <= 0)
        return 0;

    const int count = juce::jmin (numChannels, input.getNumChannels());
    const int capacity = ratio > 0.0 ? getOutputSize (input.getNumSamples()) + 64 : 64;
    if (output.getNumChannels() != count || output.getNumSamples() != capacity)
    {
        output.setSize (count, capacity, false, true, false);
        output.clear();
    }

    int produced = 0;
    for (int c = 0; c < count; ++c)
    {
        const int n = processChannel (c, input.getReadPointer (c), input.getNumSamples(), output.getWritePointer (c), capacity);
        if (c == 0)
            produced = n;
    }

    if (produced < capacity)
        output.setSize (count, produced, true, false, false);
    return produced;
}

int ProfessionalResampler::processChannel (int channel, const float* input, int inputCount, float* output, int outputCapacity)
{
    if (! prepared || channel < 0 || channel >= numChannels || inputCount <= 0 || outputCapacity <= 0 || ratio <= 0.0)
        return 0;

    if (isPassThrough())
    {
        const int n = juce::jmin (inputCount, outputCapacity);
        std::copy (input, input + n, output);
        return n;
    }

    const int expected = (int) std::ceil ((double) inputCount / ratio);
    auto& state = channels[(size_t) channel];
    if (state.sinc != nullptr || state.lagrange != nullptr)
    {
        const int n = juce::jmin (expected + 4, outputCapacity);
        if (state.sinc != nullptr)
            state.sinc->process (ratio, input, output, n, inputCount, 0);
        else
            state.lagrange->process (ratio, input, output, n, inputCount, 0);
        return n;
    }

    // No interpolator (an unknown quality): linear, without history.
    const int n = juce::jmin (expected, outputCapacity);
    for (int i = 0; i < n; ++i)
    {
        const double p = i * ratio;
        const auto k = (int) p;
        const auto f = (float) (p - k);
        output[i] = k < inputCount ? (1.0f - f) * input[k] + f * input[juce::jmin (k + 1, inputCount - 1)] : 0.0f;
    }
    return n;
}

int ProfessionalResampler::processChannelExact (int channel, const float* input, int inputAvailable, float* output, int numOutput)
{
    if (! prepared || channel < 0 || channel >= numChannels || ratio <= 0.0)
        return -1;
    if (numOutput <= 0)
        return 0;

    if (isPassThrough())
    {
        const int n = juce::jmin (juce::jmax (0, inputAvailable), numOutput);
        std::copy (input, input + n, output);
        std::fill (output + n, output + numOutput, 0.0f);
        return n;
    }

    auto& state = channels[(size_t) channel];
    if (state.sinc != nullptr)
        return state.sinc->process (ratio, input, output, numOutput, juce::jmax (0, inputAvailable), 0);
    if (state.lagrange != nullptr)
        return state.lagrange->process (ratio, input, output, numOutput, juce::jmax (0, inputAvailable), 0);
    return -1;
}

int ProfessionalResampler::getLatencySamples() const
{
    if (ratio <= 0.0)
        return 0;
    switch (quality)
    {
        case (int) Quality::Draft: return (int) (44.0 / ratio);
        case (int) Quality::Best:  return (int) (200.0 / ratio);
        default:                   return (int) (100.0 / ratio);
    }
}

int ProfessionalResampler::getInterpolatorDelaySamples() const
{
    if (ratio <= 0.0 || isPassThrough())
        return 0;
    const double base = quality == (int) Quality::Draft ? (double) juce::LagrangeInterpolator::getBaseLatency()
                                                        : (double) juce::WindowedSincInterpolator::getBaseLatency();
    return (int) std::lround (base / ratio);
}

int ProfessionalResampler::getOutputSize (int inputCount) const
{
    if (ratio <= 0.0)
        return 0;
    return (int) (std::ceil ((double) inputCount / ratio) + 8.0);
}

void ProfessionalResampler::reset()
{
    const juce::ScopedLock sl (lock);
    for (auto& state : channels)
    {
        if (state.sinc != nullptr)
            state.sinc->reset();
        if (state.lagrange != nullptr)
            state.lagrange->reset();
    }
}

} // namespace sorvel::dsp
