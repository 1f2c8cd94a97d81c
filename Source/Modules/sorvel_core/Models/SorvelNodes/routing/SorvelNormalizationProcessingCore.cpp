#include "SorvelNormalizationProcessingCore.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
const char* const ids[] = { "normalizationType", "targetLoudness", "sourcePeak", "sourceRMS", "sourceLUFS" };
}

juce::AudioProcessorValueTreeState::ParameterLayout SorvelNormalizationProcessingCore::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { ids[0], 1 }, "Normalization Type", 0, 3, 0));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ids[1], 1 }, "Target Loudness", juce::NormalisableRange<float> (-60.0f, 0.0f, 0.1f), -14.0f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ids[2], 1 }, "Source Peak", juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f), 0.0f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ids[3], 1 }, "Source RMS", juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f), 0.0f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ids[4], 1 }, "Source LUFS", juce::NormalisableRange<float> (-100.0f, 10.0f, 0.01f), -70.0f));
    return layout;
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
    float clamped = value;

    if (id == ids[0])      clamped = (float) juce::jlimit (0, 3, (int) std::round (value));
    else if (id == ids[1]) clamped = juce::jlimit (-60.0f, 0.0f, value);
    else if (id == ids[2] || id == ids[3]) clamped = juce::jlimit (0.0f, 1.0f, value);
    else if (id == ids[4]) clamped = juce::jlimit (-100.0f, 10.0f, value);
    else
    {
        SorvelProcessingCore::setParameterValue (id, value);
        return;
    }

    SorvelProcessingCore::setParameterValue (id, clamped);

    if (auto* node = getDelegateNode())
        node->setParameterValue (id, clamped);
}

void SorvelNormalizationProcessingCore::syncParametersToNode()
{
    auto* node = getDelegateNode();

    if (node == nullptr)
        return;

    for (auto* id : ids)
    {
        auto* raw = getRawParameterValue (id);
        node->setParameterValue (id, raw != nullptr ? raw->load() : 0.0f);
    }
}

} // namespace SorvelNodes
