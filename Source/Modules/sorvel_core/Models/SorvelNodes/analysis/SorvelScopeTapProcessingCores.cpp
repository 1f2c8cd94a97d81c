#include "SorvelScopeTapProcessingCores.h"

#include <cmath>

namespace SorvelNodes
{

using ScopeTapParams = SorvelTapParameters;

namespace
{
    int scopeTapClampOrder (int order) noexcept { return order <= 8 ? 9 : std::min (order, 13); }
}

//==============================================================================
SorvelSpectrumTapProcessingCore::SorvelSpectrumTapProcessingCore (int32_t id, int order)
    : SorvelTapProcessingCore (id, ScopeTapParams::queueCapacity),
      fftOrder (scopeTapClampOrder (order)),
      fftSize (1 << fftOrder),
      hopSize (fftSize / 4),
      fft (fftOrder),
      window ((size_t) fftSize, juce::dsp::WindowingFunction<float>::blackmanHarris, true, 0.0f),
      ring ((size_t) fftSize, 0.0f),
      work ((size_t) (2 * fftSize), 0.0f),
      averaged ((size_t) (fftSize / 2 + 1), 0.0f)
{
}

SorvelSpectrumTapProcessingCore::~SorvelSpectrumTapProcessingCore() = default;

void SorvelSpectrumTapProcessingCore::buildDisplayBins() noexcept
{
    const auto lo = std::log10 (minFreq);
    const auto hi = std::log10 (std::min (nyquist, maxFreq));
    const auto half = fftSize / 2;
    for (int i = 0; i < ScopeTapParams::displayPoints; ++i)
    {
        const auto f = std::pow (10.0f, lo + ((float) i / 127.0f) * (hi - lo));
        displayBins[(size_t) i] = std::clamp (f / nyquist * (float) half, 0.0f, (float) half);
    }
}

void SorvelSpectrumTapProcessingCore::prepareAnalysis (double sr, int)
{
    nyquist = (float) (sr * 0.5);
    std::fill (ring.begin(), ring.end(), 0.0f);
    std::fill (work.begin(), work.end(), 0.0f);
    std::fill (averaged.begin(), averaged.end(), 0.0f);
    writePosition = hopCounter = samplesSincePublish = 0;
    publishInterval = ScopeTapParams::intervalFor (sr, publishRateHz);
    buildDisplayBins();
}

void SorvelSpectrumTapProcessingCore::runTransform() noexcept
{
    for (int i = 0; i < fftSize; ++i)
        work[(size_t) i] = ring[(size_t) ((writePosition + i) % fftSize)];
    std::fill (work.begin() + fftSize, work.end(), 0.0f);

    window.multiplyWithWindowingTable (work.data(), (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (work.data(), false);

    // 0.35875 is the Blackman-Harris window's coherent gain; 80 dB map to 0..1.
    const auto scale = 2.0f / ((float) fftSize * 0.35875f);
    for (size_t k = 0; k < averaged.size(); ++k)
    {
        const auto level = std::clamp ((20.0f * std::log10 (scale * work[k] + 1e-12f) + 80.0f) / 80.0f, 0.0f, 1.0f);
        averaged[k] = averagingFactor * averaged[k] + (1.0f - averagingFactor) * level;
    }
}

void SorvelSpectrumTapProcessingCore::analyseBlock (const AudioView& block)
{
    updateParametersFromAdapter();
    const auto n = (int) block.getNumFrames();
    const auto ch = (int) block.getNumChannels();
    for (int i = 0; i < n; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < ch; ++c)
            sum += block.getChannel ((audioengine::buffer::ChannelCount) c)[i];
        ring[(size_t) writePosition] = ch > 0 ? sum / (float) ch : 0.0f;
        ++hopCounter;
        writePosition = (writePosition + 1) % fftSize;
    }

    if (hopCounter >= hopSize)
    {
        runTransform();
        hopCounter = 0;
    }

    samplesSincePublish += n;
    if (samplesSincePublish >= publishInterval)
    {
        publish();
        samplesSincePublish = 0;
    }
}

void SorvelSpectrumTapProcessingCore::publish() noexcept
{
    TapSnapshot s;
    const auto d = (int) averaged.size() - 1;
    for (int i = 0; i < ScopeTapParams::displayPoints && d >= 0; ++i)
    {
        const auto p = displayBins[(size_t) i];
        const auto j = std::clamp ((int) std::floor (p), 0, d);
        const auto t = p - (float) j;
        const auto P0 = averaged[(size_t) std::max (j - 1, 0)], P1 = averaged[(size_t) j];
        const auto P2 = averaged[(size_t) std::min (j + 1, d)], P3 = averaged[(size_t) std::min (j + 2, d)];
        const auto v = 0.5f * (2.0f * P1 + (P2 - P0) * t + (2.0f * P0 - 5.0f * P1 + 4.0f * P2 - P3) * t * t
                               + (-P0 + 3.0f * P1 - 3.0f * P2 + P3) * t * t * t);
        s.values[(size_t) i] = std::clamp (v, 0.0f, 1.0f);
    }
    publishSnapshot (s, 1);
}

void SorvelSpectrumTapProcessingCore::resetAnalysis()
{
    std::fill (averaged.begin(), averaged.end(), 0.0f);
}

void SorvelSpectrumTapProcessingCore::setParameterValue (const juce::String& id, float v)
{
    if (id == ScopeTapParams::spectrumAveraging.id)   averagingFactor = ScopeTapParams::spectrumAveraging.clamp (v);
    else if (id == ScopeTapParams::minFreq.id)        minFreq = ScopeTapParams::minFreq.clamp (v);   // next prepare
    else if (id == ScopeTapParams::maxFreq.id)        maxFreq = ScopeTapParams::maxFreq.clamp (v);   // next prepare
    else if (id == ScopeTapParams::spectrumPublishRateHz.id)
        publishRateHz = applyPublishRate (ScopeTapParams::spectrumPublishRateHz, v, publishInterval);
    else
        SorvelTapProcessingCore::setParameterValue (id, v);
}

float SorvelSpectrumTapProcessingCore::getParameterValue (const juce::String& id) const
{
    if (id == ScopeTapParams::spectrumAveraging.id)      return averagingFactor;
    if (id == ScopeTapParams::minFreq.id)                return minFreq;
    if (id == ScopeTapParams::maxFreq.id)                return maxFreq;
    if (id == ScopeTapParams::spectrumPublishRateHz.id)  return publishRateHz;
    return 0.0f;
}

juce::ValueTree SorvelSpectrumTapProcessingCore::saveState() const
{
    // "fftOrder" is informative: the order is fixed when the core is built.
    return saveTapState ({ { "fftOrder", fftOrder }, { ScopeTapParams::spectrumAveraging.id, averagingFactor },
                           { ScopeTapParams::minFreq.id, minFreq }, { ScopeTapParams::maxFreq.id, maxFreq },
                           { ScopeTapParams::spectrumPublishRateHz.id, publishRateHz } });
}

bool SorvelSpectrumTapProcessingCore::loadState (const juce::ValueTree& state)
{
    if (! acceptsTapState (state))
        return false;
    applyTapSettings (state, { ScopeTapParams::spectrumAveraging.id, ScopeTapParams::minFreq.id,
                               ScopeTapParams::maxFreq.id, ScopeTapParams::spectrumPublishRateHz.id });
    restoreTapBypass (state);
    return true;
}

//==============================================================================
SorvelVectorScopeTapProcessingCore::SorvelVectorScopeTapProcessingCore (int32_t id)
    : SorvelTapProcessingCore (id, ScopeTapParams::queueCapacity)
{
}

void SorvelVectorScopeTapProcessingCore::prepareAnalysis (double sr, int)
{
    publishInterval = ScopeTapParams::intervalFor (sr, publishRateHz);
    pointWriteIndex = 0;
    sumLR = sumLL = sumRR = 0.0f;
    pairCount = rmsCount = samplesSincePublish = 0;
}

void SorvelVectorScopeTapProcessingCore::addPair (float L, float R) noexcept
{
    points[(size_t) (2 * pointWriteIndex)] = L;
    points[(size_t) (2 * pointWriteIndex + 1)] = R;
    sumLR += L * R; sumLL += L * L; sumRR += R * R; ++pairCount;
    const auto mid = (L + R) * 0.5f, side = (L - R) * 0.5f;
    sumL2 += L * L; sumR2 += R * R; sumMid2 += mid * mid; sumSide2 += side * side; ++rmsCount;
    pointWriteIndex = (pointWriteIndex + 1) % numPoints;
}

void SorvelVectorScopeTapProcessingCore::analyseBlock (const AudioView& block)
{
    updateParametersFromAdapter();
    const auto n = (int) block.getNumFrames();
    const auto ch = (int) block.getNumChannels();
    const float* left = block.getChannel (0);
    const float* right = ch >= 2 ? block.getChannel (1) : left;
    for (int i = 0; i < n; ++i)
        addPair (left[i], right[i]);

    samplesSincePublish += n;
    if (samplesSincePublish >= publishInterval)
    {
        publish (ch);
        samplesSincePublish = 0;
    }
}

void SorvelVectorScopeTapProcessingCore::publish (int k) noexcept
{
    TapSnapshot s;
    for (size_t i = 0; i < points.size(); ++i)
        s.values[i] = points[i];
    for (auto& p : points)
        p *= decayRate;

    float correlation = 0.0f;
    if (pairCount > 0 && sumLL > 0.0f && sumRR > 0.0f)
        if (const auto root = std::sqrt (sumLL * sumRR); root > 1e-12f)
            correlation = std::clamp (sumLR / root, -1.0f, 1.0f);

    auto rmsOf = [this] (float sum) { return rmsCount > 0 ? std::sqrt (sum / (float) rmsCount) : 0.0f; };
    const auto mid = rmsOf (sumMid2), side = rmsOf (sumSide2);
    s.values[97] = rmsCount == 0 ? 1.0f : (mid > 1e-12f ? std::clamp (2.0f * side / mid, 0.0f, 4.0f) : 1.0f);
    s.values[98] = correlation;
    s.values[99] = rmsOf (sumL2);
    s.values[100] = rmsOf (sumR2);
    s.values[101] = mid;
    s.values[102] = side;
    s.values[104] = (float) k;
    s.values[105] = (float) getSampleRate();
    s.values[106] = (float) getBlockSize();
    s.values[107] = decayRate;
    publishSnapshot (s, k);

    sumLR = sumLL = sumRR = sumL2 = sumR2 = sumMid2 = sumSide2 = 0.0f;
    pairCount = rmsCount = 0;
}

void SorvelVectorScopeTapProcessingCore::resetAnalysis()
{
    points.fill (0.0f);
    pointWriteIndex = 0;
    sumLR = sumLL = sumRR = 0.0f;
    pairCount = 0;
}

void SorvelVectorScopeTapProcessingCore::setParameterValue (const juce::String& id, float v)
{
    if (id == ScopeTapParams::decayRate.id)             decayRate = ScopeTapParams::decayRate.clamp (v);
    else if (id == ScopeTapParams::vectorAveraging.id)  averagingFactor = ScopeTapParams::vectorAveraging.clamp (v);
    else if (id == ScopeTapParams::vectorPublishRateHz.id)
        publishRateHz = applyPublishRate (ScopeTapParams::vectorPublishRateHz, v, publishInterval);
    else
        SorvelTapProcessingCore::setParameterValue (id, v);
}

float SorvelVectorScopeTapProcessingCore::getParameterValue (const juce::String& id) const
{
    if (id == ScopeTapParams::decayRate.id)            return decayRate;
    if (id == ScopeTapParams::vectorAveraging.id)      return averagingFactor;
    if (id == ScopeTapParams::vectorPublishRateHz.id)  return publishRateHz;
    return 0.0f;
}

juce::ValueTree SorvelVectorScopeTapProcessingCore::saveState() const
{
    return saveTapState ({ { ScopeTapParams::decayRate.id, decayRate }, { ScopeTapParams::vectorAveraging.id, averagingFactor },
                           { ScopeTapParams::vectorPublishRateHz.id, publishRateHz } });
}

bool SorvelVectorScopeTapProcessingCore::loadState (const juce::ValueTree& state)
{
    if (! acceptsTapState (state))
        return false;
    applyTapSettings (state, { ScopeTapParams::decayRate.id, ScopeTapParams::vectorAveraging.id,
                               ScopeTapParams::vectorPublishRateHz.id });
    restoreTapBypass (state);
    return true;
}

//==============================================================================
SorvelWaveformScopeTapProcessingCore::SorvelWaveformScopeTapProcessingCore (int32_t id)
    : SorvelTapProcessingCore (id, ScopeTapParams::queueCapacity),
      capture ((size_t) maxCh * maxFrames, 0.0f),
      history ((size_t) maxCh * maxFrames, 0.0f)
{
}

void SorvelWaveformScopeTapProcessingCore::recomputeTimings() noexcept
{
    publishInterval = ScopeTapParams::intervalFor (getSampleRate(), publishRateHz);
    autoTriggerTimeout = (int32_t) (autoTriggerTimeoutMs / 1000.0f * (float) getSampleRate());
}

void SorvelWaveformScopeTapProcessingCore::prepareAnalysis (double sr, int)
{
    publishInterval = ScopeTapParams::intervalFor (sr, publishRateHz);
    autoTriggerTimeout = (int32_t) (autoTriggerTimeoutMs / 1000.0 * sr);
    armed = true;
    capturing = false;
    samplesSincePublish = triggerPosition = capturePosition = ringPosition = samplesSinceTrigger = 0;
}

void SorvelWaveformScopeTapProcessingCore::startCapture() noexcept
{
    capturing = true;
    const auto L = captureLength;
    const auto pre = (int32_t) (preTriggerPercent / 100.0f * (float) L);
    for (int c = 0; c < maxCh; ++c)
        for (int k = 0; k < std::min (pre, L); ++k)
            captureChannel (c)[k] = historyChannel (c)[(ringPosition + L + k - pre) % L];
    triggerPosition = capturePosition = pre;
}

void SorvelWaveformScopeTapProcessingCore::analyseBlock (const AudioView& block)
{
    if (rearmRequested.exchange (false))
    {
        capturing = false;
        armed = true;
    }

    updateParametersFromAdapter();
    const auto n = (int) block.getNumFrames();
    const auto ch = (int) block.getNumChannels();
    const auto m = std::min (ch, maxCh);
    const auto L = captureLength;
    auto sample = [&block] (int c, int i) { return block.getChannel ((audioengine::buffer::ChannelCount) c)[i]; };

    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < m; ++c)
            historyChannel (c)[ringPosition] = sample (c, i);
        ringPosition = (ringPosition + 1) % L;

        if (! capturing)
        {
            const auto t = std::min (ch - 1, triggerChannel);
            if (t >= 0 && t < ch)
            {
                const auto g = sample (t, i);
                if (triggerMode == 0 || triggerMode == 1)
                {
                    if (armed && g >= triggerLevel)                               { armed = false; startCapture(); }
                    else if (! armed && g <= triggerLevel - triggerHysteresis)    armed = true;
                }
                else if (triggerMode == 2 && armed && g >= triggerLevel)
                {
                    armed = false;
                    startCapture();
                }
            }
        }

        if (capturing && capturePosition < L)
        {
            for (int c = 0; c < m; ++c)
                captureChannel (c)[capturePosition] = sample (c, i);
            if (++capturePosition >= L)
            {
                capturing = false;
                if (triggerMode != 2)
                    armed = true;
            }
        }

        if (triggerMode == 0)
        {
            if (++samplesSinceTrigger >= autoTriggerTimeout)
            {
                if (! capturing)
                    startCapture();
                samplesSinceTrigger = 0;
            }
        }
        else
            samplesSinceTrigger = 0;
    }

    samplesSincePublish += n;
    if (samplesSincePublish >= publishInterval)
    {
        publish (ch);
        samplesSincePublish = 0;
    }
}

void SorvelWaveformScopeTapProcessingCore::publish (int k) noexcept
{
    TapSnapshot s;
    const auto L = captureLength;
    const auto src = captureChannel (std::max (0, std::min (k - 1, triggerChannel)));
    float peakValue = 0.0f, sum = 0.0f;
    for (int i = 0; i < L; ++i)
    {
        peakValue = std::max (peakValue, std::abs (src[i]));
        sum += src[i] * src[i];
    }

    const auto columns = std::min (L, ScopeTapParams::waveformColumns);
    for (int i = 0; i < columns; ++i)
    {
        const auto begin = (int) ((float) L / (float) columns * (float) i);
        const auto end = std::min (L, (int) ((float) L / (float) columns * (float) (i + 1)));
        float lo = 0.0f, hi = 0.0f;
        if (end > begin)
        {
            lo = hi = src[begin];
            for (int j = begin + 1; j < end; ++j)
            {
                lo = std::min (lo, src[j]);
                hi = std::max (hi, src[j]);
            }
        }
        s.values[(size_t) (2 * i)] = lo;
        s.values[(size_t) (2 * i + 1)] = hi;
    }

    s.values[112] = (float) triggerPosition;
    s.values[113] = peakValue;
    s.values[116] = L >= 1 ? std::sqrt (sum / (float) L) : 0.0f;
    s.values[117] = (float) triggerChannel;
    s.values[118] = (float) triggerMode;
    s.values[119] = triggerLevel;
    s.values[120] = (float) k;
    s.values[121] = (float) getSampleRate();
    s.values[122] = (float) L;
    s.values[123] = preTriggerPercent;
    publishSnapshot (s, k);
}

void SorvelWaveformScopeTapProcessingCore::resetAnalysis()
{
    std::fill (capture.begin(), capture.end(), 0.0f);
    std::fill (history.begin(), history.end(), 0.0f);
    capturing = false;
    triggerPosition = capturePosition = ringPosition = samplesSinceTrigger = 0;
}

void SorvelWaveformScopeTapProcessingCore::setParameterValue (const juce::String& id, float v)
{
    using WP = ScopeTapParams;
    if (id == WP::triggerLevel.id)              triggerLevel = WP::triggerLevel.clamp (v);
    else if (id == WP::triggerHysteresis.id)    triggerHysteresis = WP::triggerHysteresis.clamp (v);
    else if (id == WP::triggerChannel.id)       triggerChannel = (int32_t) WP::triggerChannel.clamp (v);
    else if (id == WP::triggerMode)             triggerMode = (int32_t) v;
    else if (id == WP::preTriggerPercent.id)    preTriggerPercent = WP::preTriggerPercent.clamp (v);
    else if (id == WP::captureLength.id)
    {
        // Changed between blocks only by the message thread; the positions wrap into the new length.
        captureLength = (int32_t) WP::captureLength.clamp (v);
        ringPosition %= captureLength;
        capturePosition = std::min (capturePosition, captureLength);
    }
    else if (id == WP::waveformPublishRateHz.id || id == WP::autoTriggerTimeoutMs.id)
    {
        if (id == WP::waveformPublishRateHz.id) publishRateHz = WP::waveformPublishRateHz.clamp (v);
        else                                   autoTriggerTimeoutMs = WP::autoTriggerTimeoutMs.clamp (v);
        if (isPrepared())
            recomputeTimings();
    }
    else
        SorvelTapProcessingCore::setParameterValue (id, v);
}

float SorvelWaveformScopeTapProcessingCore::getParameterValue (const juce::String& id) const
{
    using WP = ScopeTapParams;
    if (id == WP::triggerLevel.id)            return triggerLevel;
    if (id == WP::triggerHysteresis.id)       return triggerHysteresis;
    if (id == WP::triggerChannel.id)          return (float) triggerChannel;
    if (id == WP::triggerMode)                return (float) triggerMode;
    if (id == WP::preTriggerPercent.id)       return preTriggerPercent;
    if (id == WP::captureLength.id)           return (float) captureLength;
    if (id == WP::waveformPublishRateHz.id)   return publishRateHz;
    if (id == WP::autoTriggerTimeoutMs.id)    return autoTriggerTimeoutMs;
    return 0.0f;
}

juce::ValueTree SorvelWaveformScopeTapProcessingCore::saveState() const
{
    using WP = ScopeTapParams;
    return saveTapState ({ { WP::triggerLevel.id, triggerLevel }, { WP::triggerHysteresis.id, triggerHysteresis },
                           { WP::triggerChannel.id, triggerChannel }, { WP::triggerMode, triggerMode },
                           { WP::preTriggerPercent.id, preTriggerPercent }, { WP::captureLength.id, captureLength },
                           { WP::waveformPublishRateHz.id, publishRateHz }, { WP::autoTriggerTimeoutMs.id, autoTriggerTimeoutMs } });
}

bool SorvelWaveformScopeTapProcessingCore::loadState (const juce::ValueTree& state)
{
    using WP = ScopeTapParams;
    if (! acceptsTapState (state))
        return false;
    applyTapSettings (state, { WP::triggerLevel.id, WP::triggerHysteresis.id, WP::triggerChannel.id, WP::triggerMode,
                               WP::preTriggerPercent.id, WP::captureLength.id, WP::waveformPublishRateHz.id,
                               WP::autoTriggerTimeoutMs.id });
    restoreTapBypass (state);
    return true;
}

} // namespace SorvelNodes
