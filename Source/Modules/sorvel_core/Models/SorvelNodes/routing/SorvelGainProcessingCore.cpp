#include "SorvelGainProcessingCore.h"

namespace SorvelNodes
{
namespace
{
using GainP = SorvelGainParameters;
}

juce::AudioProcessorValueTreeState::ParameterLayout SorvelGainProcessingCore::createParameterLayout()
{
    return GainP::createLayout();
}

SorvelGainProcessingCore::SorvelGainProcessingCore (int32_t id, float initialGainDb)
    : SorvelDelegatingProcessingCore<SorvelGainNode> (id, createParameterLayout())
{
    const float initial = GainP::clamp (initialGainDb);

    if (std::abs (initial) > 0.001f)
        if (auto* adapter = getParameterAdapter())
            adapter->setParameterValue (GainP::gainId, initial);
}

void SorvelGainProcessingCore::setParameterValue (const juce::String& id, float value)
{
    SorvelProcessingCore::setParameterValue (id, value);

    // The node gets the stored value, which the parameter's range has limited.
    if (id == GainP::gainId)
        if (auto* node = getDelegateNode())
            node->setGainDb (SorvelProcessingCore::getParameterValue (id));
}

float SorvelGainProcessingCore::getParameterValue (const juce::String& id) const
{
    return id == GainP::gainId ? SorvelProcessingCore::getParameterValue (id) : 0.0f;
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
    if (auto* raw = getRawParameterValue (GainP::gainId))
        applyParameterIfFinite (GainP::gainId, raw->load());
}

juce::String SorvelGainProcessingCore::getDisplayName() const
{
    return "Gain processor with " + juce::String (SorvelProcessingCore::getParameterValue (GainP::gainId), 1) + " dB gain";
}

} // namespace SorvelNodes
