#include "SorvelDelayNode.h"
#include "StereoWidthUtils.h"

#include <sorvel_core/Models/SorvelNodes/base/NonFiniteSamples.h>

#include <cmath>

namespace SorvelNodes
{
namespace
{
using DelayP = SorvelDelayParameters;

constexpr const char* delayValueIds[] = { DelayP::delayTimeId, DelayP::feedbackId, DelayP::highPassId, DelayP::lowPassId,
                                          DelayP::highPassQId, DelayP::lowPassQId, DelayP::stereoWidthId };

bool delayValuesDiffer (float a, float b) noexcept
{
    return std::abs (a - b) > 1.0e-6f;
}
} // namespace

SorvelDelayNode::SorvelDelayNode (int32_t id, float delayTimeSeconds)
    : SorvelAudioNode (id, "Delay", DelayP::createNodeLayout (delayTimeSeconds), true)
{
    for (int i = 0; i < 7; ++i)
        raw[i] = getRawParameterValue (delayValueIds[i]);

    cached = readValues();
}

std::unique_ptr<SorvelDelayNode> SorvelDelayNode::create (int32_t id, float delayTimeSeconds)
{
    return std::make_unique<SorvelDelayNode> (id, delayTimeSeconds);
}

void SorvelDelayNode::setDelayTime (float s)    { setParameterValue (DelayP::delayTimeId, s); }
float SorvelDelayNode::getDelayTime() const     { return getParameterValue (DelayP::delayTimeId); }
void SorvelDelayNode::setFeedback (float f)     { setParameterValue (DelayP::feedbackId, f); }
float SorvelDelayNode::getFeedback() const      { return getParameterValue (DelayP::feedbackId); }
void SorvelDelayNode::setMix (float m)          { setParameterValue (DelayP::mixId, m); }
float SorvelDelayNode::getMix() const           { return getParameterValue (DelayP::mixId); }
void SorvelDelayNode::setHighPass (float hz)    { setParameterValue (DelayP::highPassId, hz); }
float SorvelDelayNode::getHighPass() const      { return getParameterValue (DelayP::highPassId); }
void SorvelDelayNode::setLowPass (float hz)     { setParameterValue (DelayP::lowPassId, hz); }
float SorvelDelayNode::getLowPass() const       { return getParameterValue (DelayP::lowPassId); }
void SorvelDelayNode::setStereoWidth (float w)  { setParameterValue (DelayP::stereoWidthId, w); }
float SorvelDelayNode::getStereoWidth() const   { return getParameterValue (DelayP::stereoWidthId); }

SorvelDelayNode::Values SorvelDelayNode::readValues() const noexcept
{
    const float defaults[7] = { DelayP::defaultDelayTime, DelayP::defaultFeedback, DelayP::defaultHighPass, DelayP::defaultLowPass,
                                DelayP::defaultQ, DelayP::defaultQ, DelayP::defaultWidth };
    float v[7];

    for (int i = 0; i < 7; ++i)
    {
        const float r = raw[i] != nullptr ? raw[i]->load() : defaults[i];
        v[i] = std::isfinite (r) ? DelayP::clamp (delayValueIds[i], r) : defaults[i];
    }

    return { v[0], v[1], v[2], v[3], v[4], v[5], v[6] };
}

float SorvelDelayNode::filterCeiling() const noexcept
{
    return dspSampleRate > 0.0 ? juce::jmax (20.0f, (float) (0.49 * dspSampleRate)) : 20000.0f;
}

float SorvelDelayNode::getEffectiveHighPassCutoff() const noexcept
{
    return juce::jlimit (20.0f, filterCeiling(), readValues().highPass);
}

float SorvelDelayNode::getEffectiveLowPassCutoff() const noexcept
{
    return juce::jlimit (20.0f, filterCeiling(), readValues().lowPass);
}

void SorvelDelayNode::applyFilterValues (const Values& v) noexcept
{
    const float ceiling = filterCeiling();
    highPassFilter.setCutoffFrequency (juce::jlimit (20.0f, ceiling, v.highPass));
    highPassFilter.setResonance (v.highPassQ);
    lowPassFilter.setCutoffFrequency (juce::jlimit (20.0f, ceiling, v.lowPass));
    lowPassFilter.setResonance (v.lowPassQ);
}

void SorvelDelayNode::snapTo (const Values& v) noexcept
{
    cached = v;
    applyFilterValues (v);
    delaySmoother.setCurrentAndTargetValue ((float) (v.delayTime * dspSampleRate));
    widthSmoother.setCurrentAndTargetValue (v.width);
}

void SorvelDelayNode::applyPendingRequests() noexcept
{
    if (snapRequested.exchange (false))
        snapTo (readValues());

    if (clearRequested.exchange (false))
    {
        highPassFilter.reset();
        lowPassFilter.reset();
        delayLine.reset();
    }
}

void SorvelDelayNode::updateSmoothedParameters() noexcept
{
    if (dspSampleRate <= 0.0 || ! dspReady)
        return;

    const auto v = readValues();

    if (! (delayValuesDiffer (v.delayTime, cached.delayTime) || delayValuesDiffer (v.feedback, cached.feedback)
           || delayValuesDiffer (v.highPass, cached.highPass) || delayValuesDiffer (v.lowPass, cached.lowPass)
           || delayValuesDiffer (v.highPassQ, cached.highPassQ) || delayValuesDiffer (v.lowPassQ, cached.lowPassQ)
           || delayValuesDiffer (v.width, cached.width)))
        return;

    cached = v;
    widthSmoother.setTargetValue (v.width);
    applyFilterValues (v);
    delaySmoother.setTargetValue ((float) (v.delayTime * dspSampleRate));
}

void SorvelDelayNode::echoBlock (const AudioView& block) noexcept
{
    const int numSamples = (int) block.getNumFrames();
    const int channels = juce::jmin (maxChannels, (int) block.getNumChannels());

    if (numSamples == 0 || channels == 0)
        return;

    // Read once per block, not smoothed: the saturator keeps any value stable.
    const float feedback = cached.feedback;
    float* pointers[maxChannels] {};

    for (int c = 0; c < channels; ++c)
        pointers[c] = block.getChannel ((uint32_t) c);

    for (int i = 0; i < numSamples; ++i)
    {
        const float d = delaySmoother.getNextValue();

        for (int c = 0; c < channels; ++c)
        {
            const float x = pointers[c][i];
            float y = delayLine.popSample (c, d);
            y = highPassFilter.processSample (c, y);
            y = lowPassFilter.processSample (c, y);
            delayLine.pushSample (c, std::tanh (y * feedback + x));
            pointers[c][i] = y;
        }
    }

    StereoWidthUtils::applySmoothed (pointers, channels, numSamples, widthSmoother);
    highPassFilter.snapToZero();
    lowPassFilter.snapToZero();
}

void SorvelDelayNode::processAudioBlock (const AudioView& block)
{
    const juce::ScopedNoDenormals noDenormals;

    if (! isPrepared() || ! dspReady || block.getNumChannels() == 0 || block.getNumFrames() == 0)
        return;

    applyPendingRequests();
    updateSmoothedParameters();
    echoBlock (block);
}

void SorvelDelayNode::processAudioBuffer (juce::AudioBuffer<float>& buffer)
{
    buffer.setNotClear();
    processAudioBlock (audioengine::buffer::toView (buffer));
}

void SorvelDelayNode::clearDelayBuffers()
{
    clearRequested.store (true);
}

void SorvelDelayNode::onParametersUpdatedForRender()
{
    snapRequested.store (true);
}

SorvelAudioNode::MacroParamInfo SorvelDelayNode::classifyParameter (const juce::String& id) const
{
    if (id == DelayP::delayTimeId || id == DelayP::stereoWidthId)
        return { MacroParamInfo::Bindable, MacroParamInfo::RtSafe };

    return SorvelAudioNode::classifyParameter (id);
}

double SorvelDelayNode::getTailLengthSeconds() const
{
    const double d = juce::jlimit (0.001, 2.0, (double) getDelayTime());
    const double g = juce::jmin (0.95, std::abs ((double) getFeedback()));
    const double repeats = g > 0.0001 ? -60.0 / (20.0 * std::log10 (g)) : 0.0;
    return (repeats + 1.0) * d;
}

juce::String SorvelDelayNode::getDescription() const
{
    return "Professional Delay/Echo (ID: " + juce::String (getNodeId()) + ")";
}

bool SorvelDelayNode::prepareProcessing (double sampleRate, int blockSize)
{
    // Runs under the owner's structural change, never beside a block: the
    // line is sized here for 2 s at this rate, for every channel at once.
    dspReady = false;
    dspSampleRate = sampleRate;

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (1, blockSize), (juce::uint32) maxChannels };

    highPassFilter.prepare (spec);
    highPassFilter.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    delayLine.setMaximumDelayInSamples (juce::jmax (4, (int) (2.0 * sampleRate)));
    delayLine.prepare (spec);
    lowPassFilter.prepare (spec);
    lowPassFilter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);

    delaySmoother.reset (sampleRate, 0.05);
    widthSmoother.reset (sampleRate, 0.05);
    snapTo (readValues());

    highPassFilter.reset();
    lowPassFilter.reset();
    delayLine.reset();
    clearRequested.store (false);
    snapRequested.store (false);
    dspReady = true;
    return true;
}

void SorvelDelayNode::process (ProcessContext& context)
{
    const juce::ScopedNoDenormals noDenormals;
    auto& block = context.buffers.audio;

    if (block.getNumChannels() == 0 || context.numSamples == 0)
        return;

    if (! dspReady)
    {
        block.clear();
        return;
    }

    if (! copyInputOrKeep (block))
        return;

    replaceNonFiniteSamples (block);
    applyPendingRequests();
    updateSmoothedParameters();
    processWithBypassAndMix (block, [this] (const AudioView& b) { echoBlock (b); });
}

} // namespace SorvelNodes
