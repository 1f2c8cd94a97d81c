#include "SorvelTiltEQNode.h"

#include <sorvel_core/Models/SorvelNodes/base/NonFiniteSamples.h>

#include <cmath>

namespace SorvelNodes
{
namespace
{
using TiltP = SorvelTiltEQParameters;

float tiltRawOr (const std::atomic<float>* raw, float fallback) noexcept
{
    const float v = raw != nullptr ? raw->load() : fallback;
    return std::isfinite (v) ? v : fallback;
}
} // namespace

SorvelTiltEQNode::SorvelTiltEQNode (int32_t id)
    : SorvelAudioNode (id, "Tilt EQ", TiltP::createNodeLayout(), true)
{
    rawTilt = getRawParameterValue (TiltP::tiltId);
    rawPivot = getRawParameterValue (TiltP::pivotId);
    rawGain = getRawParameterValue (TiltP::outputGainId);

    tiltSmoother.reset (44100.0, 0.018);
    pivotSmoother.reset (44100.0, 0.030);
    gainSmoother.reset (44100.0, 0.020);
    tiltSmoother.setCurrentAndTargetValue (TiltP::defaultTilt);
    pivotSmoother.setCurrentAndTargetValue (TiltP::defaultPivot);
    gainSmoother.setCurrentAndTargetValue (TiltP::defaultGain);
}

float SorvelTiltEQNode::effectiveTilt() const noexcept  { return TiltP::clampTilt (tiltRawOr (rawTilt, TiltP::defaultTilt)); }
float SorvelTiltEQNode::effectivePivot() const noexcept { return TiltP::clampPivot (tiltRawOr (rawPivot, TiltP::defaultPivot), getSampleRate()); }
float SorvelTiltEQNode::effectiveGain() const noexcept  { return TiltP::clampGain (tiltRawOr (rawGain, TiltP::defaultGain)); }

float SorvelTiltEQNode::getTiltParameter (const juce::String& id) const
{
    const float v = getParameterValue (id);

    if (id == TiltP::tiltId)        return TiltP::clampTilt (v);
    if (id == TiltP::pivotId)       return TiltP::clampPivot (v, getSampleRate());
    if (id == TiltP::outputGainId)  return TiltP::clampGain (v);
    return v;
}

void SorvelTiltEQNode::setTiltParameter (const juce::String& id, float value)
{
    if (id == TiltP::tiltId)             value = TiltP::clampTilt (value);
    else if (id == TiltP::pivotId)       value = TiltP::clampPivot (value, getSampleRate());
    else if (id == TiltP::outputGainId)  value = TiltP::clampGain (value);

    setParameterValue (id, value);
}

void SorvelTiltEQNode::resetFilters()
{
    resetRequested.store (true);
}

void SorvelTiltEQNode::clearFilterState() noexcept
{
    for (auto& f : lowShelves)
        f.reset();
    for (auto& f : highShelves)
        f.reset();
}

void SorvelTiltEQNode::updateShelfCoefficients (float tilt, float pivot) noexcept
{
    const double rate = filterSampleRate;

    if (! TiltP::isSupportedRate (rate) || lowShelf == nullptr || highShelf == nullptr)
        return;

    using Shelf = juce::dsp::IIR::ArrayCoefficients<float>;
    const float f = TiltP::clampPivot (pivot, rate);
    const float half = TiltP::clampTilt (tilt * 0.5f);

    // Assignment from an array rewrites the shared objects in place: every
    // channel's shelves change at once, without state reset or allocation.
    *lowShelf = Shelf::makeLowShelf (rate, f, 0.707f, juce::Decibels::decibelsToGain (-half));
    *highShelf = Shelf::makeHighShelf (rate, f, 0.707f, juce::Decibels::decibelsToGain (half));
}

void SorvelTiltEQNode::followTargets() noexcept
{
    const float tilt = effectiveTilt(), pivot = effectivePivot(), gain = effectiveGain();

    if (snapRequested.exchange (false))
    {
        tiltSmoother.setCurrentAndTargetValue (tilt);
        pivotSmoother.setCurrentAndTargetValue (pivot);
        gainSmoother.setCurrentAndTargetValue (gain);
        return;
    }

    auto retarget = [] (juce::SmoothedValue<float>& s, float target)
    {
        if (std::abs (s.getTargetValue() - target) > 1.0e-7f)
            s.setTargetValue (target);
    };

    retarget (tiltSmoother, tilt);
    retarget (pivotSmoother, pivot);
    retarget (gainSmoother, gain);
}

void SorvelTiltEQNode::tiltBlock (const AudioView& block) noexcept
{
    const int numSamples = (int) block.getNumFrames();
    const int channels = juce::jmin ((int) block.getNumChannels(), (int) lowShelves.size());

    if (numSamples == 0 || channels == 0)
        return;

    if (resetRequested.exchange (false))
        clearFilterState();

    followTargets();

    const bool flat = std::abs (tiltSmoother.getCurrentValue()) < 0.001f && std::abs (gainSmoother.getCurrentValue()) < 0.001f
                      && ! tiltSmoother.isSmoothing() && ! pivotSmoother.isSmoothing() && ! gainSmoother.isSmoothing();

    if (flat)
    {
        if (! passthrough)
            clearFilterState();
        passthrough = true;
        return;
    }

    passthrough = false;

    for (int start = 0; start < numSamples; start += subBlockSize)
    {
        const int n = juce::jmin (subBlockSize, numSamples - start);
        updateShelfCoefficients (tiltSmoother.getCurrentValue(), pivotSmoother.getCurrentValue());

        for (int i = 0; i < n; ++i)
            gains[i] = juce::Decibels::decibelsToGain (gainSmoother.getNextValue());

        for (int c = 0; c < channels; ++c)
        {
            auto* samples = block.getChannel ((uint32_t) c) + start;
            auto& low = lowShelves[(size_t) c];
            auto& high = highShelves[(size_t) c];

            for (int i = 0; i < n; ++i)
                samples[i] = high.processSample (low.processSample (samples[i])) * gains[i];
        }

        tiltSmoother.skip (n);
        pivotSmoother.skip (n);
    }

    for (int c = 0; c < channels; ++c)
    {
        lowShelves[(size_t) c].snapToZero();
        highShelves[(size_t) c].snapToZero();
    }
}

void SorvelTiltEQNode::processAudioBlock (const AudioView& block)
{
    const juce::ScopedNoDenormals noDenormals;

    if (! isPrepared())
    {
        block.clear();
        return;
    }

    tiltBlock (block);
}

void SorvelTiltEQNode::processAudioBuffer (juce::AudioBuffer<float>& buffer)
{
    if (! isPrepared())
    {
        buffer.clear();
        return;
    }

    processAudioBlock (audioengine::buffer::toView (buffer));
}

bool SorvelTiltEQNode::loadState (const juce::ValueTree& state)
{
    if (! SorvelAudioNode::loadState (state))
        return false;

    auto legacy = [this, &state] (const char* key, const char* id)
    {
        if (state.hasProperty (key))
        {
            const float v = (float) state.getProperty (key);
            if (std::isfinite (v))
                setTiltParameter (id, v);
        }
    };

    legacy ("tiltAmount", TiltP::tiltId);
    legacy ("pivotFrequency", TiltP::pivotId);
    legacy (state.hasProperty (TiltP::outputGainId) ? TiltP::outputGainId : "gain", TiltP::outputGainId);

    snapRequested.store (true);
    return true;
}

void SorvelTiltEQNode::onParametersUpdatedForRender()
{
    snapRequested.store (true);
}

SorvelAudioNode::MacroParamInfo SorvelTiltEQNode::classifyParameter (const juce::String& id) const
{
    if (id == TiltP::tiltId || id == TiltP::pivotId || id == TiltP::outputGainId)
        return { MacroParamInfo::Bindable, MacroParamInfo::RtSafe };

    return SorvelAudioNode::classifyParameter (id);
}

juce::String SorvelTiltEQNode::getDescription() const
{
    return "Tilt EQ node " + juce::String (getNodeId()) + " (tilt: " + juce::String (effectiveTilt(), 1) + " dB, pivot: "
           + juce::String (effectivePivot(), 0) + " Hz)";
}

bool SorvelTiltEQNode::prepareProcessing (double sampleRate, int blockSize)
{
    juce::ignoreUnused (blockSize);

    if (! TiltP::isSupportedRate (sampleRate))
        return false;

    // Runs under the owner's structural change, never beside a block.
    filterSampleRate = sampleRate;

    tiltSmoother.reset (sampleRate, 0.018);
    pivotSmoother.reset (sampleRate, 0.030);
    gainSmoother.reset (sampleRate, 0.020);

    const float pivot = effectivePivot();
    if (std::abs (getParameterValue (TiltP::pivotId) - pivot) > 0.001f)
        setParameterValue (TiltP::pivotId, pivot);

    tiltSmoother.setCurrentAndTargetValue (effectiveTilt());
    pivotSmoother.setCurrentAndTargetValue (pivot);
    gainSmoother.setCurrentAndTargetValue (effectiveGain());
    snapRequested.store (false);
    resetRequested.store (false);

    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    if (lowShelf == nullptr)
        lowShelf = new Coefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    if (highShelf == nullptr)
        highShelf = new Coefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);

    if ((int) lowShelves.size() != maxChannels)
    {
        lowShelves.clear();
        highShelves.clear();
        lowShelves.reserve ((size_t) maxChannels);
        highShelves.reserve ((size_t) maxChannels);

        for (int c = 0; c < maxChannels; ++c)
        {
            lowShelves.emplace_back (lowShelf);
            highShelves.emplace_back (highShelf);
        }
    }

    updateShelfCoefficients (tiltSmoother.getCurrentValue(), pivot);
    clearFilterState();
    passthrough = false;
    return true;
}

void SorvelTiltEQNode::process (ProcessContext& context)
{
    const juce::ScopedNoDenormals noDenormals;
    auto& block = context.buffers.audio;

    if (! isPrepared() || block.getNumChannels() == 0 || context.numSamples == 0)
        return;

    if (! copyInputOrClear (block))
        return;

    replaceNonFiniteSamples (block);
    processWithBypassAndMix (block, [this] (const AudioView& b) { tiltBlock (b); });
}

} // namespace SorvelNodes
