#pragma once

#include "Bs1770ChannelLayout.h"
#include "LoudnessMeter.h"

namespace sorvel::dsp
{

/** Feeds blocks of any layout into a LoudnessMeter through the BS.1770
    channel layout (LFE dropped, surrounds weighted), so integrated loudness
    can be measured while a file streams through the graph. A channel the
    prepared layout names but the block lacks counts as silence. Used by one
    rendering thread; allocates only when the block length changes. */
class StreamingLoudnessAdapter
{
public:
    /** Builds the layout for numChannels and prepares the meter (allocates). */
    void prepare (double sampleRate, int numChannels);
    void prepare (double sampleRate, const juce::AudioChannelSet& channelSet);

    void process (const juce::AudioBuffer<float>& buffer);
    /** Wraps the channel pointers without copying; nothing for numSamples <= 0. */
    void process (float* const* channelData, int numChannels, int numSamples);

    void reset();

    /** Integrated loudness in LUFS (-300 until a block passed the gates). */
    float getIntegratedLoudness() const noexcept { return meter.getIntegratedLoudness(); }

    bool isPrepared() const noexcept { return prepared; }
    int getNumMeasuredChannels() const noexcept { return (int) measuredChannels.size(); }

private:
    LoudnessMeter meter;
    bool prepared = false;
    std::vector<int> measuredChannels;
    std::vector<float> channelGains;
    juce::AudioBuffer<float> scratch;
};

} // namespace sorvel::dsp
