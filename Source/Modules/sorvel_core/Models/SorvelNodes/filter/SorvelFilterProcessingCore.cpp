#include "SorvelFilterProcessingCore.h"

namespace SorvelNodes
{
namespace
{
using FilterCoreP = SorvelFilterParameters;
}

juce::AudioProcessorValueTreeState::ParameterLayout SorvelFilterProcessingCore::createParameterLayout()
{
    return FilterCoreP::createCoreLayout();
}

SorvelFilterProcessingCore::SorvelFilterProcessingCore (int32_t id)
    : SorvelDelegatingProcessingCore<SorvelFilterNode> (id, createParameterLayout())
{
}

void SorvelFilterProcessingCore::setParameterValue (const juce::String& id, float value)
{
    const bool isCutoff = id == FilterCoreP::cutoffId || id == "frequency";
    SorvelProcessingCore::setParameterValue (isCutoff ? juce::String (FilterCoreP::cutoffId) : id, value);

    auto* node = getDelegateNode();
    if (node == nullptr)
        return;

    if (isCutoff)
        node->setCutoff (value);
    else if (id == FilterCoreP::resonanceId)
        node->setResonance (value);
    else if (id == FilterCoreP::typeId)
        node->setFilterType ((int) value);
    else if (id == FilterCoreP::mixId)
        node->setParameterValue (FilterCoreP::mixId, juce::jlimit (0.0f, 1.0f, value));
}

void SorvelFilterProcessingCore::onStateLoaded (const juce::ValueTree& state)
{
    if (state.hasProperty ("frequency") && ! state.hasProperty (FilterCoreP::cutoffId))
        if (auto* adapter = getParameterAdapter())
        {
            adapter->setParameterValue (FilterCoreP::cutoffId, (float) state.getProperty ("frequency"));
            syncParametersToNode();
        }
}

} // namespace SorvelNodes
