#include "TruePeakSafetyClamp.h"

#include <cmath>

namespace sorvel::dsp
{

namespace
{
    constexpr int clampDelayRing = TruePeakSafetyClamp::delaySamples + 1;
}

void TruePeakSafetyClamp::prepare (double sampleRate, int channels, double ceilingDb, int maxBlockSize)
{
    numChannels = juce::jmax (channels, 1);
    ceiling = ceilingDb > -100.0 ? (float) std::pow (10.0, ceilingDb / 20.0) : 0.0f;

    meter = std::make_unique<TruePeakMeter> (numChannels, TruePeakMeter::Mode::itu4xFir);
    meter->prepare (sampleRate, maxBlockSize, numChannels);

    if (delayBuffer.getNumChannels() != numChannels || delayBuffer.getNumSamples() != clampDelayRing)
        delayBuffer.setSize (numChannels, clampDelayRing);
    if ((int) samplePeaks.size() < juce::jmax (maxBlockSize, 1))
        samplePeaks.resize ((size_t) juce::jmax (maxBlockSize, 1));

    meter->reset();
    delayBuffer.clear();
    gainRing.fill (1.0f);
    writeCount = 0;
    primedSamples = 0;
    ringIndex = 0;
    prepared = true;
}

float TruePeakSafetyClamp::gainFor (float peak) const noexcept
{
    return (ceiling < peak && peak > 0.0f) ? ceiling / peak : 1.0f;
}

float TruePeakSafetyClamp::smallestRingGain() const noexcept
{
    float a = 1.0f;
    for (float g : gainRing)
        a = juce::jmin (a, g);
    return a;
}

int TruePeakSafetyClamp::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int outputStart)
{
    const int n = input.getNumSamples();
    if (! prepared || n <= 0)
        return 0;

    if ((int) samplePeaks.size() < n)
        samplePeaks.resize ((size_t) n);
    meter->getSamplePeaks (input, samplePeaks.data(), n);

    const int channels = juce::jmin (numChannels, input.getNumChannels());
    int written = 0;
    for (int i = 0; i < n; ++i)
    {
        const juce::int64 w = writeCount;
        for (int ch = 0; ch < channels; ++ch)
            delayBuffer.setSample (ch, (int) (w % clampDelayRing), input.getSample (ch, i));

        // The interpolation filter's output lags its input by about 5.5
        // samples, so the first 5 peaks belong to no real sample.
        if (w >= 5)
            gainRing[(size_t) (ringIndex++ % gainRingSize)] = gainFor (samplePeaks[(size_t) i]);
        writeCount = w + 1;

        if (primedSamples < delaySamples)
        {
            ++primedSamples;
            continue;
        }

        const float a = smallestRingGain();
        const int readIndex = (int) ((w - delaySamples) % clampDelayRing);
        for (int ch = 0; ch < numChannels; ++ch)
            output.setSample (ch, outputStart + written, delayBuffer.getSample (ch, readIndex) * a);
        ++written;
    }
    return written;
}

int TruePeakSafetyClamp::flush (juce::AudioBuffer<float>& output, int outputStart)
{
    if (! prepared)
        return 0;

    const int k = primedSamples;
    if (k > 0)
    {
        juce::AudioBuffer<float> silence (numChannels, k);
        silence.clear();
        if ((int) samplePeaks.size() < k)
            samplePeaks.resize ((size_t) k);
        meter->getSamplePeaks (silence, samplePeaks.data(), k);
    }

    int i = 0;
    while (primedSamples > 0)
    {
        gainRing[(size_t) (ringIndex++ % gainRingSize)] = gainFor (samplePeaks[(size_t) i]);
        const float a = smallestRingGain();
        const int readIndex = (int) ((writeCount - primedSamples) % clampDelayRing);
        for (int ch = 0; ch < numChannels; ++ch)
            output.setSample (ch, outputStart + i, delayBuffer.getSample (ch, readIndex) * a);
        --primedSamples;
        ++i;
    }
    return i;
}

} // namespace sorvel::dsp
