#include "SorvelGainProcessingCore.h"

namespace SorvelNodes
{
namespace
{
const juce::String gainId ("gainDb");
}

juce::AudioProcessorValueTreeState::ParameterLayout SorvelGainProcessingCore::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { gainId, 1 }, "Gain",
                                                             juce::NormalisableRange<float> (-60.0f, 12.0f, 0.01f), 0.0f));
    return layout;
}

SorvelGainProcessingCore::SorvelGainProcessingCore (int32_t id, float initialGainDb)
    : SorvelDelegatingProcessingCore<SorvelGainNode> (id, createParameterLayout())
{
    const float clamped = juce::jlimit (-60.0f, 12.0f, std::isfinite (initialGainDb) ? initialGainDb : -60.0f);

    if (std::abs (clamped) > 0.001f)
        if (auto* adapter = getParameterAdapter())
            adapter->setParameterValue (gainId, clamped);
}

void SorvelGainProcessingCore::setParameterValue (const juce::String& id, float value)
{
    if (id == gainId)
    {
        const float clamped = juce::jlimit (-60.0f, 12.0f, value);
        SorvelProcessingCore::setParameterValue (id, clamped);

        if (auto* node = getDelegateNode())
            node->setGainDb (clamped);

        return;
    }

    SorvelProcessingCore::setParameterValue (id, value);
}

float SorvelGainProcessingCore::getParameterValue (const juce::String& id) const
{
    return id == gainId ? SorvelProcessingCore::getParameterValue (id) : 0.0f;
}

bool SorvelGainProcessingCore::loadState (const juce::ValueTree& state)
{
    if (state.hasType ("SorvelGainCore"))
    {
        juce::ValueTree converted ("GainCore");
        converted.copyPropertiesFrom (state, nullptr);
        return SorvelDelegatingProcessingCore<SorvelGainNode>::loadState (converted);
    }

    return SorvelDelegatingProcessingCore<SorvelGainNode>::loadState (state);
}

void SorvelGainProcessingCore::syncParametersToNode()
{
    if (auto* raw = getRawParameterValue (gainId))
        applyParameterIfFinite (gainId, raw->load());
}

juce::String SorvelGainProcessingCore::getDisplayName() const
{
    return "Gain processor with " + juce::String (SorvelProcessingCore::getParameterValue (gainId), 1) + " dB gain";
}

} // namespace SorvelNodes
