#pragma once

#include <sorvel_core/Models/SorvelNodes/base/NormalizationSettings.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <cmath>

namespace SorvelNodes
{

/**
    The normalisation node's parameters, declared once for the node, its
    processing core and the layout both build: the mode (0 none, 1 peak,
    2 RMS, 3 LUFS), the target in dB (−60 … 0), the measured source peak and
    RMS (linear 0 … 1) and the source loudness in LUFS (−100 … +10).

    The parameters' ranges are the one clamp: every write goes through the
    parameter adapter, which limits it to the range.
*/
struct SorvelNormalizationParameters
{
    static constexpr const char* typeId = "normalizationType";
    static constexpr const char* targetId = "targetLoudness";
    static constexpr const char* peakId = "sourcePeak";
    static constexpr const char* rmsId = "sourceRMS";
    static constexpr const char* lufsId = "sourceLUFS";

    /** Every id, in layout order. */
    static constexpr const char* ids[] = { typeId, targetId, peakId, rmsId, lufsId };

    static constexpr int maxType = 3;
    static constexpr float minTargetDb = -60.0f, maxTargetDb = 0.0f, defaultTargetDb = -14.0f;
    static constexpr float minLufs = -100.0f, maxLufs = 10.0f, defaultLufs = -70.0f;

    /** The defaults a core starts from (the node takes its own in its constructor). */
    static NormalizationSettings coreDefaults() noexcept { return { 0, defaultTargetDb, 0.0f, 0.0f, defaultLufs }; }

    /** The five parameters with the given settings (clamped; a value that is
        not finite falls back to the standard default) as their defaults. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout (const NormalizationSettings& defaults)
    {
        auto clampOr = [] (float v, float lo, float hi, float fallback) { return std::isfinite (v) ? juce::jlimit (lo, hi, v) : fallback; };

        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { typeId, 1 }, "Normalization Type", 0, maxType,
                                                               juce::jlimit (0, maxType, defaults.type)));

        auto targetAttributes = juce::AudioParameterFloatAttributes()
                                    .withStringFromValueFunction ([] (float v, int) { return juce::String (v, 1) + " dB"; })
                                    .withValueFromStringFunction ([] (const juce::String& text) { return text.upToFirstOccurrenceOf (" ", false, false).getFloatValue(); });

        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { targetId, 1 }, "Target Loudness",
                                                                 juce::NormalisableRange<float> (minTargetDb, maxTargetDb, 0.1f),
                                                                 clampOr (defaults.target, minTargetDb, maxTargetDb, defaultTargetDb), targetAttributes));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { peakId, 1 }, "Source Peak",
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f), clampOr (defaults.sourcePeak, 0.0f, 1.0f, 0.0f)));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { rmsId, 1 }, "Source RMS",
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f), clampOr (defaults.sourceRMS, 0.0f, 1.0f, 0.0f)));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { lufsId, 1 }, "Source LUFS",
                                                                 juce::NormalisableRange<float> (minLufs, maxLufs, 0.1f),
                                                                 clampOr (defaults.sourceLoudness, minLufs, maxLufs, defaultLufs)));
        return layout;
    }
};

} // namespace SorvelNodes
