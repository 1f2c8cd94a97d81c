#include "SorvelExpanderNode.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
using ExpP = SorvelExpanderParameters;

// The smoothed parameters in the order of the layout, with their ramp kinds
// (12 ms for the levels, 35 ms ratio, 25 ms attack, 30 ms release).
constexpr const char* expanderIds[] = { ExpP::thresholdId, ExpP::ratioId, ExpP::attackId, ExpP::releaseId, ExpP::rangeId };
constexpr int expanderKinds[] = { 2, 3, 4, 5, 2 };
constexpr float expanderDefaults[] = { ExpP::defaultThreshold, ExpP::defaultRatio, ExpP::defaultAttack, ExpP::defaultRelease, ExpP::defaultRange };

constexpr float expanderSilenceDb = -96.0f;

float expanderCoefficient (float ms, float sampleRate) noexcept
{
    return 1.0f - std::exp (-1.0f / (ms * 0.001f * sampleRate));
}
} // namespace

SorvelExpanderNode::SorvelExpanderNode (int32_t id, float thresholdDb)
    : SorvelAudioNode (id, "Expander", ExpP::createNodeLayout (thresholdDb), true)
{
    for (size_t i = 0; i < keys.size(); ++i)
    {
        keys[i] = SmoothedParameterManager::keyFor (expanderIds[i]);
        const float initial = i == 0 ? ExpP::clamp (ExpP::thresholdId, thresholdDb) : expanderDefaults[i];
        smoothers.addParameter (expanderIds[i], expanderKinds[i], initial);
        lastSeen[i] = expanderDefaults[i];
    }

    fetchRawParameterPointers();
}

SorvelExpanderNode::~SorvelExpanderNode() = default;

//==============================================================================
void SorvelExpanderNode::setThreshold (float v) { setParameterValue (ExpP::thresholdId, ExpP::clamp (ExpP::thresholdId, v)); }
void SorvelExpanderNode::setRatio (float v)     { setParameterValue (ExpP::ratioId, ExpP::clamp (ExpP::ratioId, v)); }
void SorvelExpanderNode::setAttack (float v)    { setParameterValue (ExpP::attackId, ExpP::clamp (ExpP::attackId, v)); }
void SorvelExpanderNode::setRelease (float v)   { setParameterValue (ExpP::releaseId, ExpP::clamp (ExpP::releaseId, v)); }
void SorvelExpanderNode::setRange (float v)     { setParameterValue (ExpP::rangeId, ExpP::clamp (ExpP::rangeId, v)); }

float SorvelExpanderNode::getThreshold() const { return getParameterValue (ExpP::thresholdId); }
float SorvelExpanderNode::getRatio() const     { return getParameterValue (ExpP::ratioId); }
float SorvelExpanderNode::getAttack() const    { return getParameterValue (ExpP::attackId); }
float SorvelExpanderNode::getRelease() const   { return getParameterValue (ExpP::releaseId); }
float SorvelExpanderNode::getRange() const     { return getParameterValue (ExpP::rangeId); }

float SorvelExpanderNode::computeGainDb (float envelope, float threshold, float ratio) noexcept
{
    if (threshold <= envelope)
        return 0.0f;

    const float d = threshold - envelope;
    return juce::jlimit (-80.0f, 0.0f, -(d * ratio - d));
}

//==============================================================================
void SorvelExpanderNode::fetchRawParameterPointers()
{
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = getRawParameterValue (expanderIds[i]);
}

void SorvelExpanderNode::syncParametersForBlock() noexcept
{
    const bool snap = ! processedSincePrepare;
    std::array<float, 5> values {};

    for (size_t i = 0; i < raw.size(); ++i)
    {
        if (raw[i] == nullptr)
            return;
        values[i] = raw[i]->load();
    }

    bool changed = false;

    for (size_t i = 0; i < values.size(); ++i)
        changed = changed || std::abs (values[i] - lastSeen[i]) > 1.0e-6f;

    if (! changed)
        return;

    lastSeen = values;

    for (size_t i = 0; i < values.size(); ++i)
        smoothers.setParameterValue (keys[i], ExpP::clamp (expanderIds[i], values[i]), snap);
}

void SorvelExpanderNode::processExpander (const AudioView& block) noexcept
{
    const int ch = (int) block.getNumChannels();
    const int total = (int) block.getNumFrames();

    if (ch == 0 || total == 0)
        return;

    syncParametersForBlock();
    smoothers.syncPendingTargets();

    const float fs = getSampleRate() > 0.0 ? (float) getSampleRate() : 48000.0f;
    double sumDb = 0.0;

    for (int start = 0; start < total; start += chunkSize)
    {
        const int length = juce::jmin (chunkSize, total - start);
        std::array<float, 5> v {};

        for (size_t i = 0; i < keys.size(); ++i)
            v[i] = ExpP::clamp (expanderIds[i], smoothers.getNextValue (keys[i]));

        const float threshold = v[0], ratio = v[1], range = v[4];
        const float a = expanderCoefficient (v[2], fs);
        const float r = expanderCoefficient (v[3], fs);

        for (int i = start; i < start + length; ++i)
        {
            float peak = 0.0f;

            for (int c = 0; c < ch; ++c)
                if (const float x = block.getChannel ((uint32_t) c)[i]; std::isfinite (x))
                    peak = juce::jmax (peak, std::abs (x));

            float level = peak <= 1.0e-10f ? expanderSilenceDb : juce::jmax (-100.0f, 20.0f * std::log10 (peak));

            if (! std::isfinite (level))
                level = expanderSilenceDb;

            envelopeDb += (level - envelopeDb) * (level > envelopeDb ? a : r);

            if (! std::isfinite (envelopeDb))
                envelopeDb = expanderSilenceDb;

            const float gainDb = juce::jmax (range, computeGainDb (envelopeDb, threshold, ratio));
            const float gain = gainDb > -100.0f ? std::pow (10.0f, gainDb * 0.05f) : 0.0f;

            // A sample that is not finite leaves as 0, like every other effect's.
            for (int c = 0; c < ch; ++c)
            {
                float& x = block.getChannel ((uint32_t) c)[i];
                x = std::isfinite (x) ? x * gain : 0.0f;
            }

            sumDb += gainDb;
        }

        if (length > 1)
            for (auto key : keys)
                smoothers.skip (key, length - 1);
    }

    gainReductionMeter.store ((float) (sumDb / total));
}

float SorvelExpanderNode::peakDb (const AudioView& block) noexcept
{
    if (block.getNumChannels() == 0)
        return -60.0f;

    float peak = 0.0f;

    for (uint32_t c = 0; c < block.getNumChannels(); ++c)
        for (uint32_t i = 0; i < block.getNumFrames(); ++i)
            if (std::isfinite (block.getChannel (c)[i]))
                peak = juce::jmax (peak, std::abs (block.getChannel (c)[i]));

    return peak > 1.0e-10f ? juce::jmax (-100.0f, 20.0f * std::log10 (peak)) : -60.0f;
}

void SorvelExpanderNode::processAudioBlock (const AudioView& block)
{
    const juce::ScopedNoDenormals noDenormals;

    if (! isPrepared() || block.getNumChannels() == 0 || block.getNumFrames() == 0)
        return;

    inputLevelMeter.store (peakDb (block));
    processExpander (block);
    outputLevelMeter.store (peakDb (block));
    processedSincePrepare = true;
}

void SorvelExpanderNode::processAudioBuffer (juce::AudioBuffer<float>& buffer)
{
    if (buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
        return;

    buffer.setNotClear();
    processAudioBlock (audioengine::buffer::toView (buffer));
}

void SorvelExpanderNode::process (ProcessContext& context)
{
    const juce::ScopedNoDenormals noDenormals;
    auto& block = context.buffers.audio;

    if (block.getNumChannels() > 0 && context.numSamples > 0 && copyInputOrKeep (block))
    {
        inputLevelMeter.store (peakDb (block));
        processWithBypassAndMix (block, [this] (const AudioView& b) { processExpander (b); });
        outputLevelMeter.store (peakDb (block));
    }

    processedSincePrepare = true;
}

//==============================================================================
void SorvelExpanderNode::flushPendingParameterChangesForRender()
{
    fetchRawParameterPointers();
    SorvelAudioNode::flushPendingParameterChangesForRender();
}

void SorvelExpanderNode::onParametersUpdatedForRender()
{
    // A render starts on its final values: every smoother jumps.
    for (size_t i = 0; i < keys.size(); ++i)
    {
        if (raw[i] != nullptr)
            lastSeen[i] = raw[i]->load();

        smoothers.setParameterValue (keys[i], ExpP::clamp (expanderIds[i], getParameterValue (expanderIds[i])), true);
    }
}

SorvelAudioNode::MacroParamInfo SorvelExpanderNode::classifyParameter (const juce::String& id) const
{
    for (auto* live : expanderIds)
        if (id == live)
            return { MacroParamInfo::Bindable, MacroParamInfo::RtSafe };

    return SorvelAudioNode::classifyParameter (id);
}

void SorvelExpanderNode::onBypassChanged (bool bypassed)
{
    SorvelAudioNode::onBypassChanged (bypassed);

    if (bypassed)
    {
        gainReductionMeter.store (0.0f);
        outputLevelMeter.store (-60.0f);
    }
}

void SorvelExpanderNode::requestStateReset()
{
    // After a bypassed stretch later changes ramp instead of jumping.
    processedSincePrepare = true;
}

juce::String SorvelExpanderNode::getDescription() const
{
    return "Expander (ID: " + juce::String (getNodeId()) + ")";
}

bool SorvelExpanderNode::prepareProcessing (double sampleRate, int blockSize)
{
    processedSincePrepare = false;
    const int channels = juce::jmax (1, getProcessingChannels());
    updateChannelConfiguration (channels, channels);

    envelopeDb = expanderSilenceDb;
    smoothers.prepare (sampleRate, blockSize);
    fetchRawParameterPointers();

    for (size_t i = 0; i < keys.size(); ++i)
    {
        const float v = raw[i] != nullptr ? raw[i]->load() : expanderDefaults[i];
        smoothers.setParameterValue (keys[i], ExpP::clamp (expanderIds[i], v), true);
        lastSeen[i] = v;
    }

    return true;
}

} // namespace SorvelNodes
