#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <cmath>

namespace SorvelNodes
{

/**
    The filter's parameters, declared once for the node, its processing core
    and the layouts both build: "cutoff" 20 … 20000 Hz (skew 0.25),
    "resonance" 0.3 … 20 (Q), "filterType" Low Pass / High Pass / Band Pass.
    The core's layout adds "mix" (step 0.01); the node's base appends its own.
*/
struct SorvelFilterParameters
{
    static constexpr const char* cutoffId = "cutoff";
    static constexpr const char* resonanceId = "resonance";
    static constexpr const char* typeId = "filterType";
    static constexpr const char* mixId = "mix";

    static constexpr float minCutoff = 20.0f, maxCutoff = 20000.0f, defaultCutoff = 1000.0f;
    static constexpr float minResonance = 0.3f, maxResonance = 20.0f, defaultResonance = 0.707f;

    enum Type { lowPass = 0, highPass = 1, bandPass = 2 };

    static juce::StringArray typeNames() { return { "Low Pass", "High Pass", "Band Pass" }; }

    static float clampCutoff (float hz) noexcept       { return std::isfinite (hz) ? juce::jlimit (minCutoff, maxCutoff, hz) : defaultCutoff; }
    static float clampResonance (float q) noexcept     { return std::isfinite (q) ? juce::jlimit (minResonance, maxResonance, q) : defaultResonance; }

    /** The node's layout with the given defaults (without "mix"). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createNodeLayout (float cutoff = defaultCutoff, float resonance = defaultResonance,
                                                                                 int type = lowPass)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        addParameters (layout, cutoff, resonance, type);
        return layout;
    }

    /** The core's layout: the node's parameters at their defaults, then "mix". */
    static juce::AudioProcessorValueTreeState::ParameterLayout createCoreLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        addParameters (layout, defaultCutoff, defaultResonance, lowPass);
        layout.add (SorvelParameterAdapter::createFloatParameter (mixId, "Mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f), 1.0f));
        return layout;
    }

private:
    static void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout, float cutoff, float resonance, int type)
    {
        using A = SorvelParameterAdapter;
        layout.add (A::createFloatParameter (cutoffId, "Cutoff", juce::NormalisableRange<float> (minCutoff, maxCutoff, 0.0f, 0.25f), clampCutoff (cutoff), "Hz"),
                    A::createFloatParameter (resonanceId, "Resonance", minResonance, maxResonance, clampResonance (resonance), "Q"),
                    A::createChoiceParameter (typeId, "Filter Type", typeNames(), juce::jlimit (0, 2, type)));
    }
};

} // namespace SorvelNodes
