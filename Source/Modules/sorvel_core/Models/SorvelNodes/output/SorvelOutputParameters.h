#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <cmath>

namespace SorvelNodes
{

/**
    The output node's parameters, declared once for the node, its processing
    core and the layout both build: output gain (−60 … +12 dB), the limiter
    switch, threshold (−30 … 0 dB) and release (1 … 1000 ms), and the
    dithering switch.

    The switches are plain floats; every reader takes a value of 0.5 or more
    as "on" (isOn), so one value never means two things.
*/
struct SorvelOutputParameters
{
    static constexpr const char* outputGainId = "outputGain";
    static constexpr const char* limiterEnableId = "limiterEnable";
    static constexpr const char* limiterThresholdId = "limiterThreshold";
    static constexpr const char* limiterReleaseId = "limiterRelease";
    static constexpr const char* ditheringEnableId = "ditheringEnable";

    /** Every id, in layout order. */
    static constexpr const char* ids[] = { outputGainId, limiterEnableId, limiterThresholdId, limiterReleaseId, ditheringEnableId };

    static constexpr float minGainDb = -60.0f, maxGainDb = 12.0f, defaultGainDb = 0.0f;
    static constexpr float minThresholdDb = -30.0f, maxThresholdDb = 0.0f, defaultThresholdDb = -0.3f;
    static constexpr float minReleaseMs = 1.0f, maxReleaseMs = 1000.0f, defaultReleaseMs = 50.0f;

    /** The one reading of a switch value. */
    static bool isOn (float value) noexcept { return value >= 0.5f; }

    /** A gain from outside (a constructor argument) into −60 … +12; one that
        is not finite becomes 0 dB. */
    static float clampGain (float dB) noexcept { return std::isfinite (dB) ? juce::jlimit (minGainDb, maxGainDb, dB) : defaultGainDb; }

    /** The linear factor of an output gain: 0 at −100 dB and below. */
    static float gainToLinear (float dB) noexcept { return dB <= -100.0f ? 0.0f : std::pow (10.0f, 0.05f * dB); }

    /** The five parameters, output gain defaulting to initialGainDb (clamped). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout (float initialGainDb = defaultGainDb)
    {
        using A = SorvelParameterAdapter;
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (A::createFloatParameter (outputGainId, "Output Gain", minGainDb, maxGainDb, clampGain (initialGainDb), "dB"));
        layout.add (A::createFloatParameter (limiterEnableId, "Limiter Enable", 0.0f, 1.0f, 0.0f, ""));
        layout.add (A::createFloatParameter (limiterThresholdId, "Limiter Threshold", minThresholdDb, maxThresholdDb, defaultThresholdDb, "dB"));
        layout.add (A::createFloatParameter (limiterReleaseId, "Limiter Release", minReleaseMs, maxReleaseMs, defaultReleaseMs, "ms"));
        layout.add (A::createFloatParameter (ditheringEnableId, "Dithering Enable", 0.0f, 1.0f, 0.0f, ""));
        return layout;
    }
};

} // namespace SorvelNodes
