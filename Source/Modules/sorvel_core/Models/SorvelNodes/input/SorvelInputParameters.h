#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

namespace SorvelNodes
{

/**
    The input node's nine parameters, declared once: ids, ranges, defaults
    and the layout, in layout order (the node's raw pointer and position
    tables follow this order).

    Raw parameter values are plain values (a speed factor, milliseconds, dB);
    a position 0..1 is always derived from them with the range, never guessed
    from the number itself.
*/
struct SorvelInputParameters
{
    static constexpr const char* playbackSpeedId = "playbackSpeed";
    static constexpr const char* fadeInTimeId = "fadeInTime";
    static constexpr const char* fadeInCurveId = "fadeInCurve";
    static constexpr const char* fadeOutTimeId = "fadeOutTime";
    static constexpr const char* fadeOutCurveId = "fadeOutCurve";
    static constexpr const char* normalizationTypeId = "normalizationType";
    static constexpr const char* normalizationTargetId = "normalizationTarget";
    static constexpr const char* eqMatchEnabledId = "eqMatchEnabled";
    static constexpr const char* eqMatchStrengthId = "eqMatchStrength";

    /** Layout order. */
    enum Index { speed, fadeInTime, fadeInCurve, fadeOutTime, fadeOutCurve, normType, normTarget, eqEnabled, eqStrength, count };

    static constexpr float minSpeed = 0.25f, maxSpeed = 4.0f, defaultSpeed = 1.0f;
    static constexpr float maxFadeMs = 10000.0f;
    static constexpr float maxCurve = 7.0f;
    static constexpr float minTargetDb = -60.0f, maxTargetDb = 0.0f, defaultTargetDb = -14.0f;

    static const char* idOf (int index) noexcept
    {
        static constexpr const char* ids[count] = { playbackSpeedId, fadeInTimeId, fadeInCurveId, fadeOutTimeId, fadeOutCurveId,
                                                    normalizationTypeId, normalizationTargetId, eqMatchEnabledId, eqMatchStrengthId };
        return index >= 0 && index < count ? ids[index] : "";
    }

    /** The ranges of the float parameters, as the layout builds them. */
    static juce::NormalisableRange<float> speedRange()  { return { minSpeed, maxSpeed }; }
    static juce::NormalisableRange<float> fadeTimeRange() { return { 0.0f, maxFadeMs }; }
    static juce::NormalisableRange<float> curveRange()  { return { 0.0f, maxCurve, 1.0f }; }
    static juce::NormalisableRange<float> typeRange()   { return { 0.0f, 3.0f }; }
    static juce::NormalisableRange<float> targetRange() { return { minTargetDb, maxTargetDb }; }

    /** A bool parameter with id version 0 and no label. */
    static std::unique_ptr<juce::AudioParameterBool> makeBoolParameter (const juce::String& id, const juce::String& name, bool defaultValue)
    {
        return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 0 }, name, defaultValue);
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        using A = SorvelParameterAdapter;
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (A::createFloatParameter (playbackSpeedId, "Playback Speed", speedRange(), defaultSpeed, "x"));
        layout.add (A::createFloatParameter (fadeInTimeId, "Fade In Time", fadeTimeRange(), 0.0f, "ms"));
        layout.add (A::createFloatParameter (fadeInCurveId, "Fade In Curve", curveRange(), 0.0f));
        layout.add (A::createFloatParameter (fadeOutTimeId, "Fade Out Time", fadeTimeRange(), 0.0f, "ms"));
        layout.add (A::createFloatParameter (fadeOutCurveId, "Fade Out Curve", curveRange(), 0.0f));
        layout.add (A::createFloatParameter (normalizationTypeId, "Normalization Type", typeRange(), 0.0f));
        layout.add (A::createFloatParameter (normalizationTargetId, "Normalization Target", targetRange(), defaultTargetDb, "dB"));
        layout.add (makeBoolParameter (eqMatchEnabledId, "EQ Match Enabled", false));
        layout.add (A::createFloatParameter (eqMatchStrengthId, "EQ Match Strength", { 0.0f, 1.0f }, 1.0f));
        return layout;
    }
};

} // namespace SorvelNodes
