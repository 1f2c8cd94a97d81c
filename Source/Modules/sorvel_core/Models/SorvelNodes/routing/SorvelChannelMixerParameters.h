#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

namespace SorvelNodes
{

/**
    The channel mixer's parameters, declared once: one linear gain per input
    pin, "gain_0" … "gain_15", 0 … 4 in steps of 0.01, default 1. The mixing
    adapter of the render graph reads them through the node.
*/
struct SorvelChannelMixerParameters
{
    static constexpr int maxInputs = 16;
    static constexpr float minGain = 0.0f, maxGain = 4.0f, defaultGain = 1.0f;

    /** The id of pin's gain ("gain_" followed by the pin index). */
    static juce::String gainId (int pin) { return "gain_" + juce::String (pin); }

    /** The sixteen pin gains. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;

        for (int k = 0; k < maxInputs; ++k)
            layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { gainId (k), 1 }, "Gain " + juce::String (k + 1),
                                                                     juce::NormalisableRange<float> (minGain, maxGain, 0.01f), defaultGain));
        return layout;
    }
};

} // namespace SorvelNodes
