#pragma once

#include <sorvel_core/Models/SorvelNodes/base/ParameterRangeTable.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <cmath>

namespace SorvelNodes
{

/**
    The downward expander's parameters, declared once for the node, its
    processing core and the layouts both build.
*/
struct SorvelExpanderParameters : ParameterRangeClamp<SorvelExpanderParameters>
{
    static constexpr const char* thresholdId = "threshold";
    static constexpr const char* ratioId = "ratio";
    static constexpr const char* attackId = "attack";
    static constexpr const char* releaseId = "release";
    static constexpr const char* rangeId = "range";
    static constexpr const char* mixId = "mix";

    static constexpr float minThreshold = -60.0f, maxThreshold = 0.0f, defaultThreshold = -20.0f;
    static constexpr float minRatio = 1.0f, maxRatio = 20.0f, defaultRatio = 2.0f;
    static constexpr float minAttack = 0.01f, maxAttack = 100.0f, defaultAttack = 5.0f;
    static constexpr float minRelease = 1.0f, maxRelease = 5000.0f, defaultRelease = 50.0f;
    static constexpr float minRange = -80.0f, maxRange = 0.0f, defaultRange = -80.0f;

    /** The limits by id; false for an id that is not the expander's. Allocation-free. */
    static bool rangeFor (const char* id, float& lo, float& hi) noexcept
    {
        static constexpr ParameterRange rows[] = {
            { thresholdId, minThreshold, maxThreshold }, { ratioId, minRatio, maxRatio }, { attackId, minAttack, maxAttack },
            { releaseId, minRelease, maxRelease },       { rangeId, minRange, maxRange }, { mixId, 0.0f, 1.0f },
        };

        return findParameterRange (rows, id, lo, hi);
    }

    /** The node's layout, without "mix" (the node's base appends it). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createNodeLayout (float threshold = defaultThreshold)
    {
        using A = SorvelParameterAdapter;
        using R = juce::NormalisableRange<float>;

        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (A::createFloatParameter (thresholdId, "Threshold", minThreshold, maxThreshold, clamp (thresholdId, threshold), "dB"),
                    A::createFloatParameter (ratioId, "Ratio", R (minRatio, maxRatio, 0.0f, 0.5f), defaultRatio),
                    A::createFloatParameter (attackId, "Attack", R (minAttack, maxAttack, 0.0f, 0.25f), defaultAttack, "ms"),
                    A::createFloatParameter (releaseId, "Release", R (minRelease, maxRelease, 0.0f, 0.25f), defaultRelease, "ms"),
                    A::createFloatParameter (rangeId, "Range", minRange, maxRange, defaultRange, "dB"));
        return layout;
    }

    /** The core's layout: the node's parameters with their steps, then "mix". */
    static juce::AudioProcessorValueTreeState::ParameterLayout createCoreLayout()
    {
        using A = SorvelParameterAdapter;
        using R = juce::NormalisableRange<float>;

        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (A::createFloatParameter (thresholdId, "Threshold", R (minThreshold, maxThreshold, 0.01f), defaultThreshold, "dB"),
                    A::createFloatParameter (ratioId, "Ratio", R (minRatio, maxRatio, 0.0f, 0.5f), defaultRatio),
                    A::createFloatParameter (attackId, "Attack", R (minAttack, maxAttack, 0.0f, 0.25f), defaultAttack, "ms"),
                    A::createFloatParameter (releaseId, "Release", R (minRelease, maxRelease, 0.0f, 0.25f), defaultRelease, "ms"),
                    A::createFloatParameter (rangeId, "Range", R (minRange, maxRange, 0.1f), defaultRange, "dB"),
                    A::createFloatParameter (mixId, "Mix", R (0.0f, 1.0f, 0.01f), 1.0f));
        return layout;
    }
};

} // namespace SorvelNodes
