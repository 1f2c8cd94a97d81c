#include "StreamingLimiter.h"

#include <cmath>

namespace sorvel::dsp
{

void StreamingLimiter::prepare (double sampleRate, int channels, double lookaheadMs, double ceilingDb)
{
    numChannels = juce::jmax (0, channels);
    const int rounded = (int) std::round (lookaheadMs * 0.001 * sampleRate);
    lookaheadSamples = rounded < 2 ? 1 : rounded;
    ceiling = ceilingDb > -100.0 ? (float) std::pow (10.0, ceilingDb / 20.0) : 0.0f;
    attackCoefficient = 1.0 - std::exp (-1.0 / (sampleRate * 0.0001));
    releaseCoefficient = 1.0 - std::exp (-1.0 / (sampleRate * 0.05));
    gain = 1.0;

    if (delayBuffer.getNumChannels() != numChannels || delayBuffer.getNumSamples() != lookaheadSamples + 1)
        delayBuffer.setSize (numChannels, lookaheadSamples + 1);
    delayBuffer.clear();
    peakWindow.assign ((size_t) lookaheadSamples + 1, 0.0f);
    windowStart = windowCount = 0;
    writeCount = 0;
    primedSamples = 0;
    truePeakLinear = 0.0f;
    prepared = true;
}

float StreamingLimiter::windowMaximum() const noexcept
{
    float m = 0.0f;
    const int capacity = (int) peakWindow.size();
    for (int k = 0; k < windowCount; ++k)
        m = juce::jmax (m, peakWindow[(size_t) ((windowStart + k) % capacity)]);
    return m;
}

void StreamingLimiter::popWindow() noexcept
{
    if (windowCount > 0)
    {
        windowStart = (windowStart + 1) % (int) peakWindow.size();
        --windowCount;
    }
}

void StreamingLimiter::emitDelayed (int readIndex, juce::AudioBuffer<float>& output, int outputIndex) noexcept
{
    // The window holds the peaks from this sample to the newest input.
    const float m = juce::jmax (truePeakLinear, windowMaximum());
    moveGainTowards (ceiling < m ? ceiling / m : 1.0);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float y = (float) (delayBuffer.getSample (ch, readIndex) * gain);
        output.setSample (ch, outputIndex, juce::jlimit (-ceiling, ceiling, y));
    }
    popWindow();
}

void StreamingLimiter::moveGainTowards (double target) noexcept
{
    gain += (target - gain) * (gain > target ? attackCoefficient : releaseCoefficient);
}

int StreamingLimiter::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int outputStart)
{
    const int n = input.getNumSamples();
    if (! prepared || n == 0)
        return 0;

    if (truePeakMeter != nullptr)
    {
        if (input.getNumChannels() > 0)
            truePeakMeter->process (input);
        const double blockPeak = truePeakMeter->blockPeakDb.load();
        truePeakLinear = blockPeak > -200.0 ? (float) std::pow (10.0, blockPeak / 20.0) : 0.0f;
    }

    const int ring = lookaheadSamples + 1;
    const int capacity = (int) peakWindow.size();
    const int channels = juce::jmin (numChannels, input.getNumChannels());
    int written = 0;

    for (int i = 0; i < n; ++i)
    {
        float p = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            p = juce::jmax (p, std::abs (input.getSample (ch, i)));
        peakWindow[(size_t) ((windowStart + windowCount) % capacity)] = p;
        ++windowCount;

        const juce::int64 w = writeCount;
        for (int ch = 0; ch < channels; ++ch)
            delayBuffer.setSample (ch, (int) (w % ring), input.getSample (ch, i));
        writeCount = w + 1;

        if (primedSamples < lookaheadSamples)
        {
            ++primedSamples;
            continue;
        }

        emitDelayed ((int) ((w - lookaheadSamples) % ring), output, outputStart + written);
        ++written;
    }
    return written;
}

int StreamingLimiter::flush (juce::AudioBuffer<float>& output, int outputStart)
{
    if (! prepared)
        return 0;

    const int ring = lookaheadSamples + 1;
    int written = 0;
    while (primedSamples > 0)
    {
        emitDelayed ((int) ((writeCount - primedSamples) % ring), output, outputStart + written);
        --primedSamples;
        ++written;
    }
    return written;
}

} // namespace sorvel::dsp
