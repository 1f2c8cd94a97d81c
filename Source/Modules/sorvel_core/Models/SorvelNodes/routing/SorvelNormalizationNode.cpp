#include "SorvelNormalizationNode.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
using NormP = SorvelNormalizationParameters;
const juce::String typeId (NormP::typeId), targetId (NormP::targetId), peakId (NormP::peakId), rmsId (NormP::rmsId), lufsId (NormP::lufsId);

constexpr double smoothingSeconds = 0.05;
}

class SorvelNormalizationNode::ParameterListener : public juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit ParameterListener (SorvelNormalizationNode& n) : node (n) {}

    void parameterChanged (const juce::String&, float) override
    {
        node.readSettingsFromParameters();
        node.gainDirty = true;
        node.publishCustomData();
    }

private:
    SorvelNormalizationNode& node;
};

SorvelAudioNode::ParameterLayout SorvelNormalizationNode::createNormalizationParameterLayout (const NormalizationSettings& d)
{
    return SorvelNormalizationParameters::createLayout (d);
}

SorvelNormalizationNode::SorvelNormalizationNode (int32_t id, const NormalizationSettings& initial)
    : SorvelAudioNode (id, "Normalization", createNormalizationParameterLayout (initial), false),
      settings (initial)
{
    listener = std::make_unique<ParameterListener> (*this);

    for (auto* pid : { &typeId, &targetId, &peakId, &rmsId, &lufsId })
        getParameterState().addParameterListener (*pid, listener.get());

    resetParametersToDefaults();
    gain = computeGain();
    gainSmoother.setCurrentAndTargetValue (gain);
    publishCustomData();
}

SorvelNormalizationNode::~SorvelNormalizationNode()
{
    for (auto* pid : { &typeId, &targetId, &peakId, &rmsId, &lufsId })
        getParameterState().removeParameterListener (*pid, listener.get());
}

void SorvelNormalizationNode::setNormalizationSettings (const NormalizationSettings& s)
{
    {
        const juce::ScopedLock sl (settingsLock);
        settings = s;
    }

    // Outside settingsLock: a parameter change calls readSettingsFromParameters
    // back under the parameter's listener lock, and that takes settingsLock.
    setParameterValue (typeId, (float) s.type);
    setParameterValue (targetId, s.target);
    setParameterValue (peakId, s.sourcePeak);
    setParameterValue (rmsId, s.sourceRMS);
    setParameterValue (lufsId, s.sourceLoudness);
    gainDirty = true;
}

NormalizationSettings SorvelNormalizationNode::getNormalizationSettings() const
{
    const juce::ScopedLock sl (settingsLock);
    return settings;
}

void SorvelNormalizationNode::readSettingsFromParameters()
{
    const float type = getParameterValue (typeId);
    const float target = getParameterValue (targetId);
    const float peak = getParameterValue (peakId);
    const float rms = getParameterValue (rmsId);
    const float lufs = getParameterValue (lufsId);

    const juce::ScopedLock sl (settingsLock);
    // The parameters' ranges have already limited every value.
    settings.type = (int) type;
    settings.target = target;
    settings.sourcePeak = peak;
    settings.sourceRMS = rms;
    settings.sourceLoudness = lufs;
}

float SorvelNormalizationNode::computeGain() const
{
    const float t = getParameterValue (targetId);
    const float peak = getParameterValue (peakId);
    const float rms = getParameterValue (rmsId);
    const float lufs = getParameterValue (lufsId);

    float g = 1.0f;

    switch ((int) getParameterValue (typeId))
    {
        case 1: if (peak > 0.0f) g = std::pow (10.0f, t / 20.0f) / peak; break;
        case 2: if (rms > 0.0f)  g = std::pow (10.0f, t / 20.0f) / rms;  break;
        case 3: if (lufs > -70.0f) g = std::pow (10.0f, (t - lufs) / 20.0f); break;
        default: break;
    }

    g = juce::jlimit (0.001f, 1000.0f, g);
    return std::isfinite (g) ? g : 1.0f;
}

void SorvelNormalizationNode::publishCustomData()
{
    const auto s = getNormalizationSettings();
    auto data = getCustomDataCopy();

    data->setProperty ("schemaVersion", 1);
    data->setProperty ("category", "Analysis/Utility");
    data->setProperty ("analysisKind", "Normalization");
    data->setProperty ("normalizationType", s.type);
    data->setProperty ("targetLoudness", (double) s.target);
    data->setProperty ("sourcePeak", (double) s.sourcePeak);
    data->setProperty ("sourceRMS", (double) s.sourceRMS);
    data->setProperty ("sourceLUFS", (double) s.sourceLoudness);
    data->setProperty ("supportsRealtime", true);
    data->setProperty ("supportsOffline", true);
    data->setProperty ("isBypassed", isBypassed());

    setCustomData (juce::var (data.get()));
}

//==============================================================================
void SorvelNormalizationNode::setSourceLoudness (float peak, float rms, float lufs)
{
    loudnessValid = std::isfinite (peak) && std::isfinite (rms) && std::isfinite (lufs);

    const float p = ! std::isfinite (peak) || peak < 0.0f ? 0.0f : juce::jmin (peak, 1.0f);
    const float r = ! std::isfinite (rms) || rms < 0.0f ? 0.0f : juce::jmin (rms, 1.0f);
    const float l = ! std::isfinite (lufs) ? -70.0f : juce::jlimit (-100.0f, 10.0f, lufs);

    int type;

    {
        const juce::ScopedLock sl (settingsLock);
        settings.sourcePeak = p;
        settings.sourceRMS = r;
        settings.sourceLoudness = l;
    }

    setParameterValue (peakId, p);
    setParameterValue (rmsId, r);
    setParameterValue (lufsId, l);
    loudnessToken.fetch_add (1);

    {
        const juce::ScopedLock sl (settingsLock);
        type = settings.type;
    }

    if (type != 0)
        gainDirty = true;
}

bool SorvelNormalizationNode::needsLoudnessData() const
{
    return (int) getParameterValue (typeId) != 0;
}

bool SorvelNormalizationNode::hasValidSourceLoudnessForRender() const
{
    return loudnessToken.load() != 0 && loudnessValid.load();
}

//==============================================================================
bool SorvelNormalizationNode::loadState (const juce::ValueTree& state)
{
    if (! SorvelAudioNode::loadState (state))
        return false;

    readSettingsFromParameters();
    gainDirty = true;
    publishCustomData();
    return true;
}

void SorvelNormalizationNode::flushPendingParameterChangesForRender()
{
    readSettingsFromParameters();
    publishCustomData();

    // A render starts exactly at the gain the settings call for, without a glide.
    gain = computeGain();
    gainDirty = false;
    gainSmoother.setCurrentAndTargetValue (gain);
}

SorvelAudioNode::MacroParamInfo SorvelNormalizationNode::classifyParameter (const juce::String& id) const
{
    if (id == targetId)
        return { MacroParamInfo::Bindable, MacroParamInfo::RenderOnly };

    if (id == peakId || id == rmsId || id == lufsId)
        return { MacroParamInfo::Unclassified, MacroParamInfo::Blocked };

    return { MacroParamInfo::Unclassified, MacroParamInfo::RenderOnly };
}

bool SorvelNormalizationNode::prepareProcessing (double sampleRate, int)
{
    gainSmoother.reset ((int) std::floor (smoothingSeconds * sampleRate));
    gainSmoother.setCurrentAndTargetValue (gain);
    return true;
}

audioengine::graph::NodeProperties SorvelNormalizationNode::getNodeProperties()
{
    audioengine::graph::NodeProperties props;
    props.hasAudio = true;
    props.numberOfChannels = getProcessingChannels();
    props.nodeID = (size_t) getNodeId();
    return props;
}

void SorvelNormalizationNode::processBlock (const AudioView& block)
{
    const int channels = (int) block.getNumChannels();
    const int samples = (int) block.getNumFrames();

    if (channels == 0 || samples == 0)
        return;

    if (gainDirty.exchange (false))
        gain = computeGain();

    if (! juce::approximatelyEqual (gainSmoother.getTargetValue(), gain))
        gainSmoother.setTargetValue (gain);

    if (! gainSmoother.isSmoothing())
    {
        const float g = gainSmoother.getCurrentValue();
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::multiply (block.getChannel ((uint32_t) c), g, samples);
        return;
    }

    for (int i = 0; i < samples; ++i)
    {
        const float g = gainSmoother.getNextValue();
        for (int c = 0; c < channels; ++c)
            block.getChannel ((uint32_t) c)[i] *= g;
    }
}

void SorvelNormalizationNode::processNormalization (juce::AudioBuffer<float>& buffer)
{
    processBlock (audioengine::buffer::toView (buffer));
}

void SorvelNormalizationNode::process (ProcessContext& context)
{
    auto& block = context.buffers.audio;

    if (block.getNumChannels() == 0 || context.numSamples == 0)
        return;

    if (! copyInputOrClear (block))
        return;

    applyPendingBypassChanges();

    if (isBypassed())
    {
        requestStateReset();
        return;
    }

    processBlock (block);
}

} // namespace SorvelNodes
