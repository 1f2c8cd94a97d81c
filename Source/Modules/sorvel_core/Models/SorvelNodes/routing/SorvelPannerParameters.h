#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

namespace SorvelNodes
{

/**
    The panner's parameters, declared once for the node, its processing core
    and the layout both build: the position (x, y, height; 0 … 1), the LFE
    send, spread and centre share (0 … 1), the channel-order variant, the
    panning law and mode (choices) and the output layout (0 … 5).

    The parameters' ranges are the one clamp: the core and the node store
    every value through the parameter adapter, which limits it to the range.
*/
struct SorvelPannerParameters
{
    static constexpr const char* panXId = "panX";
    static constexpr const char* panYId = "panY";
    static constexpr const char* panZId = "panZ";
    static constexpr const char* layoutVariantId = "layoutVariant";
    static constexpr const char* lfeSendId = "lfeSend";
    static constexpr const char* panningLawId = "panningLaw";
    static constexpr const char* panningModeId = "panningMode";
    static constexpr const char* outputLayoutId = "outputLayout";
    static constexpr const char* spreadId = "spread";
    static constexpr const char* centerPercentId = "centerPercent";

    static constexpr int maxOutputLayout = 5;

    /** Every parameter of the panner. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        using A = SorvelParameterAdapter;
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (A::createFloatParameter (panXId, "Pan X", 0.0f, 1.0f, 0.5f));
        layout.add (A::createFloatParameter (panYId, "Pan Y", 0.0f, 1.0f, 0.5f));
        layout.add (A::createFloatParameter (panZId, "Pan Height", 0.0f, 1.0f, 0.0f));
        layout.add (A::createChoiceParameter (layoutVariantId, "Channel Layout", { "SMPTE (Default)", "Film (AC-3)", "CoreAudio AAC", "LFE Last" }, 0));
        layout.add (A::createFloatParameter (lfeSendId, "LFE Send", 0.0f, 1.0f, 0.0f));
        layout.add (A::createChoiceParameter (panningLawId, "Panning Law", { "-6dB (Linear)", "-3dB (Equal Power)", "-4.5dB (SSL)", "0dB" }, 1));
        layout.add (A::createChoiceParameter (panningModeId, "Panning Mode", { "Object", "Channel" }, 0));
        layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { outputLayoutId, 1 }, "Output Layout", 0, maxOutputLayout, 0));
        layout.add (A::createFloatParameter (spreadId, "Spread", 0.0f, 1.0f, 1.0f));
        layout.add (A::createFloatParameter (centerPercentId, "Center %", 0.0f, 1.0f, 0.5f));
        return layout;
    }
};

} // namespace SorvelNodes
