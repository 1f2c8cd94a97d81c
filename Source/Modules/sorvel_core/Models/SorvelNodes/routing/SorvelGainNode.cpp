#include "SorvelGainNode.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
using GainP = SorvelGainParameters;
constexpr const char* gainId = GainP::gainId;
} // namespace

SorvelGainNode::SorvelGainNode (int32_t id, float initialGainDb)
    : SorvelAudioNode (id, "Gain", GainP::createLayout (initialGainDb), false),
      gainKey (SmoothedParameterManager::keyFor (gainId))
{
    if (auto* adapter = getParameterAdapter())
        adapter->getNodeSmoothedParameterIds().insert (gainId);

    const float c = GainP::clamp (initialGainDb);
    smoothers.addParameter (gainId, 1, c);
    smoothers.setParameterValue (gainKey, c, true);

    if (getParameterAdapter() != nullptr && std::abs (initialGainDb) > 0.001f)
        setParameterValue (gainId, c);
}

void SorvelGainNode::setGainDb (float gainDb)
{
    setParameterValue (gainId, gainDb);
}

float SorvelGainNode::getGainDb() const
{
    const float v = getParameterValue (gainId);
    return v == std::numeric_limits<float>::lowest() ? 0.0f : v;
}

float SorvelGainNode::getGainLinear() const
{
    return decibelsToGain (getGainDb());
}

void SorvelGainNode::flushPendingParameterChangesForRender()
{
    SorvelAudioNode::flushPendingParameterChangesForRender();

    if (getParameterAdapter() != nullptr)
        smoothers.setParameterValue (gainKey, getGainDb(), true);
}

SorvelAudioNode::MacroParamInfo SorvelGainNode::classifyParameter (const juce::String& parameterId) const
{
    if (parameterId == gainId)
        return { MacroParamInfo::Bindable, MacroParamInfo::RtSafe };

    return SorvelAudioNode::classifyParameter (parameterId);
}

juce::String SorvelGainNode::getDescription() const
{
    return "Gain node " + juce::String (getNodeId()) + " (" + juce::String (getGainDb(), 1) + " dB)";
}

bool SorvelGainNode::prepareProcessing (double sampleRate, int blockSize)
{
    smoothers.prepare (sampleRate, blockSize);
    rawGain = getRawParameterValue (gainId);
    smoothers.setParameterValue (gainKey, getGainDb(), true);
    return true;
}

void SorvelGainNode::processGain (const AudioView& block)
{
    const int numChannels = (int) block.getNumChannels();
    const int numSamples = (int) block.getNumFrames();

    if (numChannels <= 0 || numSamples <= 0)
        return;

    // The raw value is the parameter's own, already inside its range.
    float target = rawGain != nullptr ? rawGain->load() : GainP::defaultDb;
    if (! std::isfinite (target))
        target = GainP::defaultDb;

    smoothers.setParameterValue (gainKey, target, false);
    smoothers.syncPendingTargets();

    if (! smoothers.isSmoothing (gainKey))
    {
        const float g = decibelsToGain (smoothers.getCurrentValue (gainKey));

        if (std::abs (g - 1.0f) > 1.0e-6f)
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::multiply (block.getChannel ((uint32_t) c), g, numSamples);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float g = decibelsToGain (smoothers.getNextValue (gainKey));

            for (int c = 0; c < numChannels; ++c)
                block.getChannel ((uint32_t) c)[i] *= g;
        }
    }

    float level = 0.0f;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* samples = block.getChannel ((uint32_t) c);
        double sum = 0.0;
        for (int i = 0; i < numSamples; ++i)
            sum += (double) samples[i] * samples[i];
        level = juce::jmax (level, (float) std::sqrt (sum / numSamples));
    }

    outputLevel.store (level);
}

void SorvelGainNode::processGain (juce::AudioBuffer<float>& buffer)
{
    processGain (audioengine::buffer::toView (buffer));
}

void SorvelGainNode::process (ProcessContext& context)
{
    auto& block = context.buffers.audio;

    if (block.getNumChannels() == 0 || context.numSamples == 0)
        return;

    // Without any input the block's own audio is gained; an input that has
    // nothing for this block gives silence.
    if (! copyInputOrKeep (block))
        return;

    processWithBypassAndMix (block, [this] (const AudioView& b) { processGain (b); });
}

} // namespace SorvelNodes
