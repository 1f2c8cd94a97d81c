#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <cmath>

namespace SorvelNodes
{

/**
    The algorithmic reverb's parameters in both units: the node's (seconds,
    percent, milliseconds, under snake_case ids) and its processing core's
    (seconds and 0 … 1 fractions, under camelCase ids). The node's "mix"
    (default 1) comes from its base; the core's "mix" defaults to 0.5.
*/
struct SorvelAlgorithmicReverbParameters
{
    // Node ids.
    static constexpr const char* decayTimeId = "decay_time";
    static constexpr const char* dampingId = "damping";
    static constexpr const char* diffusionId = "diffusion";
    static constexpr const char* widthId = "width";
    static constexpr const char* preDelayId = "pre_delay";
    static constexpr const char* modulationId = "modulation";
    static constexpr const char* bassDecayId = "bass_decay";
    static constexpr const char* algorithmId = "algorithm";
    static constexpr const char* mixId = "mix";

    // Core ids.
    static constexpr const char* coreAlgorithmId = "algorithm";
    static constexpr const char* coreDecayTimeId = "decayTime";
    static constexpr const char* coreDampingId = "damping";
    static constexpr const char* coreDiffusionId = "diffusion";
    static constexpr const char* coreWidthId = "width";
    static constexpr const char* corePreDelayId = "preDelay";
    static constexpr const char* coreModulationId = "modulation";
    static constexpr const char* coreBassDecayId = "bassDecay";
    static constexpr const char* coreMixId = "mix";

    enum Algorithm { hall = 0, room = 1, plate = 2, chamber = 3 };

    static constexpr float minDecay = 0.1f, maxDecay = 20.0f, defaultDecay = 2.0f;
    static constexpr float maxPreDelayMs = 200.0f, defaultPreDelayMs = 20.0f;
    static constexpr float minBassDecay = 0.25f, maxBassDecay = 2.5f;

    static juce::StringArray algorithmNames() { return { "Hall", "Room", "Plate", "Chamber" }; }

    /** The skew that puts centre at the middle of the knob. */
    static float skewForCentre (float start, float end, float centre)
    {
        return (float) (std::log (0.5) / std::log ((centre - start) / (end - start)));
    }

    /** The node's layout (without "mix", which the base appends). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createNodeLayout()
    {
        using A = SorvelParameterAdapter;
        using R = juce::NormalisableRange<float>;
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (A::createFloatParameter (decayTimeId, "Decay Time", R (minDecay, maxDecay, 0.01f, skewForCentre (minDecay, maxDecay, 2.0f)), defaultDecay, "s"),
                    A::createFloatParameter (dampingId, "Damping", 0.0f, 100.0f, 50.0f, "%"),
                    A::createFloatParameter (diffusionId, "Diffusion", 0.0f, 100.0f, 70.0f, "%"),
                    A::createFloatParameter (widthId, "Width", 0.0f, 100.0f, 80.0f, "%"),
                    A::createFloatParameter (preDelayId, "Pre-Delay", R (0.0f, maxPreDelayMs, 0.1f, skewForCentre (0.0f, maxPreDelayMs, 40.0f)), defaultPreDelayMs, "ms"),
                    A::createFloatParameter (modulationId, "Modulation", 0.0f, 100.0f, 30.0f, "%"),
                    A::createFloatParameter (bassDecayId, "Bass Decay", R (minBassDecay, maxBassDecay, 0.01f, skewForCentre (minBassDecay, maxBassDecay, 1.0f)), 1.0f, "x"),
                    A::createChoiceParameter (algorithmId, "Algorithm", algorithmNames(), hall));
        return layout;
    }

    /** The core's layout: fractions and seconds, "mix" 0.5. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createCoreLayout()
    {
        using A = SorvelParameterAdapter;
        using R = juce::NormalisableRange<float>;
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (A::createFloatParameter (coreAlgorithmId, "Algorithm", R (0.0f, 3.0f, 1.0f), 0.0f),
                    A::createFloatParameter (coreDecayTimeId, "Decay Time", R (minDecay, maxDecay, 0.01f), defaultDecay),
                    A::createFloatParameter (coreDampingId, "Damping", R (0.0f, 1.0f, 0.01f), 0.5f),
                    A::createFloatParameter (coreDiffusionId, "Diffusion", R (0.0f, 1.0f, 0.01f), 0.7f),
                    A::createFloatParameter (coreWidthId, "Width", R (0.0f, 1.0f, 0.01f), 0.8f),
                    A::createFloatParameter (corePreDelayId, "Pre-Delay", R (0.0f, 0.2f, 0.001f), 0.02f),
                    A::createFloatParameter (coreModulationId, "Modulation", R (0.0f, 1.0f, 0.01f), 0.3f),
                    A::createFloatParameter (coreBassDecayId, "Bass Decay", R (minBassDecay, maxBassDecay, 0.01f), 1.0f),
                    A::createFloatParameter (coreMixId, "Mix", R (0.0f, 1.0f, 0.01f), 0.5f));
        return layout;
    }
};

} // namespace SorvelNodes
