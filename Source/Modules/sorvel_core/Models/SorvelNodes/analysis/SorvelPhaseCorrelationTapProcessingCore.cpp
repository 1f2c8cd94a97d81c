#include "SorvelPhaseCorrelationTapProcessingCore.h"

#include <cmath>

namespace SorvelNodes
{

using PhaseTapParams = SorvelTapParameters;

namespace
{
    float phaseTapFiniteOrZero (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }
}

SorvelPhaseCorrelationTapProcessingCore::SorvelPhaseCorrelationTapProcessingCore (int32_t id)
    : SorvelTapProcessingCore (id, PhaseTapParams::queueCapacity)
{
}

void SorvelPhaseCorrelationTapProcessingCore::clearSums() noexcept
{
    sumLR = sumLL = sumRR = sumL = sumR = 0.0f;
    count = 0;
}

void SorvelPhaseCorrelationTapProcessingCore::prepareAnalysis (double sr, int)
{
    publishInterval = PhaseTapParams::intervalFor (sr, publishRateHz);
    samplesSincePublish = 0;
    clearSums();
    smoothed = 0.0f;
    blockMaximum = -1.0f;
    blockMinimum = 1.0f;
    historyIndex = 0;
}

void SorvelPhaseCorrelationTapProcessingCore::analyseStereo (const float* l, const float* r, int n) noexcept
{
    float sLL = 0, sRR = 0, sMid = 0, sSide = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto L = phaseTapFiniteOrZero (l[i]);
        const auto R = phaseTapFiniteOrZero (r[i]);
        if (std::isfinite (L * R) && std::isfinite (L * L) && std::isfinite (R * R))
        {
            sumLR += L * R; sumLL += L * L; sumRR += R * R; sumL += L; sumR += R;
            ++count;
        }
        const auto mid = (L + R) * 0.5f, side = (L - R) * 0.5f;
        sLL += L * L; sRR += R * R; sMid += mid * mid; sSide += side * side;
    }
    rmsLeft = phaseTapFiniteOrZero (std::sqrt (sLL / (float) n));
    rmsRight = phaseTapFiniteOrZero (std::sqrt (sRR / (float) n));
    rmsMid = phaseTapFiniteOrZero (std::sqrt (sMid / (float) n));
    rmsSide = phaseTapFiniteOrZero (std::sqrt (sSide / (float) n));
}

void SorvelPhaseCorrelationTapProcessingCore::analyseMono (const float* x, int n) noexcept
{
    float sXX = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto v = phaseTapFiniteOrZero (x[i]);
        if (std::isfinite (v * v))
        {
            sumLR += v * v; sumLL += v * v; sumRR += v * v; sumL += v; sumR += v;
            ++count;
        }
        sXX += v * v;
    }
    rmsLeft = rmsRight = rmsMid = phaseTapFiniteOrZero (std::sqrt (sXX / (float) n));
    rmsSide = 0.0f;
}

void SorvelPhaseCorrelationTapProcessingCore::updateCorrelation() noexcept
{
    if (count <= 0 || sumLL <= 0.0f || sumRR <= 0.0f)
        return;

    if (! (std::isfinite (sumLR) && std::isfinite (sumLL) && std::isfinite (sumRR) && std::isfinite (sumL) && std::isfinite (sumR)))
    {
        clearSums();
        blockMaximum = -1.0f;
        blockMinimum = 1.0f;
        return;
    }

    // Sums in double: the single-precision difference of two large products
    // loses the digits that decide a correlation near ±1.
    const double N = count;
    const double dL = N * sumLL - (double) sumL * sumL;
    const double dR = N * sumRR - (double) sumR * sumR;
    const double den = std::sqrt (std::max (dL, 0.0) * std::max (dR, 0.0));
    float r = 0.0f;
    if (den > 1e-12)
    {
        const auto q = (N * sumLR - (double) sumL * sumR) / den;
        if (std::isfinite (q))
            r = (float) std::clamp (q, -1.0, 1.0);
    }

    smoothed = phaseTapFiniteOrZero ((1.0f - smoothingFactor) * r + smoothingFactor * smoothed);
    blockMaximum = std::max (blockMaximum, r);
    blockMinimum = std::min (blockMinimum, r);
    history[(size_t) historyIndex] = r;
    historyIndex = (historyIndex + 1) % historySize;
}

void SorvelPhaseCorrelationTapProcessingCore::analyseBlock (const AudioView& block)
{
    updateParametersFromAdapter();
    const auto n = (int) block.getNumFrames();
    const auto ch = (int) block.getNumChannels();

    if (ch >= 2)
        analyseStereo (block.getChannel (0), block.getChannel (1), n);
    else
        analyseMono (block.getChannel (0), n);

    if (count > 0)
    {
        // The block's result is published with the extremes; the next block starts afresh.
        updateCorrelation();
        clearSums();
    }

    samplesSincePublish += n;
    if (samplesSincePublish >= publishInterval)
    {
        publish (ch);
        samplesSincePublish = 0;
        blockMaximum = -1.0f;
        blockMinimum = 1.0f;
    }
}

void SorvelPhaseCorrelationTapProcessingCore::publish (int k) noexcept
{
    TapSnapshot s;
    s.values[0] = smoothed;
    s.values[1] = rmsLeft;  s.values[2] = rmsRight;
    s.values[3] = rmsMid;   s.values[4] = rmsSide;
    s.values[5] = rmsLeft + rmsRight > 1e-12f ? (rmsRight - rmsLeft) / (rmsRight + rmsLeft) : 0.0f;
    s.values[6] = rmsMid > 1e-12f ? std::clamp (2.0f * rmsSide / rmsMid, 0.0f, 4.0f) : 1.0f;
    s.values[7] = (smoothed + 1.0f) * 0.5f;

    float mean = 0.0f;
    for (auto h : history) mean += h;
    mean /= (float) historySize;
    float variance = 0.0f;
    for (auto h : history) variance += (h - mean) * (h - mean);
    variance /= (float) historySize;

    s.values[8] = 1.0f - std::clamp (std::sqrt (variance), 0.0f, 1.0f);
    s.values[12] = mean;
    s.values[13] = blockMaximum;
    s.values[14] = blockMinimum;
    s.values[15] = variance;
    for (int i = 0; i < historySize; ++i)
        s.values[(size_t) (16 + i)] = history[(size_t) i];
    s.values[33] = smoothingFactor;
    s.values[34] = (float) k;
    s.values[35] = (float) getSampleRate();
    s.values[36] = s.values[37] = (float) getBlockSize();
    publishSnapshot (s, k);
}

void SorvelPhaseCorrelationTapProcessingCore::resetAnalysis()
{
    clearSums();
    smoothed = 0.0f;
    std::fill (history.begin(), history.end(), 0.0f);
}

void SorvelPhaseCorrelationTapProcessingCore::setParameterValue (const juce::String& id, float v)
{
    if (id == PhaseTapParams::smoothingFactor.id)
        smoothingFactor = PhaseTapParams::smoothingFactor.clamp (v);
    else if (id == PhaseTapParams::phasePublishRateHz.id)
        publishRateHz = applyPublishRate (PhaseTapParams::phasePublishRateHz, v, publishInterval);
    else
        SorvelTapProcessingCore::setParameterValue (id, v);
}

float SorvelPhaseCorrelationTapProcessingCore::getParameterValue (const juce::String& id) const
{
    if (id == PhaseTapParams::smoothingFactor.id)     return smoothingFactor;
    if (id == PhaseTapParams::phasePublishRateHz.id)  return publishRateHz;
    return 0.0f;
}

juce::ValueTree SorvelPhaseCorrelationTapProcessingCore::saveState() const
{
    return saveTapState ({ { PhaseTapParams::smoothingFactor.id, smoothingFactor },
                           { PhaseTapParams::phasePublishRateHz.id, publishRateHz } });
}

bool SorvelPhaseCorrelationTapProcessingCore::loadState (const juce::ValueTree& state)
{
    if (! acceptsTapState (state))
        return false;

    // "integrationTimeMs" of older files is accepted and ignored.
    applyTapSettings (state, { PhaseTapParams::smoothingFactor.id, PhaseTapParams::phasePublishRateHz.id });

    restoreTapBypass (state);
    return true;
}

} // namespace SorvelNodes
