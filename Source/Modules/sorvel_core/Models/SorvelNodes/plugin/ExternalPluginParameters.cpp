#include "ExternalPluginParameters.h"

#include <cmath>

namespace SorvelNodes::ExternalPluginParameters
{

juce::AudioProcessorValueTreeState::ParameterLayout createLayout (bool forCore)
{
    const int versionHint = forCore ? 1 : 0;
    const auto gainAttributes = forCore ? juce::AudioParameterFloatAttributes()
                                        : juce::AudioParameterFloatAttributes().withLabel ("dB");
    const juce::NormalisableRange<float> gainRange (-60.0f, 12.0f, 0.1f, 1.0f);

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { inputGain, versionHint }, "Input Gain", gainRange, 0.0f, gainAttributes));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { outputGain, versionHint }, "Output Gain", gainRange, 0.0f, gainAttributes));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { pluginEnabled, versionHint }, "Plugin Enabled", true));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { sidechainEnabled, versionHint }, "Sidechain Enabled", false));
    return layout;
}

float decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels / 20.0f) : 0.0f;
}

float gainOrUnity (const std::atomic<float>* rawDecibels) noexcept
{
    return rawDecibels != nullptr ? decibelsToGain (rawDecibels->load (std::memory_order_relaxed)) : 1.0f;
}

} // namespace SorvelNodes::ExternalPluginParameters
