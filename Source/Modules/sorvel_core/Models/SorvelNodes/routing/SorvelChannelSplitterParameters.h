#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

namespace SorvelNodes
{

/**
    The channel splitter's parameters, declared once for the node, its
    processing core and the layouts both build. The node counts its output
    pins ("numOutputs"), the core the channels it splits ("numChannels"):
    two parameters with one range, 1 … 8 in whole steps, default 2.
*/
struct SorvelChannelSplitterParameters
{
    static constexpr const char* pinsId = "numOutputs";
    static constexpr const char* channelsId = "numChannels";

    static constexpr int minCount = 1, maxCount = 8, defaultCount = 2;

    /** A pin or channel count into 1 … 8 (the fraction dropped). */
    static int clampCount (float value) noexcept { return juce::jlimit (minCount, maxCount, (int) value); }

    /** "numOutputs": the node's parameter. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createNodeLayout() { return createCountLayout (pinsId, "Output Pins"); }

    /** "numChannels": the core's parameter. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createCoreLayout() { return createCountLayout (channelsId, "Num Channels"); }

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createCountLayout (const char* id, const char* name)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                                 juce::NormalisableRange<float> ((float) minCount, (float) maxCount, 1.0f),
                                                                 (float) defaultCount));
        return layout;
    }
};

} // namespace SorvelNodes
