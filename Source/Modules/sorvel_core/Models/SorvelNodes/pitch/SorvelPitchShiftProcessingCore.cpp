#include "SorvelPitchShiftProcessingCore.h"

namespace SorvelNodes
{
namespace
{
using PitchCoreP = SorvelPitchShiftParameters;
} // namespace

SorvelPitchShiftProcessingCore::SorvelPitchShiftProcessingCore (int32_t id)
    : SorvelDelegatingProcessingCore<sorvel::IPitchShiftProcessingNode> (id, createParameterLayout())
{
    setNumChannels (2);
}

juce::AudioProcessorValueTreeState::ParameterLayout SorvelPitchShiftProcessingCore::createParameterLayout()
{
    return PitchCoreP::createCoreLayout();
}

void SorvelPitchShiftProcessingCore::setParameterValue (const juce::String& id, float value)
{
    SorvelProcessingCore::setParameterValue (id, value);

    if (auto* node = getDelegateNode())
    {
        if (id == PitchCoreP::pitchShiftId || id == PitchCoreP::fineTuneId)
            node->setParameterValue (id, value);
        else if (id == PitchCoreP::mixId)
            node->setParameterValue (id, juce::jlimit (0.0f, 1.0f, value));
    }
}

void SorvelPitchShiftProcessingCore::syncParametersToNode()
{
    for (auto* id : { PitchCoreP::pitchShiftId, PitchCoreP::fineTuneId, PitchCoreP::mixId })
    {
        auto* raw = getRawParameterValue (id);
        applyParameterIfFinite (id, raw != nullptr ? raw->load() : 0.0f);
    }
}

int SorvelPitchShiftProcessingCore::getLatencySamples() const
{
    auto* node = getDelegateNode();
    return node != nullptr ? node->getLatencySamples() : latencyWithoutNode;
}

void SorvelPitchShiftProcessingCore::configureNodeChannels (sorvel::IPitchShiftProcessingNode& node)
{
    if (auto* audioNode = dynamic_cast<SorvelAudioNode*> (&node))
    {
        const int configured = getConfiguredChannels();
        const int c = configured > 0 ? juce::jmin (maxChannels, configured) : 1;
        audioNode->updateChannelConfiguration (c, c);
    }
}

} // namespace SorvelNodes
