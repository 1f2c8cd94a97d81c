#include "SorvelNormalizationProcessingCore.h"

namespace SorvelNodes
{
namespace
{
using NormP = SorvelNormalizationParameters;

bool isNormalizationId (const juce::String& id)
{
    for (auto* known : NormP::ids)
        if (id == known)
            return true;

    return false;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout SorvelNormalizationProcessingCore::createParameterLayout()
{
    return NormP::createLayout (NormP::coreDefaults());
}

SorvelNormalizationProcessingCore::SorvelNormalizationProcessingCore (int32_t id)
    : SorvelDelegatingProcessingCore<SorvelNormalizationNode> (id, createParameterLayout())
{
}

std::shared_ptr<SorvelNormalizationNode> SorvelNormalizationProcessingCore::createNode()
{
    return std::make_shared<SorvelNormalizationNode> (getNodeId(), NormalizationSettings { 0, -14.0f, 0.0f, 0.0f, -23.0f });
}

void SorvelNormalizationProcessingCore::setParameterValue (const juce::String& id, float value)
{
    SorvelProcessingCore::setParameterValue (id, value);

    // The node gets the stored value, which the parameter's range has limited.
    if (isNormalizationId (id))
        if (auto* node = getDelegateNode())
            node->setParameterValue (id, SorvelProcessingCore::getParameterValue (id));
}

void SorvelNormalizationProcessingCore::syncParametersToNode()
{
    auto* node = getDelegateNode();

    if (node == nullptr)
        return;

    for (auto* id : NormP::ids)
    {
        auto* raw = getRawParameterValue (id);
        node->setParameterValue (id, raw != nullptr ? raw->load() : 0.0f);
    }
}

} // namespace SorvelNodes
