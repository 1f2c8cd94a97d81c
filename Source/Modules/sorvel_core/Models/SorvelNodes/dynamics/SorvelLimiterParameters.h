#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <cmath>

namespace SorvelNodes
{

/**
    The limiter's parameters, declared once for the node, its processing
    core and the layouts both build: "ceiling" −30 … 0 dB, "release" 1 …
    1000 ms, "attack" and "knee" 0 … 100 %, the "autoGain" and "truePeak"
    switches. The core's layout adds "mix" (step 0.01); the node's base
    appends its own.
*/
struct SorvelLimiterParameters
{
    static constexpr const char* ceilingId = "ceiling";
    static constexpr const char* releaseId = "release";
    static constexpr const char* attackId = "attack";
    static constexpr const char* kneeId = "knee";
    static constexpr const char* autoGainId = "autoGain";
    static constexpr const char* truePeakId = "truePeak";
    static constexpr const char* mixId = "mix";

    static constexpr float minCeiling = -30.0f, maxCeiling = 0.0f, defaultCeiling = -0.3f;
    static constexpr float minRelease = 1.0f, maxRelease = 1000.0f, defaultRelease = 50.0f;
    static constexpr float defaultAttack = 20.0f, defaultKnee = 50.0f;

    /** The value limited to the range of id (unchanged for other ids); the
        switches become 0 or 1. Allocation-free. */
    static float clamp (const juce::String& id, float v) noexcept
    {
        if (id == ceilingId)                       return juce::jlimit (minCeiling, maxCeiling, v);
        if (id == releaseId)                       return juce::jlimit (minRelease, maxRelease, v);
        if (id == attackId || id == kneeId)        return juce::jlimit (0.0f, 100.0f, v);
        if (id == autoGainId || id == truePeakId)  return v >= 0.5f ? 1.0f : 0.0f;
        if (id == mixId)                           return juce::jlimit (0.0f, 1.0f, v);
        return v;
    }

    /** The node's layout (without "mix"). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createNodeLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        addNodeParameters (layout);
        return layout;
    }

    /** The core's layout: the node's parameters, then "mix" (step 0.01). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createCoreLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        addNodeParameters (layout);
        layout.add (SorvelParameterAdapter::createFloatParameter (mixId, "Mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f), 1.0f));
        return layout;
    }

private:
    static void addNodeParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
    {
        using A = SorvelParameterAdapter;
        layout.add (A::createFloatParameter (ceilingId, "Ceiling", minCeiling, maxCeiling, defaultCeiling, "dB"),
                    A::createFloatParameter (releaseId, "Release", minRelease, maxRelease, defaultRelease, "ms"),
                    A::createFloatParameter (attackId, "Attack", 0.0f, 100.0f, defaultAttack, "%"),
                    A::createFloatParameter (kneeId, "Knee", 0.0f, 100.0f, defaultKnee, "%"),
                    std::make_unique<juce::AudioParameterBool> (juce::ParameterID { autoGainId, 1 }, "Auto Gain", false),
                    std::make_unique<juce::AudioParameterBool> (juce::ParameterID { truePeakId, 1 }, "True Peak", false));
    }
};

} // namespace SorvelNodes
