#pragma once

#include <sorvel_core/Models/SorvelNodes/base/ParameterRangeTable.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <cmath>

namespace SorvelNodes
{

/**
    The noise gate's parameters, declared once for the node, its processing
    core and the layouts both build. Every range, default and clamp of the
    gate lives here.

    The switches (stereoLink, detectorHpfEnabled, sidechainEnabled,
    keyListen) are floats 0 … 1 read as on from 0.5; detectionMode is a
    choice (0 peak, 1 RMS).
*/
struct SorvelGateParameters : ParameterRangeClamp<SorvelGateParameters>
{
    static constexpr const char* thresholdId = "threshold";
    static constexpr const char* rangeId = "range";
    static constexpr const char* attackId = "attack";
    static constexpr const char* holdId = "hold";
    static constexpr const char* releaseId = "release";
    static constexpr const char* hysteresisId = "hysteresis";
    static constexpr const char* stereoLinkId = "stereoLink";
    static constexpr const char* hpfEnabledId = "detectorHpfEnabled";
    static constexpr const char* hpfFreqId = "detectorHpfFreq";
    static constexpr const char* lookaheadId = "lookahead";
    static constexpr const char* sidechainId = "sidechainEnabled";
    static constexpr const char* detectionId = "detectionMode";
    static constexpr const char* keyListenId = "keyListen";
    static constexpr const char* mixId = "mix";

    static constexpr float minThreshold = -80.0f, maxThreshold = 0.0f, defaultThreshold = -40.0f;
    static constexpr float minRange = -80.0f, maxRange = 0.0f, defaultRange = -80.0f;
    static constexpr float minAttack = 0.01f, maxAttack = 100.0f, defaultAttack = 0.5f;
    static constexpr float minHold = 0.0f, maxHold = 500.0f, defaultHold = 50.0f;
    static constexpr float minRelease = 1.0f, maxRelease = 5000.0f, defaultRelease = 100.0f;
    static constexpr float minHysteresis = 0.0f, maxHysteresis = 12.0f, defaultHysteresis = 0.0f;
    static constexpr float minHpf = 20.0f, maxHpf = 500.0f, defaultHpf = 80.0f;
    static constexpr float minLookahead = 0.0f, maxLookahead = 5.0f, defaultLookahead = 0.0f;

    /** The limits by id; false for an id the gate does not limit.
        Allocation-free (audio thread). */
    static bool rangeFor (const char* id, float& lo, float& hi) noexcept
    {
        static constexpr ParameterRange rows[] = {
            { thresholdId, minThreshold, maxThreshold }, { rangeId, minRange, maxRange },
            { attackId, minAttack, maxAttack },          { holdId, minHold, maxHold },
            { releaseId, minRelease, maxRelease },       { hysteresisId, minHysteresis, maxHysteresis },
            { hpfFreqId, minHpf, maxHpf },               { lookaheadId, minLookahead, maxLookahead },
            { mixId, 0.0f, 1.0f },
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
                    A::createFloatParameter (rangeId, "Range", minRange, maxRange, defaultRange, "dB"),
                    A::createFloatParameter (attackId, "Attack", R (minAttack, maxAttack, 0.0f, 0.25f), defaultAttack, "ms"),
                    A::createFloatParameter (holdId, "Hold", minHold, maxHold, defaultHold, "ms"),
                    A::createFloatParameter (releaseId, "Release", R (minRelease, maxRelease, 0.0f, 0.25f), defaultRelease, "ms"),
                    A::createFloatParameter (hysteresisId, "Hysteresis", minHysteresis, maxHysteresis, defaultHysteresis, "dB"),
                    A::createFloatParameter (stereoLinkId, "Stereo Link", 0.0f, 1.0f, 1.0f),
                    A::createFloatParameter (hpfEnabledId, "Detector HPF", 0.0f, 1.0f, 0.0f),
                    A::createFloatParameter (hpfFreqId, "HPF Freq", R (minHpf, maxHpf, 0.0f, 0.5f), defaultHpf, "Hz"),
                    A::createFloatParameter (lookaheadId, "Look-Ahead", minLookahead, maxLookahead, defaultLookahead, "ms"),
                    A::createFloatParameter (sidechainId, "Sidechain", 0.0f, 1.0f, 0.0f),
                    A::createChoiceParameter (detectionId, "Detection Mode", { "Peak", "RMS" }, 0),
                    A::createFloatParameter (keyListenId, "Key Listen", 0.0f, 1.0f, 0.0f));
        return layout;
    }

    /** The core's layout: the level and time parameters, then "mix" (step 0.01). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createCoreLayout()
    {
        using A = SorvelParameterAdapter;
        using R = juce::NormalisableRange<float>;

        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (A::createFloatParameter (thresholdId, "Threshold", R (minThreshold, maxThreshold, 0.01f), defaultThreshold, "dB"),
                    A::createFloatParameter (rangeId, "Range", R (minRange, maxRange, 0.01f), defaultRange, "dB"),
                    A::createFloatParameter (attackId, "Attack", R (minAttack, maxAttack, 0.0f, 0.25f), defaultAttack, "ms"),
                    A::createFloatParameter (holdId, "Hold", R (minHold, maxHold, 0.01f), defaultHold, "ms"),
                    A::createFloatParameter (releaseId, "Release", R (minRelease, maxRelease, 0.0f, 0.25f), defaultRelease, "ms"),
                    A::createFloatParameter (hysteresisId, "Hysteresis", R (minHysteresis, maxHysteresis, 0.01f), defaultHysteresis, "dB"),
                    A::createFloatParameter (mixId, "Mix", R (0.0f, 1.0f, 0.01f), 1.0f));
        return layout;
    }
};

} // namespace SorvelNodes
