#include "SorvelFilterNode.h"

#include <sorvel_core/Models/SorvelNodes/base/NonFiniteSamples.h>
#include <sorvel_core/utils/ApproxEqual.h>

#include <cmath>

namespace SorvelNodes
{
namespace
{
using FilterP = SorvelFilterParameters;
} // namespace

SorvelFilterNode::SorvelFilterNode (int32_t id, float cutoffHz, float resonance, int filterType)
    : SorvelAudioNode (id, "Filter", FilterP::createNodeLayout (cutoffHz, resonance, filterType), true)
{
    rawCutoff = getRawParameterValue (FilterP::cutoffId);
    rawResonance = getRawParameterValue (FilterP::resonanceId);
    rawType = getRawParameterValue (FilterP::typeId);

    cutoffSmoother.setCurrentAndTargetValue (juce::jmax (FilterP::clampCutoff (cutoffHz), 20.0f));
    resonanceSmoother.setCurrentAndTargetValue (FilterP::clampResonance (resonance));
}

void SorvelFilterNode::setCutoff (float hz)     { setParameterValue (FilterP::cutoffId, FilterP::clampCutoff (hz)); }
void SorvelFilterNode::setResonance (float q)   { setParameterValue (FilterP::resonanceId, FilterP::clampResonance (q)); }
void SorvelFilterNode::setFilterType (int type) { setParameterValue (FilterP::typeId, (float) type); }
float SorvelFilterNode::getCutoff() const       { return getParameterValue (FilterP::cutoffId); }
float SorvelFilterNode::getResonance() const    { return getParameterValue (FilterP::resonanceId); }
int SorvelFilterNode::getFilterType() const     { return (int) getParameterValue (FilterP::typeId); }

juce::String SorvelFilterNode::getFilterTypeName (int type)
{
    const auto names = FilterP::typeNames();
    return juce::isPositiveAndBelow (type, names.size()) ? names[type] : juce::String ("Unknown");
}

float SorvelFilterNode::currentCutoff() const noexcept
{
    return FilterP::clampCutoff (rawCutoff != nullptr ? rawCutoff->load() : FilterP::defaultCutoff);
}

float SorvelFilterNode::currentResonance() const noexcept
{
    return FilterP::clampResonance (rawResonance != nullptr ? rawResonance->load() : FilterP::defaultResonance);
}

void SorvelFilterNode::applyFilterType() noexcept
{
    using Mode = juce::dsp::StateVariableTPTFilterType;
    const int type = rawType != nullptr ? (int) rawType->load() : 0;
    filter.setType (type == FilterP::highPass ? Mode::highpass : type == FilterP::bandPass ? Mode::bandpass : Mode::lowpass);
}

void SorvelFilterNode::applyPendingReset() noexcept
{
    if (! resetRequested.exchange (false))
        return;

    filter.reset();
    cutoffSmoother.setCurrentAndTargetValue (currentCutoff());
    resonanceSmoother.setCurrentAndTargetValue (currentResonance());
}

void SorvelFilterNode::filterRange (const AudioView& block, int start, int count, float cutoff, float q) noexcept
{
    const float ceiling = juce::jmax (20.0f, (float) (0.49 * filterSampleRate));
    filter.setCutoffFrequency (juce::jlimit (20.0f, ceiling, cutoff));
    filter.setResonance (q);

    const int channels = juce::jmin ((int) block.getNumChannels(), maxChannels);

    for (int c = 0; c < channels; ++c)
    {
        auto* samples = block.getChannel ((uint32_t) c) + start;
        for (int i = 0; i < count; ++i)
            samples[i] = filter.processSample (c, samples[i]);
    }
}

void SorvelFilterNode::filterBlock (const AudioView& block) noexcept
{
    const int numSamples = (int) block.getNumFrames();

    if (block.getNumChannels() == 0 || numSamples == 0 || filterSampleRate <= 0.0)
        return;

    if (cutoffSmoother.isSmoothing() || resonanceSmoother.isSmoothing())
    {
        for (int start = 0; start < numSamples; start += subBlockSize)
        {
            const int s = juce::jmin (subBlockSize, numSamples - start);
            const float cutoff = cutoffSmoother.getNextValue();
            const float q = resonanceSmoother.getNextValue();
            cutoffSmoother.skip (s - 1);
            resonanceSmoother.skip (s - 1);
            filterRange (block, start, s, cutoff, q);
        }
    }
    else
    {
        filterRange (block, 0, numSamples, cutoffSmoother.getCurrentValue(), resonanceSmoother.getCurrentValue());
    }

    filter.snapToZero();
}

void SorvelFilterNode::processAudioBlock (const AudioView& block)
{
    const juce::ScopedNoDenormals noDenormals;

    if (! isPrepared() || block.getNumChannels() == 0 || block.getNumFrames() == 0)
        return;

    applyPendingReset();
    replaceNonFiniteSamples (block);
    cutoffSmoother.setCurrentAndTargetValue (currentCutoff());
    resonanceSmoother.setCurrentAndTargetValue (currentResonance());
    applyFilterType();
    filterBlock (block);
}

void SorvelFilterNode::processAudioBuffer (juce::AudioBuffer<float>& buffer)
{
    buffer.setNotClear();
    processAudioBlock (audioengine::buffer::toView (buffer));
}

std::complex<double> SorvelFilterNode::getFrequencyResponse (double f) const
{
    const double fs = filterSampleRate > 0.0 ? filterSampleRate : 48000.0;
    const double cutoff = juce::jlimit (20.0, 0.4995 * fs, (double) getCutoff());
    const double g = std::tan (juce::MathConstants<double>::pi * cutoff / fs);
    const double k = g / juce::jmax ((double) getResonance(), 0.3);
    const auto z = std::polar (1.0, -juce::MathConstants<double>::twoPi * f / fs);
    const auto d = (1.0 + k + g * g) + 2.0 * (g * g - 1.0) * z + (1.0 - k + g * g) * z * z;

    std::complex<double> n;
    switch (getFilterType())
    {
        case FilterP::highPass: n = 1.0 - 2.0 * z + z * z; break;
        case FilterP::bandPass: n = g * (1.0 - z * z); break;
        default:                n = g * g * (1.0 + 2.0 * z + z * z); break;
    }

    return n / d;
}

void SorvelFilterNode::onParametersUpdatedForRender()
{
    cutoffSmoother.setCurrentAndTargetValue (currentCutoff());
    resonanceSmoother.setCurrentAndTargetValue (currentResonance());
    resetRequested.store (true);
}

SorvelAudioNode::MacroParamInfo SorvelFilterNode::classifyParameter (const juce::String& id) const
{
    if (id == FilterP::cutoffId || id == FilterP::resonanceId)
        return { MacroParamInfo::Bindable, MacroParamInfo::RtSafe };

    return SorvelAudioNode::classifyParameter (id);
}

juce::String SorvelFilterNode::getDescription() const
{
    return "Filter (ID: " + juce::String (getNodeId()) + ")";
}

bool SorvelFilterNode::prepareProcessing (double sampleRate, int blockSize)
{
    // Runs under the owner's structural change, never beside a block: the
    // filter's per-channel state is sized here, for every channel at once.
    filter.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, blockSize), (juce::uint32) maxChannels });
    filterSampleRate = sampleRate;

    cutoffSmoother.reset (sampleRate, 0.05);
    resonanceSmoother.reset (sampleRate, 0.05);
    cutoffSmoother.setCurrentAndTargetValue (currentCutoff());
    resonanceSmoother.setCurrentAndTargetValue (currentResonance());
    resetRequested.store (false);
    return true;
}

void SorvelFilterNode::process (ProcessContext& context)
{
    const juce::ScopedNoDenormals noDenormals;
    auto& block = context.buffers.audio;

    if (block.getNumChannels() == 0 || context.numSamples == 0)
        return;

    applyPendingReset();

    if (! copyInputOrClear (block))
        return;

    replaceNonFiniteSamples (block);
    applyFilterType();

    const float cutoff = currentCutoff();
    if (! sorvel::approxEqual (cutoff, cutoffSmoother.getTargetValue()))
        cutoffSmoother.setTargetValue (cutoff);

    const float q = currentResonance();
    if (! sorvel::approxEqual (q, resonanceSmoother.getTargetValue()))
        resonanceSmoother.setTargetValue (q);

    processWithBypassAndMix (block, [this] (const AudioView& b) { filterBlock (b); });
}

} // namespace SorvelNodes
