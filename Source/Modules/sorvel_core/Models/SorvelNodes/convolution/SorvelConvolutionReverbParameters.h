#pragma once

#include <sorvel_core/Models/SorvelNodes/base/ParameterRangeTable.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <cmath>

namespace SorvelNodes
{

/**
    The convolution reverb's parameters, declared once for the node, its
    processing core and the layouts both build. Every range, default and
    clamp of the convolution reverb lives here.

    reverbGain, lowCutFreq, highCutFreq and filterSlope act on the signal
    path (filterSlope is the Q of both cut filters); the next seven shape the
    impulse response before it reaches the convolution engine; "mix" is the
    base's equal-power dry/wet balance.
*/
struct SorvelConvolutionReverbParameters : ParameterRangeClamp<SorvelConvolutionReverbParameters>
{
    static constexpr const char* gainId = "reverbGain";
    static constexpr const char* lowCutId = "lowCutFreq";
    static constexpr const char* highCutId = "highCutFreq";
    static constexpr const char* slopeId = "filterSlope";
    static constexpr const char* pitchId = "pitchShift";
    static constexpr const char* attackId = "attack";
    static constexpr const char* holdId = "hold";
    static constexpr const char* decayId = "decay";
    static constexpr const char* releaseId = "release";
    static constexpr const char* preDelayId = "preDelay";
    static constexpr const char* reverseId = "reverse";
    static constexpr const char* mixId = "mix";

    static constexpr float minGain = -24.0f, maxGain = 12.0f, defaultGain = 0.0f;
    static constexpr float minLowCut = 20.0f, maxLowCut = 1000.0f, defaultLowCut = 20.0f;
    static constexpr float minHighCut = 1000.0f, maxHighCut = 20000.0f, defaultHighCut = 20000.0f;
    static constexpr float minSlope = 0.3f, maxSlope = 2.0f, defaultSlope = 0.707f;
    static constexpr float minPitch = -12.0f, maxPitch = 12.0f, defaultPitch = 0.0f;
    static constexpr float minAttack = 0.0f, maxAttack = 1000.0f, defaultAttack = 0.0f;
    static constexpr float defaultHold = 1.0f, defaultDecay = 1.0f;
    static constexpr float minRelease = 0.0f, maxRelease = 1000.0f, defaultRelease = 0.0f;
    static constexpr float minPreDelay = 0.0f, maxPreDelay = 100.0f, defaultPreDelay = 0.0f;

    /** The limits by id; false for an id that is not the convolution
        reverb's. reverse and "mix" are limited to 0 … 1. Allocation-free. */
    static bool rangeFor (const char* id, float& lo, float& hi) noexcept
    {
        static constexpr ParameterRange rows[] = {
            { gainId, minGain, maxGain },       { lowCutId, minLowCut, maxLowCut }, { highCutId, minHighCut, maxHighCut },
            { slopeId, minSlope, maxSlope },    { pitchId, minPitch, maxPitch },    { attackId, minAttack, maxAttack },
            { holdId, 0.0f, 1.0f },             { decayId, 0.0f, 1.0f },            { releaseId, minRelease, maxRelease },
            { preDelayId, minPreDelay, maxPreDelay }, { reverseId, 0.0f, 1.0f },   { mixId, 0.0f, 1.0f },
        };

        return findParameterRange (rows, id, lo, hi);
    }

    /** The skew that puts the geometric mean of the range at mid-travel. */
    static float geometricCentreSkew (float lo, float hi) noexcept
    {
        const float centre = std::sqrt (lo * hi);
        return (float) (std::log (0.5) / std::log ((centre - lo) / (hi - lo)));
    }

    /** The node's layout, without "mix" (the node's base appends it). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createNodeLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        addNodeParameters (layout);
        return layout;
    }

    /** The core's layout: the node's parameters, then a continuous "mix". */
    static juce::AudioProcessorValueTreeState::ParameterLayout createCoreLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        addNodeParameters (layout);
        layout.add (SorvelParameterAdapter::createFloatParameter (mixId, "Mix", 0.0f, 1.0f, 1.0f));
        return layout;
    }

private:
    static void addNodeParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
    {
        using A = SorvelParameterAdapter;
        using R = juce::NormalisableRange<float>;

        layout.add (A::createFloatParameter (gainId, "Gain", minGain, maxGain, defaultGain, "dB"),
                    A::createFloatParameter (lowCutId, "Low Cut", R (minLowCut, maxLowCut, 0.0f, geometricCentreSkew (minLowCut, maxLowCut)),
                                             defaultLowCut, "Hz"),
                    A::createFloatParameter (highCutId, "High Cut", R (minHighCut, maxHighCut, 0.0f, geometricCentreSkew (minHighCut, maxHighCut)),
                                             defaultHighCut, "Hz"),
                    A::createFloatParameter (slopeId, "Filter Slope", minSlope, maxSlope, defaultSlope),
                    A::createFloatParameter (pitchId, "Pitch Shift", minPitch, maxPitch, defaultPitch, "st"),
                    A::createFloatParameter (attackId, "Attack", minAttack, maxAttack, defaultAttack, "ms"),
                    A::createFloatParameter (holdId, "Hold", 0.0f, 1.0f, defaultHold),
                    A::createFloatParameter (decayId, "Decay", 0.0f, 1.0f, defaultDecay),
                    A::createFloatParameter (releaseId, "Release", minRelease, maxRelease, defaultRelease, "ms"),
                    A::createFloatParameter (preDelayId, "Pre-Delay", minPreDelay, maxPreDelay, defaultPreDelay, "ms"),
                    std::make_unique<juce::AudioParameterBool> (juce::ParameterID { reverseId, 1 }, "Reverse", false));
    }
};

} // namespace SorvelNodes
