#pragma once

#include <sorvel_core/Models/SorvelNodes/base/ParameterRangeTable.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <cmath>

namespace SorvelNodes
{

/**
    The compressor's parameters, declared once for the node, its processing
    core and the layouts both build. Every range, default and clamp of the
    compressor lives here.

    The switches (channelLink, detectionMode, autoMakeup) are plain floats
    0 … 1 so that saved states and presets keep their numeric values; the node
    reads channelLink and autoMakeup as on above 0.5 and detectionMode rounded
    (0 peak, 1 RMS).
*/
struct SorvelCompressorParameters : ParameterRangeClamp<SorvelCompressorParameters>
{
    static constexpr const char* thresholdId = "threshold";
    static constexpr const char* ratioId = "ratio";
    static constexpr const char* attackId = "attack";
    static constexpr const char* releaseId = "release";
    static constexpr const char* makeupId = "makeupGain";
    static constexpr const char* kneeId = "kneeWidth";
    static constexpr const char* linkId = "channelLink";
    static constexpr const char* detectionId = "detectionMode";
    static constexpr const char* autoMakeupId = "autoMakeup";
    static constexpr const char* mixId = "mix";

    static constexpr float minThreshold = -60.0f, maxThreshold = 0.0f, defaultThreshold = -20.0f;
    static constexpr float minRatio = 1.0f, maxRatio = 100.0f, defaultRatio = 4.0f;
    static constexpr float minAttack = 0.01f, maxAttack = 100.0f, defaultAttack = 1.0f;
    static constexpr float minRelease = 1.0f, maxRelease = 5000.0f, defaultRelease = 100.0f;
    static constexpr float minMakeup = -24.0f, maxMakeup = 24.0f, defaultMakeup = 0.0f;
    static constexpr float minKnee = 0.0f, maxKnee = 30.0f, defaultKnee = 0.0f;

    /** The limits by id; false for an id that is not the compressor's. The
        switches and "mix" are limited to 0 … 1. Allocation-free (audio thread). */
    static bool rangeFor (const char* id, float& lo, float& hi) noexcept
    {
        static constexpr ParameterRange rows[] = {
            { thresholdId, minThreshold, maxThreshold }, { ratioId, minRatio, maxRatio },
            { attackId, minAttack, maxAttack },          { releaseId, minRelease, maxRelease },
            { makeupId, minMakeup, maxMakeup },          { kneeId, minKnee, maxKnee },
            { linkId, 0.0f, 1.0f }, { detectionId, 0.0f, 1.0f }, { autoMakeupId, 0.0f, 1.0f }, { mixId, 0.0f, 1.0f },
        };

        return findParameterRange (rows, id, lo, hi);
    }

    /** The node's layout, without "mix" (the node's base appends it). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createNodeLayout (float threshold = defaultThreshold)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        addNodeParameters (layout, threshold);
        return layout;
    }

    /** The core's layout: the node's parameters, then "mix" (step 0.01). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createCoreLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        addNodeParameters (layout, defaultThreshold);
        layout.add (SorvelParameterAdapter::createFloatParameter (mixId, "Mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f), 1.0f));
        return layout;
    }

private:
    static void addNodeParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout, float threshold)
    {
        using A = SorvelParameterAdapter;
        using R = juce::NormalisableRange<float>;

        layout.add (A::createFloatParameter (thresholdId, "Threshold", minThreshold, maxThreshold, clamp (thresholdId, threshold), "dB"),
                    A::createFloatParameter (ratioId, "Ratio", R (minRatio, maxRatio, 0.0f, 0.25f), defaultRatio),
                    A::createFloatParameter (attackId, "Attack", R (minAttack, maxAttack, 0.0f, 0.25f), defaultAttack, "ms"),
                    A::createFloatParameter (releaseId, "Release", R (minRelease, maxRelease, 0.0f, 0.25f), defaultRelease, "ms"),
                    A::createFloatParameter (makeupId, "Makeup Gain", minMakeup, maxMakeup, defaultMakeup, "dB"),
                    A::createFloatParameter (kneeId, "Knee Width", R (minKnee, maxKnee, 0.0f, 0.5f), defaultKnee, "dB"),
                    A::createFloatParameter (linkId, "Channel Link", 0.0f, 1.0f, 1.0f),
                    A::createFloatParameter (detectionId, "Detection Mode", 0.0f, 1.0f, 0.0f),
                    A::createFloatParameter (autoMakeupId, "Auto Makeup", 0.0f, 1.0f, 0.0f));
    }
};

} // namespace SorvelNodes
