#include "SorvelLevelMeterTapProcessingCore.h"

#include <cmath>

namespace SorvelNodes
{

using LevelMeterTapParams = SorvelTapParameters;

SorvelLevelMeterTapProcessingCore::SorvelLevelMeterTapProcessingCore (int32_t id)
    : SorvelTapProcessingCore (id, LevelMeterTapParams::queueCapacity)
{
}

void SorvelLevelMeterTapProcessingCore::clearChannels() noexcept
{
    peak.fill (0.0f); rms.fill (0.0f); hold.fill (0.0f);
    holdCountdown.fill (0); sumOfSquares.fill (0.0f); rmsCount.fill (0);
}

void SorvelLevelMeterTapProcessingCore::prepareAnalysis (double sr, int bs)
{
    // A bad rate or block size keeps the previous analysis state.
    if (sr <= 0.0 || bs <= 0)
        return;

    clearChannels();
    holdLength = std::max (1, (int) (holdTimeMs * sr / 1000.0));
    publishInterval = LevelMeterTapParams::intervalFor (sr, publishRateHz);
    peakDecay = (float) std::pow (10.0, -(20.0 * bs / sr) / 20.0);
    rmsDecay = (float) std::pow (10.0, -(15.0 * bs / sr) / 20.0);
    samplesSincePublish = 0;
    rmsWindow = std::max (64, (int) (sr * 0.01));
}

void SorvelLevelMeterTapProcessingCore::analyseChannel (int c, const float* x, int n) noexcept
{
    float blockPeak = 0.0f, sum = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        blockPeak = std::max (blockPeak, std::abs (x[i]));
        sum += x[i] * x[i];
    }

    peak[(size_t) c] = std::max (peakDecay * peak[(size_t) c], blockPeak);

    sumOfSquares[(size_t) c] += sum;
    rmsCount[(size_t) c] += n;
    if (rmsCount[(size_t) c] >= rmsWindow)
    {
        rms[(size_t) c] = std::max (rmsDecay * rms[(size_t) c], std::sqrt (sumOfSquares[(size_t) c] / (float) rmsCount[(size_t) c]));
        sumOfSquares[(size_t) c] = 0.0f;
        rmsCount[(size_t) c] = 0;
    }

    if (hold[(size_t) c] <= peak[(size_t) c])
    {
        hold[(size_t) c] = peak[(size_t) c];
        holdCountdown[(size_t) c] = holdLength;
    }
    else if (holdCountdown[(size_t) c] < 1)
        hold[(size_t) c] = peak[(size_t) c];
    else
        holdCountdown[(size_t) c] -= n;
}

void SorvelLevelMeterTapProcessingCore::analyseBlock (const AudioView& block)
{
    updateParametersFromAdapter();
    const auto n = (int) block.getNumFrames();
    const auto analysed = std::min ((int) block.getNumChannels(), maxCh);
    for (int c = 0; c < analysed; ++c)
        analyseChannel (c, block.getChannel ((audioengine::buffer::ChannelCount) c), n);

    samplesSincePublish += n;
    if (samplesSincePublish >= publishInterval)
    {
        publish (std::min (analysed, std::max (1, channelCount.load())));
        samplesSincePublish = 0;
    }
}

void SorvelLevelMeterTapProcessingCore::publish (int k) noexcept
{
    TapSnapshot s;
    auto level = [] (float v) { return std::clamp (v, 0.0f, 4.0f); };
    for (int c = 0; c < k; ++c)
    {
        s.values[(size_t) c] = level (peak[(size_t) c]);
        s.values[(size_t) (16 + c)] = level (rms[(size_t) c]);
        s.values[(size_t) (32 + c)] = level (hold[(size_t) c]);
    }
    s.values[48] = (float) k;
    s.values[49] = (float) getSampleRate();
    s.values[50] = (float) getBlockSize();
    s.values[52] = (float) holdLength;
    publishSnapshot (s, k);
}

void SorvelLevelMeterTapProcessingCore::resetAnalysis()
{
    clearChannels();
}

void SorvelLevelMeterTapProcessingCore::setParameterValue (const juce::String& id, float v)
{
    if (id == LevelMeterTapParams::holdTimeMs.id)
    {
        holdTimeMs = LevelMeterTapParams::holdTimeMs.clamp (v);
        if (isPrepared())
            holdLength = std::max (1, (int) (holdTimeMs * getSampleRate() / 1000.0));
    }
    else if (id == LevelMeterTapParams::meterPublishRateHz.id)
        publishRateHz = applyPublishRate (LevelMeterTapParams::meterPublishRateHz, v, publishInterval);
    else
        SorvelTapProcessingCore::setParameterValue (id, v);
}

float SorvelLevelMeterTapProcessingCore::getParameterValue (const juce::String& id) const
{
    if (id == LevelMeterTapParams::holdTimeMs.id)          return holdTimeMs;
    if (id == LevelMeterTapParams::meterPublishRateHz.id)  return publishRateHz;
    return 0.0f;
}

juce::ValueTree SorvelLevelMeterTapProcessingCore::saveState() const
{
    return saveTapState ({ { LevelMeterTapParams::holdTimeMs.id, holdTimeMs },
                           { LevelMeterTapParams::meterPublishRateHz.id, publishRateHz } });
}

bool SorvelLevelMeterTapProcessingCore::loadState (const juce::ValueTree& state)
{
    if (! acceptsTapState (state))
        return false;

    // "peakDecayRate" and "rmsDecayRate" of older files are accepted and ignored.
    applyTapSettings (state, { LevelMeterTapParams::holdTimeMs.id, LevelMeterTapParams::meterPublishRateHz.id });

    restoreTapBypass (state);
    return true;
}

} // namespace SorvelNodes
