#pragma once

#include "SorvelTapProcessingCore.h"

namespace SorvelNodes
{

/**
    Peak, RMS and peak-hold levels of up to 16 channels ("LevelMeterTap").
    Peaks fall 20 dB per second and RMS 15 dB per second, applied once per
    block; RMS is measured over windows of about 10 ms. Snapshot values:
    0-15 peak, 16-31 RMS, 32-47 hold (linear, clamped to 0..4), 48 channel
    count, 49 sample rate, 50 block size, 52 hold length in samples.
*/
class SorvelLevelMeterTapProcessingCore : public SorvelTapProcessingCore
{
public:
    explicit SorvelLevelMeterTapProcessingCore (int32_t nodeId);

    void setParameterValue (const juce::String& id, float value) override;
    float getParameterValue (const juce::String& id) const override;
    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    juce::String getName() const override { return "LevelMeterTap"; }

protected:
    void prepareAnalysis (double sampleRate, int blockSize) override;
    void analyseBlock (const AudioView& block) override;
    void resetAnalysis() override;

private:
    static constexpr int maxCh = SorvelTapParameters::maxChannels;

    void analyseChannel (int channel, const float* samples, int numFrames) noexcept;
    void publish (int channels) noexcept;
    void clearChannels() noexcept;

    float holdTimeMs = SorvelTapParameters::holdTimeMs.defaultValue;
    float publishRateHz = SorvelTapParameters::meterPublishRateHz.defaultValue;
    std::array<float, maxCh> peak {}, rms {}, hold {};
    std::array<int32_t, maxCh> holdCountdown {};
    std::array<float, maxCh> sumOfSquares {};
    std::array<int32_t, maxCh> rmsCount {};
    int32_t holdLength = 1, publishInterval = 1, samplesSincePublish = 0;
    float peakDecay = 0.95f, rmsDecay = 0.9f;
    int32_t rmsWindow = 512;
};

} // namespace SorvelNodes
