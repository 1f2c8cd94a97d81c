#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

namespace SorvelNodes
{

/**
    The summing node's parameters, declared once: "outputGain" and "autoGain",
    then for every input n = 0 … 15 its "input<n>Gain", "input<n>Pan",
    "input<n>Mute" and "input<n>Solo" (66 in all). Gains are dB, pans percent
    from full left (-100) to full right (100).
*/
struct SorvelSummingParameters
{
    static constexpr int maxInputs = 16;
    static constexpr int parameterCount = 2 + 4 * maxInputs;
    static constexpr float minGainDb = -60.0f, maxGainDb = 12.0f;
    static constexpr float minPan = -100.0f, maxPan = 100.0f;

    static constexpr const char* outputGain = "outputGain";
    static constexpr const char* autoGain = "autoGain";

    static juce::String gainId (int n) { return "input" + juce::String (n) + "Gain"; }
    static juce::String panId (int n)  { return "input" + juce::String (n) + "Pan"; }
    static juce::String muteId (int n) { return "input" + juce::String (n) + "Mute"; }
    static juce::String soloId (int n) { return "input" + juce::String (n) + "Solo"; }

    /** Every id in layout order. */
    static juce::StringArray allIds()
    {
        juce::StringArray ids { outputGain, autoGain };
        for (int n = 0; n < maxInputs; ++n)
            ids.addArray (juce::StringArray { gainId (n), panId (n), muteId (n), soloId (n) });
        return ids;
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        using Float = juce::AudioParameterFloat;
        using Bool = juce::AudioParameterBool;
        juce::AudioProcessorValueTreeState::ParameterLayout layout;

        auto dbRange = juce::NormalisableRange<float> (minGainDb, maxGainDb, 0.1f);
        auto panRange = juce::NormalisableRange<float> (minPan, maxPan, 1.0f);

        layout.add (std::make_unique<Float> (juce::ParameterID { outputGain, 0 }, "Output Gain", dbRange, 0.0f,
                                             juce::AudioParameterFloatAttributes().withLabel ("dB")));
        layout.add (std::make_unique<Bool> (juce::ParameterID { autoGain, 0 }, "Auto Gain", false));

        for (int n = 0; n < maxInputs; ++n)
        {
            const auto prefix = "Input " + juce::String (n + 1);
            layout.add (std::make_unique<Float> (juce::ParameterID { gainId (n), 0 }, prefix + " Gain", dbRange, 0.0f,
                                                 juce::AudioParameterFloatAttributes().withLabel ("dB")));
            layout.add (std::make_unique<Float> (juce::ParameterID { panId (n), 0 }, prefix + " Pan", panRange, 0.0f,
                                                 juce::AudioParameterFloatAttributes().withLabel ("%")));
            layout.add (std::make_unique<Bool> (juce::ParameterID { muteId (n), 0 }, prefix + " Mute", false));
            layout.add (std::make_unique<Bool> (juce::ParameterID { soloId (n), 0 }, prefix + " Solo", false));
        }

        return layout;
    }
};

} // namespace SorvelNodes
