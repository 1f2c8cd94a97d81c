#pragma once

#include "SorvelTapProcessingCore.h"

namespace SorvelNodes
{

/**
    Correlation of the first two channels ("PhaseCorrelationTap"): +1 for
    identical channels, -1 for inverted ones, smoothed over blocks, with the
    RMS of left, right, mid and side, balance, width and a 16-block history.
    Non-finite samples never reach the sums; non-finite results publish 0.
    Snapshot values: 0 smoothed correlation, 1-4 RMS L/R/mid/side, 5 balance,
    6 width, 7 smoothed mapped to 0..1, 8 stability, 12 history mean, 13/14
    block maximum/minimum, 15 history variance, 16-31 history, 33 smoothing,
    34 channels, 35 sample rate, 36/37 block size.
*/
class SorvelPhaseCorrelationTapProcessingCore : public SorvelTapProcessingCore
{
public:
    explicit SorvelPhaseCorrelationTapProcessingCore (int32_t nodeId);

    void setParameterValue (const juce::String& id, float value) override;
    float getParameterValue (const juce::String& id) const override;
    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    juce::String getName() const override { return "PhaseCorrelationTap"; }

protected:
    void prepareAnalysis (double sampleRate, int blockSize) override;
    void analyseBlock (const AudioView& block) override;
    void resetAnalysis() override;

private:
    static constexpr int historySize = 16;

    void analyseStereo (const float* left, const float* right, int n) noexcept;
    void analyseMono (const float* x, int n) noexcept;
    void updateCorrelation() noexcept;
    void clearSums() noexcept;
    void publish (int channels) noexcept;

    float smoothingFactor = SorvelTapParameters::smoothingFactor.defaultValue;
    float publishRateHz = SorvelTapParameters::phasePublishRateHz.defaultValue;
    float sumLR = 0, sumLL = 0, sumRR = 0, sumL = 0, sumR = 0;
    int32_t count = 0;
    float smoothed = 0.0f, blockMaximum = -1.0f, blockMinimum = 1.0f;
    std::vector<float> history = std::vector<float> ((size_t) historySize, 0.0f);
    int32_t historyIndex = 0;
    float rmsLeft = 0, rmsRight = 0, rmsMid = 0, rmsSide = 0;
    int32_t publishInterval = 1, samplesSincePublish = 0;
};

} // namespace SorvelNodes
