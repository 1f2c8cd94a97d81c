#pragma once

#include <sorvel_core/Models/SorvelNodes/base/ParameterRangeTable.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <cmath>

namespace SorvelNodes
{

/**
    The delay's parameters, declared once for the node, its processing core
    and the layouts both build. Every range, default and clamp of the delay
    lives here.

    The node's layout is continuous (no step) and takes its delay time from
    the constructor; the core's layout has the editor steps and appends "mix"
    before "stereoWidth". The node's base appends its own "mix".
*/
struct SorvelDelayParameters : ParameterRangeClamp<SorvelDelayParameters, NonFiniteParameterValue::unchecked>
{
    static constexpr const char* delayTimeId = "delayTime";
    static constexpr const char* feedbackId = "feedback";
    static constexpr const char* highPassId = "highPass";
    static constexpr const char* lowPassId = "lowPass";
    static constexpr const char* highPassQId = "highPassQ";
    static constexpr const char* lowPassQId = "lowPassQ";
    static constexpr const char* stereoWidthId = "stereoWidth";
    static constexpr const char* mixId = "mix";

    static constexpr float minDelayTime = 0.001f, maxDelayTime = 2.0f, defaultDelayTime = 0.3f;
    static constexpr float minFeedback = 0.0f, maxFeedback = 0.95f, defaultFeedback = 0.5f;
    static constexpr float minHighPass = 20.0f, maxHighPass = 1000.0f, defaultHighPass = 20.0f;
    static constexpr float minLowPass = 1000.0f, maxLowPass = 20000.0f, defaultLowPass = 10000.0f;
    static constexpr float minQ = 0.5f, maxQ = 5.0f, defaultQ = 0.707f;
    static constexpr float minWidth = 0.0f, maxWidth = 2.0f, defaultWidth = 1.0f;

    /** The limits by id; false for an id that is not the delay's.
        Allocation-free (audio thread). */
    static bool rangeFor (const char* id, float& lo, float& hi) noexcept
    {
        static constexpr ParameterRange rows[] = {
            { delayTimeId, minDelayTime, maxDelayTime }, { feedbackId, minFeedback, maxFeedback },
            { highPassId, minHighPass, maxHighPass },    { lowPassId, minLowPass, maxLowPass },
            { highPassQId, minQ, maxQ },                 { lowPassQId, minQ, maxQ },
            { stereoWidthId, minWidth, maxWidth },       { mixId, 0.0f, 1.0f },
        };

        return findParameterRange (rows, id, lo, hi);
    }

    static float clampDelayTime (float seconds) noexcept
    {
        return std::isfinite (seconds) ? juce::jlimit (minDelayTime, maxDelayTime, seconds) : defaultDelayTime;
    }

    /** The node's layout: continuous ranges, the given delay time as default. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createNodeLayout (float delayTime = defaultDelayTime)
    {
        using A = SorvelParameterAdapter;
        using R = juce::NormalisableRange<float>;
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (A::createFloatParameter (delayTimeId, "Delay Time", R (minDelayTime, maxDelayTime), clampDelayTime (delayTime), "s"),
                    A::createFloatParameter (feedbackId, "Feedback", R (minFeedback, maxFeedback), defaultFeedback),
                    A::createFloatParameter (highPassId, "High Pass", R (minHighPass, maxHighPass), defaultHighPass, "Hz"),
                    A::createFloatParameter (lowPassId, "Low Pass", R (minLowPass, maxLowPass), defaultLowPass, "Hz"),
                    A::createFloatParameter (highPassQId, "High Pass Q", R (minQ, maxQ), defaultQ),
                    A::createFloatParameter (lowPassQId, "Low Pass Q", R (minQ, maxQ), defaultQ),
                    A::createFloatParameter (stereoWidthId, "Stereo Width", R (minWidth, maxWidth), defaultWidth));
        return layout;
    }

    /** The core's layout: the editor steps, "mix" before "stereoWidth". */
    static juce::AudioProcessorValueTreeState::ParameterLayout createCoreLayout()
    {
        using A = SorvelParameterAdapter;
        using R = juce::NormalisableRange<float>;
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (A::createFloatParameter (delayTimeId, "Delay Time", R (minDelayTime, maxDelayTime, 0.001f), defaultDelayTime),
                    A::createFloatParameter (feedbackId, "Feedback", R (minFeedback, maxFeedback, 0.01f), defaultFeedback),
                    A::createFloatParameter (highPassId, "High Pass", R (minHighPass, maxHighPass, 0.1f), defaultHighPass),
                    A::createFloatParameter (lowPassId, "Low Pass", R (minLowPass, maxLowPass, 0.1f), defaultLowPass),
                    A::createFloatParameter (highPassQId, "High Pass Q", R (minQ, maxQ, 0.01f), defaultQ),
                    A::createFloatParameter (lowPassQId, "Low Pass Q", R (minQ, maxQ, 0.01f), defaultQ),
                    A::createFloatParameter (mixId, "Mix", R (0.0f, 1.0f, 0.01f), 1.0f),
                    A::createFloatParameter (stereoWidthId, "Stereo Width", R (minWidth, maxWidth, 0.01f), defaultWidth));
        return layout;
    }
};

} // namespace SorvelNodes
