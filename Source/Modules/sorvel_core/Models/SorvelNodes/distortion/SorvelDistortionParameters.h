#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <cmath>

namespace SorvelNodes
{

/**
    The distortion's parameters, declared once for the node, its processing
    core and the layouts both build, with the per-mode table (recommended
    oversampling, tube and rectifier modes). The core's layout adds a
    continuous "mix"; the node's base appends its own.
*/
struct SorvelDistortionParameters
{
    static constexpr const char* driveId = "drive";
    static constexpr const char* modeId = "mode";
    static constexpr const char* bitDepthId = "bitDepth";
    static constexpr const char* reductionId = "sampleRateReduction";
    static constexpr const char* oversamplingId = "oversamplingQuality";
    static constexpr const char* preGainId = "preGain";
    static constexpr const char* postGainId = "postGain";
    static constexpr const char* toneId = "tone";
    static constexpr const char* asymmetryId = "tubeAsymmetry";
    static constexpr const char* harmonicsId = "tubeHarmonics";
    static constexpr const char* dcBlockingId = "dcBlockingEnabled";
    static constexpr const char* mixId = "mix";

    enum Mode { softClip = 0, hardClip = 1, foldback = 2, bitcrusher = 3, rectifier = 4, sine = 5 };
    static constexpr int numModes = 6;

    static constexpr float minDrive = 0.1f, maxDrive = 10.0f, defaultDrive = 3.0f;
    static constexpr float minTone = 100.0f, maxTone = 16000.0f, defaultTone = 2000.0f;
    static constexpr float minGainDb = -24.0f, maxGainDb = 24.0f;
    static constexpr float minBits = 4.0f, maxBits = 24.0f;

    /** The tone's bright default of the bit crusher (the other modes use defaultTone). */
    static constexpr float bitcrusherTone = 16000.0f;

    static juce::StringArray modeNames()         { return { "Soft Clip", "Hard Clip", "Foldback", "Bitcrusher", "Rectifier", "Sine" }; }
    static juce::StringArray oversamplingNames() { return { "None", "2x", "4x", "8x", "Auto" }; }

    /** The oversampling type "Auto" picks for a mode; 1 (2x) for an unknown mode. */
    static int recommendedOversampling (int mode) noexcept
    {
        static constexpr int types[] = { 2, 3, 3, 0, 2, 2 };
        return mode >= 0 && mode < numModes ? types[mode] : 1;
    }

    static bool isTubeMode (int mode) noexcept      { return mode == softClip; }
    static bool isRectifierMode (int mode) noexcept { return mode == rectifier; }

    /** The tone skew that puts the middle of the control at about 1265 Hz. */
    static float toneSkew() noexcept { return std::log (0.5f) / std::log (0.07327044f); }

    /** The tone of the older normalised control (0 … 1) in Hz: 100 × 160^x. */
    static float musicalToHz (float x) noexcept { return 100.0f * std::pow (160.0f, juce::jlimit (0.0f, 1.0f, x)); }

    /** The node's layout (without "mix"). */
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

        layout.add (A::createFloatParameter (driveId, "Drive", minDrive, maxDrive, defaultDrive),
                    A::createChoiceParameter (modeId, "Mode", modeNames(), softClip),
                    A::createFloatParameter (bitDepthId, "Bit Depth", minBits, maxBits, 8.0f),
                    A::createFloatParameter (reductionId, "Sample Rate Reduction", 0.0f, 1.0f, 0.3f),
                    A::createChoiceParameter (oversamplingId, "Oversampling Quality", oversamplingNames(), 4),
                    A::createFloatParameter (preGainId, "Pre Gain", minGainDb, maxGainDb, 0.0f, " dB"),
                    A::createFloatParameter (postGainId, "Post Gain", minGainDb, maxGainDb, 0.0f, " dB"),
                    A::createFloatParameter (toneId, "Tone", R (minTone, maxTone, 1.0f, toneSkew()), defaultTone, " Hz"),
                    A::createFloatParameter (asymmetryId, "Tube Asymmetry", 0.0f, 1.0f, 0.0f, "%"),
                    A::createFloatParameter (harmonicsId, "Tube Harmonics", 0.0f, 1.0f, 0.0f, "%"),
                    std::make_unique<juce::AudioParameterBool> (juce::ParameterID { dcBlockingId, 1 }, "DC Blocking", true));
    }
};

} // namespace SorvelNodes
