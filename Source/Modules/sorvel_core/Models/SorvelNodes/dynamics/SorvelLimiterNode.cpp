#include "SorvelLimiterNode.h"

#include <sorvel_core/Models/SorvelNodes/base/NonFiniteSamples.h>

#include <cmath>

namespace SorvelNodes
{
namespace
{
using LimP = SorvelLimiterParameters;

constexpr int limiterSubBlock = 32;
constexpr int limiterTruePeakType = SorvelDSP::OversamplingManager::type4x;

float limiterLevelDb (float peak) noexcept
{
    return peak <= 1.0e-10f ? -60.0f : juce::jmax (20.0f * std::log10 (peak), -100.0f);
}

SorvelLimiterNode::ValidationResult limiterInvalid (const juce::String& name, const juce::String& reason, double value)
{
    return { false, "Invalid " + name + ": " + reason, name, value };
}

void limiterReport (int32_t code, const char* message, int line) noexcept
{
    SorvelLimiterNode::getLimiterErrorReporter().recordError (code, message, __FILE__, line);
}
} // namespace

SorvelLimiterNode::SorvelLimiterNode (int32_t id)
    : SorvelAudioNode (id, "Limiter", LimP::createNodeLayout(), true)
{
    refreshRawPointers();
}

sorvel::DSPErrorReporter& SorvelLimiterNode::getLimiterErrorReporter() noexcept
{
    static sorvel::DSPErrorReporter reporter;
    return reporter;
}

void SorvelLimiterNode::refreshRawPointers()
{
    rawCeiling = getRawParameterValue (LimP::ceilingId);
    rawRelease = getRawParameterValue (LimP::releaseId);
    rawAttack = getRawParameterValue (LimP::attackId);
    rawKnee = getRawParameterValue (LimP::kneeId);
    rawAutoGain = getRawParameterValue (LimP::autoGainId);
    rawTruePeak = getRawParameterValue (LimP::truePeakId);
}

//==============================================================================
SorvelLimiterNode::ValidationResult SorvelLimiterNode::validateProcessSpec (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0)    return limiterInvalid ("SampleRate", "must be greater than 0.0", sampleRate);
    if (sampleRate > 192000.0) return limiterInvalid ("SampleRate", "exceeds maximum supported rate of 192kHz", sampleRate);
    if (blockSize <= 0)       return limiterInvalid ("BlockSize", "must be greater than 0", blockSize);
    if (blockSize > 8192)     return limiterInvalid ("BlockSize", "exceeds maximum supported block size of 8192", blockSize);
    return {};
}

SorvelLimiterNode::ValidationResult SorvelLimiterNode::validateParameters() const
{
    struct Check { const char* id; const char* name; float lo, hi; const char* reason; };
    static const Check checks[] = {
        { LimP::ceilingId, "Ceiling", -30.0f, 0.0f, "value must be between -30.0 and 0.0 dB" },
        { LimP::releaseId, "Release", 1.0f, 1000.0f, "value must be between 1.0 and 1000.0 ms" },
        { LimP::attackId, "Attack", 0.0f, 100.0f, "value must be between 0.0 and 100.0%" },
        { LimP::kneeId, "Knee", 0.0f, 100.0f, "value must be between 0.0 and 100.0%" },
        { LimP::mixId, "Mix", 0.0f, 1.0f, "value must be between 0.0 and 1.0" },
    };

    for (auto& c : checks)
    {
        auto* p = getRawParameterValue (c.id);
        if (p == nullptr)
            return { false, juce::String (c.name) + " parameter not found in APVTS", c.name, 0.0 };

        const float v = p->load();
        if (! (v >= c.lo && v <= c.hi))
            return limiterInvalid (c.name, c.reason, v);
    }

    return {};
}

void SorvelLimiterNode::prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info)
{
    auto result = validateProcessSpec (info.sampleRate, info.blockSize);

    if (result.ok)
    {
        const auto params = validateParameters();
        if (! params.ok)
            result = { false, "Parameter validation failed: " + params.message, params.name, params.value };
    }

    if (! result.ok)
    {
        limiterReport (sorvel::ParameterOutOfRange, result.message.toRawUTF8(), __LINE__);
        SorvelAudioNode::prepare (0.0, 0); // leaves the node unprepared
        return;
    }

    SorvelAudioNode::prepareToPlay (info);
}

//==============================================================================
bool SorvelLimiterNode::prepareProcessing (double sampleRate, int blockSize)
{
    if (! (sampleRate > 0.0))
    {
        limiterReport (sorvel::InvalidSampleRate, "Invalid sample rate for makeup gain smoother", __LINE__);
        return false;
    }

    rate = sampleRate;
    const int block = juce::jmax (1, blockSize);
    envelope = 0.0f;
    gains.assign ((size_t) juce::jmax (block, minimumGainBuffer), 1.0f);

    lookAhead = juce::jmin ((int) std::ceil (sampleRate * 0.005), maxLookAhead);
    delay.prepare ({ sampleRate, (juce::uint32) block, (juce::uint32) maxChannels });
    delay.setDelay ((float) lookAhead);
    window.prepare (maxLookAhead, lookAhead);

    makeup.reset (sampleRate, 0.05);
    makeup.setCurrentAndTargetValue (1.0f);
    refreshRawPointers();
    truePeakEnabled = raw (rawTruePeak, 0.0f) >= 0.5f;

    const int managerBlock = juce::jmin (block, truePeakChunk);
    const int type = truePeakEnabled ? limiterTruePeakType : SorvelDSP::OversamplingManager::typeNone;

    if (truePeakEnabled && getProcessingChannels() > truePeakChannels)
    {
        limiterReport (sorvel::ParameterOutOfRange, "True Peak supports at most 8 channels", __LINE__);
        return false;
    }

    detection.prepare (sampleRate, managerBlock, truePeakChannels, type);
    clamp.prepare (sampleRate, managerBlock, truePeakChannels, type);

    if (truePeakEnabled)
    {
        const int factor = detection.getFactor();
        truePeakWindow.prepare (truePeakChunk, juce::jmin ((int) std::ceil (factor * sampleRate * 0.005), truePeakChunk));
        truePeakGains.assign ((size_t) truePeakChunk * 4, 1.0f);
        truePeakEnvelope = 0.0f;
        detectionScratch.setSize (truePeakChannels, truePeakChunk);
        clampScratch.setSize (truePeakChannels, truePeakChunk);

        if (! detection.isActive() || ! clamp.isActive())
        {
            // Limiting sample peaks only would pass the inter-sample peaks the
            // user asked to catch: refuse instead.
            limiterReport (sorvel::ParameterOutOfRange, "True peak mode unavailable: oversampler failed to prepare", __LINE__);
            return false;
        }
    }

    ceilingSmoother.reset (sampleRate, 0.012);
    ceilingSmoother.setCurrentAndTargetValue (raw (rawCeiling, LimP::defaultCeiling));
    ceilingPrimed = false;

    setDryPathDelay (getLatencySamples());
    return true;
}

int SorvelLimiterNode::getLatencySamples() const
{
    return lookAhead + (truePeakEnabled && clamp.isActive() ? clamp.getLatencySamples() : 0);
}

void SorvelLimiterNode::flushPendingParameterChangesForRender()
{
    refreshRawPointers();
    SorvelAudioNode::flushPendingParameterChangesForRender();
}

void SorvelLimiterNode::onParametersUpdatedForRender()
{
    if (rawCeiling != nullptr)
        ceilingSmoother.setCurrentAndTargetValue (rawCeiling->load());

    // A switch of true peak between renders re-prepares the oversamplers
    // here (no block runs now), so the render gets the mode it asked for.
    const bool wanted = raw (rawTruePeak, 0.0f) >= 0.5f;
    if (wanted != truePeakEnabled && isPrepared())
        if (! prepareProcessing (getSampleRate(), getBlockSize()))
            SorvelAudioNode::prepare (0.0, 0);
}

uint64_t SorvelLimiterNode::computeParameterHash() const
{
    auto h = SorvelAudioNode::computeParameterHash();
    h = combineParameterHash (h, 3);
    return combineParameterHash (h, raw (rawTruePeak, 0.0f) >= 0.5f ? 1 : 0);
}

SorvelAudioNode::MacroParamInfo SorvelLimiterNode::classifyParameter (const juce::String& id) const
{
    if (id == LimP::ceilingId || id == LimP::attackId || id == LimP::releaseId || id == LimP::mixId)
        return { MacroParamInfo::Bindable, MacroParamInfo::RtSafe };

    if (id == LimP::truePeakId)
        return { MacroParamInfo::Unclassified, MacroParamInfo::Blocked };

    return SorvelAudioNode::classifyParameter (id);
}

//==============================================================================
void SorvelLimiterNode::processAudioBuffer (juce::AudioBuffer<float>& buffer)
{
    const juce::ScopedNoDenormals noDenormals;

    if (! isPrepared() || buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
        return;

    buffer.setNotClear();
    limitBlock (audioengine::buffer::toView (buffer));
}

void SorvelLimiterNode::process (ProcessContext& context)
{
    const juce::ScopedNoDenormals noDenormals;
    auto& block = context.buffers.audio;

    if (block.getNumChannels() == 0 || context.numSamples == 0)
        return;

    if (! isPrepared())
    {
        // Never pass unlimited audio from a limiter that could not prepare.
        block.clear();
        return;
    }

    if (! copyInputOrClear (block))
        return;

    processWithBypassAndMix (block, [this] (const AudioView& b) { limitBlock (b); });
}

//==============================================================================
float SorvelLimiterNode::gainFor (float e, float ceilingDb, float k) const noexcept
{
    if (e <= 1.0e-9f)
        return 1.0f;

    const float over = juce::jmax (20.0f * std::log10 (e), -100.0f) - ceilingDb;
    float g;

    if (k < 0.01f)
        g = juce::jmax (over, 0.0f);
    else if (over <= -k)
        g = 0.0f;
    else if (over < k)
        g = (over + k) * (over + k) / (4.0f * k);
    else
        g = over;

    return -g <= -100.0f ? 0.0f : std::pow (10.0f, -g / 20.0f);
}

void SorvelLimiterNode::limitBlock (const AudioView& block) noexcept
{
    const int channels = juce::jmin ((int) block.getNumChannels(), maxChannels);
    const int n = (int) block.getNumFrames();
    const auto limited = block.getChannelRange (0, (uint32_t) channels);

    replaceNonFiniteSamples (limited);

    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = juce::jmax (peak, juce::FloatVectorOperations::findMaximum (block.getChannel ((uint32_t) c), n),
                           -juce::FloatVectorOperations::findMinimum (block.getChannel ((uint32_t) c), n));
    inputLevelDb.store (limiterLevelDb (peak));

    // Blocks longer than the gain buffer are limited in chunks, never passed on unlimited.
    const int chunk = (int) gains.size();
    for (int start = 0; start < n; start += chunk)
        limitRange (limited, start, juce::jmin (chunk, n - start));
}

void SorvelLimiterNode::limitRange (const AudioView& block, int start, int count) noexcept
{
    const int channels = (int) block.getNumChannels();

    const float c0 = raw (rawCeiling, LimP::defaultCeiling);
    const float releaseMs = raw (rawRelease, LimP::defaultRelease);
    const float attackPct = raw (rawAttack, LimP::defaultAttack);
    const float kneePct = raw (rawKnee, LimP::defaultKnee);

    detectRelease = std::exp (-1.0f / (float) (rate * juce::jmax (releaseMs, 1.0f) * 0.001));
    const float attackSeconds = std::pow (3000.0f, attackPct * 0.01f) * 0.01f * 0.001f;
    detectAttack = attackSeconds;
    detectKnee = kneePct * 0.01f * 12.0f;

    if (ceilingPrimed)
        ceilingSmoother.setTargetValue (c0);
    else
    {
        ceilingSmoother.setCurrentAndTargetValue (c0);
        ceilingPrimed = true;
    }

    float clipRef = c0;
    float maxReduction = 0.0f;

    const bool truePeak = truePeakEnabled && detection.isActive() && clamp.isActive();
    if (truePeak && channels > truePeakChannels)
        limiterReport (sorvel::InvalidChannelCount, "True Peak refused: more than 8 channels", __LINE__);

    if (truePeak && channels <= truePeakChannels)
        detectTruePeaks (block, start, count, channels, clipRef, maxReduction);
    else
        detectSamplePeaks (block, start, count, channels, clipRef, maxReduction);

    for (int c = 0; c < channels; ++c)
    {
        auto* s = block.getChannel ((uint32_t) c) + start;
        for (int i = 0; i < count; ++i)
        {
            delay.pushSample (c, s[i]);
            const float y = delay.popSample (c);
            s[i] = std::isfinite (y) ? y * gains[(size_t) i] : 0.0f;
        }
    }

    const bool autoGain = raw (rawAutoGain, 0.0f) >= 0.5f;
    makeup.setTargetValue (autoGain ? std::pow (10.0f, -c0 / 20.0f) : 1.0f);
    const float clipLevel = autoGain ? 1.0f : std::pow (10.0f, clipRef / 20.0f);

    for (int i = 0; i < count; ++i)
    {
        const float m = makeup.getNextValue();
        for (int c = 0; c < channels; ++c)
            block.getChannel ((uint32_t) c)[start + i] *= m;
    }

    if (truePeak && channels <= truePeakChannels)
        clipTruePeaks (block, start, count, channels, clipLevel);
    else
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::clip (block.getChannel ((uint32_t) c) + start, block.getChannel ((uint32_t) c) + start,
                                               -clipLevel, clipLevel, count);

    float outPeak = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const auto* s = block.getChannel ((uint32_t) c) + start;
        for (int i = 0; i < count; ++i)
            outPeak = juce::jmax (outPeak, std::abs (s[i]));
    }

    gainReduction.store (maxReduction);
    outputPeak.store (outPeak);
    outputLevelDb.store (limiterLevelDb (outPeak));
}

void SorvelLimiterNode::detectSamplePeaks (const AudioView& block, int start, int count, int channels, float& clipRef,
                                           float& maxReduction) noexcept
{
    const float a = std::exp (-1.0f / (float) (detectAttack * rate));
    const float r = detectRelease;

    for (int sub = 0; sub < count; sub += limiterSubBlock)
    {
        const int len = juce::jmin (limiterSubBlock, count - sub);
        const float h = ceilingSmoother.getNextValue();
        clipRef = juce::jmin (clipRef, h);

        for (int i = sub; i < sub + len; ++i)
        {
            float m = 0.0f;
            for (int c = 0; c < channels; ++c)
                m = juce::jmax (m, std::abs (block.getChannel ((uint32_t) c)[start + i]));

            const float wm = window.push (m);
            envelope = wm > envelope ? a * envelope + (1.0f - a) * wm : r * envelope;

            const float g = gainFor (envelope, h, detectKnee);
            gains[(size_t) i] = g;
            maxReduction = juce::jmax (maxReduction, 1.0f - g);
        }

        ceilingSmoother.skip (len - 1);
    }
}

void SorvelLimiterNode::detectTruePeaks (const AudioView& block, int start, int count, int channels, float& clipRef,
                                         float& maxReduction) noexcept
{
    const int factor = detection.getFactor();
    const double osRate = rate * factor;
    const float a = 1.0f - std::exp (-1.0f / (float) (detectAttack * osRate));
    const float r = std::exp (-1.0f / (float) (juce::jmax (1.0f, raw (rawRelease, LimP::defaultRelease)) * 0.001 * osRate));

    for (int sub = 0; sub < count; sub += truePeakChunk)
    {
        const int len = juce::jmin (truePeakChunk, count - sub);

        // Quieter channels of the 8 are silence, so they never raise the maximum.
        for (int c = 0; c < truePeakChannels; ++c)
        {
            if (c < channels)
                detectionScratch.copyFrom (c, 0, block.getChannel ((uint32_t) c) + start + sub, len);
            else
                detectionScratch.clear (c, 0, len);
        }

        const float h = ceilingSmoother.getNextValue();
        ceilingSmoother.skip (len - 1);

        juce::dsp::AudioBlock<float> scratch (detectionScratch.getArrayOfWritePointers(), (size_t) truePeakChannels, 0, (size_t) len);
        int produced = 0;

        detection.process (scratch, [&] (juce::dsp::AudioBlock<float>& up) -> int
        {
            const int total = (int) up.getNumSamples();
            for (int i = 0; i < total; ++i)
            {
                float m = 0.0f;
                for (int c = 0; c < channels; ++c)
                    m = juce::jmax (m, std::abs (up.getSample (c, i)));

                const float wm = truePeakWindow.push (m);
                truePeakEnvelope = wm > truePeakEnvelope ? (1.0f - a) * truePeakEnvelope + a * wm : r * truePeakEnvelope;
                truePeakGains[(size_t) juce::jmin (i, (int) truePeakGains.size() - 1)] = gainFor (truePeakEnvelope, h, detectKnee);
            }
            produced = total;
            return 0;
        });

        // One base-rate gain: the smallest of its oversampled gains.
        const int f = produced >= len * factor ? factor : 1;
        for (int i = 0; i < len; ++i)
        {
            float g = 1.0f;
            for (int k = 0; k < f; ++k)
                g = juce::jmin (g, truePeakGains[(size_t) juce::jmin (i * f + k, (int) truePeakGains.size() - 1)]);
            gains[(size_t) (sub + i)] = g;
            maxReduction = juce::jmax (maxReduction, 1.0f - g);
        }

        clipRef = juce::jmin (clipRef, h);
    }
}

void SorvelLimiterNode::clipTruePeaks (const AudioView& block, int start, int count, int channels, float level) noexcept
{
    for (int sub = 0; sub < count; sub += truePeakChunk)
    {
        const int len = juce::jmin (truePeakChunk, count - sub);

        for (int c = 0; c < truePeakChannels; ++c)
        {
            if (c < channels)
                clampScratch.copyFrom (c, 0, block.getChannel ((uint32_t) c) + start + sub, len);
            else
                clampScratch.clear (c, 0, len);
        }

        juce::dsp::AudioBlock<float> scratch (clampScratch.getArrayOfWritePointers(), (size_t) truePeakChannels, 0, (size_t) len);
        clamp.process (scratch, [level] (juce::dsp::AudioBlock<float>& up) -> int
        {
            for (size_t c = 0; c < up.getNumChannels(); ++c)
                juce::FloatVectorOperations::clip (up.getChannelPointer (c), up.getChannelPointer (c), -level, level, (int) up.getNumSamples());
            return 0;
        });

        for (int c = 0; c < channels; ++c)
            std::copy_n (clampScratch.getReadPointer (c), len, block.getChannel ((uint32_t) c) + start + sub);
    }
}

} // namespace SorvelNodes
