#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

namespace SorvelNodes
{

/** The pitch shifter's parameters, declared once for the node and its core. */
struct SorvelPitchShiftParameters
{
    static constexpr const char* pitchShiftId = "pitchShift";
    static constexpr const char* fineTuneId = "fineTune";
    static constexpr const char* mixId = "mix";

    static constexpr float maxSemitones = 24.0f;
    static constexpr float maxCents = 100.0f;

    /** The node's layout, without "mix" (the node's base appends it). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createNodeLayout()
    {
        using A = SorvelParameterAdapter;
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (A::createFloatParameter (pitchShiftId, "Pitch Shift", -maxSemitones, maxSemitones, 0.0f, "st"),
                    A::createFloatParameter (fineTuneId, "Fine Tune", -maxCents, maxCents, 0.0f, "cents"));
        return layout;
    }

    /** The core's layout: the node's parameters with steps, then "mix" (step 0.001). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createCoreLayout()
    {
        using A = SorvelParameterAdapter;
        using R = juce::NormalisableRange<float>;
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (A::createFloatParameter (pitchShiftId, "Pitch Shift", R (-maxSemitones, maxSemitones, 0.01f), 0.0f, "st"),
                    A::createFloatParameter (fineTuneId, "Fine Tune", R (-maxCents, maxCents, 0.01f), 0.0f, "cents"),
                    A::createFloatParameter (mixId, "Mix", R (0.0f, 1.0f, 0.001f), 1.0f));
        return layout;
    }

    /** The shift in semitones of the two raw values (0 for a missing one);
        may be non-finite when a value is. Allocation-free. */
    static float totalPitch (const std::atomic<float>* semitones, const std::atomic<float>* cents) noexcept
    {
        return (cents != nullptr ? cents->load() : 0.0f) / 100.0f + (semitones != nullptr ? semitones->load() : 0.0f);
    }
};

} // namespace SorvelNodes
