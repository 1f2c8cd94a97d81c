#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <cmath>

namespace SorvelNodes
{

/**
    The tilt EQ's parameters, declared once for the node, its processing core
    and the layouts both build. The node calls its output gain "outputGain";
    the core stores it as "gain" (its saved key) and maps the node's name and
    the older keys onto its own.
*/
struct SorvelTiltEQParameters
{
    static constexpr const char* tiltId = "tilt";
    static constexpr const char* pivotId = "pivot";
    static constexpr const char* outputGainId = "outputGain";
    static constexpr const char* coreGainId = "gain";

    static constexpr float minTilt = -24.0f, maxTilt = 24.0f, defaultTilt = 0.0f;
    static constexpr float minPivot = 100.0f, maxPivot = 8000.0f, defaultPivot = 1000.0f;
    static constexpr float minGain = -20.0f, maxGain = 20.0f, defaultGain = 0.0f;

    /** The rates the shelves are designed for; the node refuses others. */
    static constexpr double minSampleRate = 8000.0, maxSampleRate = 192000.0;

    static bool isSupportedRate (double rate) noexcept { return rate >= minSampleRate && rate <= maxSampleRate; }

    static float clampTilt (float db) noexcept { return juce::jlimit (minTilt, maxTilt, db); }
    static float clampGain (float db) noexcept { return juce::jlimit (minGain, maxGain, db); }

    /** The pivot within 100 Hz … min(8000, 0.49 × rate); 8000 is the top
        while no rate is known. */
    static float clampPivot (float hz, double sampleRate) noexcept
    {
        const float top = sampleRate > 0.0 ? juce::jmin (maxPivot, (float) (0.49 * sampleRate)) : maxPivot;
        return juce::jmax (minPivot, juce::jmin (top, hz));
    }

    /** The node's layout (its base appends "mix"). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createNodeLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        addParameters (layout, outputGainId);
        return layout;
    }

    /** The core's layout: the same values, the gain under "gain", no "mix". */
    static juce::AudioProcessorValueTreeState::ParameterLayout createCoreLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        addParameters (layout, coreGainId);
        return layout;
    }

private:
    static void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const char* gainId)
    {
        using A = SorvelParameterAdapter;
        using R = juce::NormalisableRange<float>;
        layout.add (A::createFloatParameter (tiltId, "Tilt Amount", R (minTilt, maxTilt), defaultTilt),
                    A::createFloatParameter (pivotId, "Pivot Frequency", R (minPivot, maxPivot, 1.0f, 0.3f), defaultPivot),
                    A::createFloatParameter (gainId, "Output Gain", R (minGain, maxGain, 0.1f), defaultGain));
    }
};

} // namespace SorvelNodes
