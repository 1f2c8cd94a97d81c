#pragma once

#include "TruePeakMeter.h"

#include <array>
#include <memory>

namespace sorvel::dsp
{

/** The last safety stage of a loudness-normalised stream: delays the audio
    by 11 samples and scales each sample by the smallest gain the ITU true-peak
    filter asks for around it, so no inter-sample peak passes the ceiling.
    Emits 11 fewer samples than it is given until flush. Used by one rendering
    thread; process allocates nothing for blocks up to the prepared size. */
class TruePeakSafetyClamp
{
public:
    static constexpr int delaySamples = 11;
    static constexpr int gainRingSize = 13;

    void prepare (double sampleRate, int numChannels, double ceilingDb, int maxBlockSize);
    int process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int outputStart);
    /** Writes the delayed tail; allocates one silent block for the filter's tail. */
    int flush (juce::AudioBuffer<float>& output, int outputStart);

    float getCeiling() const noexcept { return ceiling; }

private:
    float gainFor (float peak) const noexcept;
    float smallestRingGain() const noexcept;

    int numChannels = 1;
    float ceiling = 1.0f;
    bool prepared = false;
    std::unique_ptr<TruePeakMeter> meter;
    std::array<float, gainRingSize> gainRing {};
    std::vector<float> samplePeaks;
    juce::AudioBuffer<float> delayBuffer;
    juce::int64 writeCount = 0;
    int primedSamples = 0;
    int ringIndex = 0;
};

} // namespace sorvel::dsp
