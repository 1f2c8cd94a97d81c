#include "StreamingLoudnessAdapter.h"

namespace sorvel::dsp
{

void StreamingLoudnessAdapter::prepare (double sampleRate, int numChannels)
{
    const Bs1770ChannelLayout layout (numChannels);
    measuredChannels = layout.channels;
    channelGains = layout.gains;
    meter.prepareToPlay (sampleRate, (int) measuredChannels.size(), 8192, 10);
    meter.reset();
    prepared = true;
}

void StreamingLoudnessAdapter::prepare (double sampleRate, const juce::AudioChannelSet& channelSet)
{
    prepare (sampleRate, channelSet.size());
}

void StreamingLoudnessAdapter::process (const juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int m = (int) measuredChannels.size();
    if (scratch.getNumChannels() != m || scratch.getNumSamples() != n)
        scratch.setSize (m, n, false, false, true);

    if (n > 0)
    {
        for (int i = 0; i < m; ++i)
        {
            const int source = measuredChannels[(size_t) i];
            // A block narrower than the prepared layout: the missing channel is silence.
            if (! buffer.hasBeenCleared() && source < buffer.getNumChannels())
                scratch.copyFrom (i, 0, buffer, source, 0, n);
            else
                juce::FloatVectorOperations::clear (scratch.getWritePointer (i), n);

            if (channelGains[(size_t) i] != 1.0f)
                juce::FloatVectorOperations::multiply (scratch.getWritePointer (i), channelGains[(size_t) i], n);
        }
    }
    meter.processBlock (scratch);
}

void StreamingLoudnessAdapter::process (float* const* channelData, int numChannels, int numSamples)
{
    if (numSamples <= 0)
        return;
    const juce::AudioBuffer<float> wrapped (channelData, numChannels, numSamples);
    process (wrapped);
}

void StreamingLoudnessAdapter::reset()
{
    meter.reset();
}

} // namespace sorvel::dsp
