#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

namespace SorvelNodes
{

/**
    The channel converter's parameters, declared once for the node, its
    processing core and the layouts both build: the input and output channel
    counts (1 … 64, default 2) and, on the node only, the mono downmix mode.
    The core's layout has the two counts alone, so its saved state keeps the
    keys it always had.
*/
struct SorvelChannelConverterParameters
{
    static constexpr const char* inputId = "inputChannels";
    static constexpr const char* outputId = "outputChannels";
    static constexpr const char* modeId = "monoDownmixMode";

    static constexpr int minChannels = 1, maxChannels = 64, defaultChannels = 2;

    /** A channel count into 1 … 64. */
    static int clampChannels (int n) noexcept { return juce::jlimit (minChannels, maxChannels, n); }

    /** The two channel counts: the core's parameters. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createCoreLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        addChannelCounts (layout);
        return layout;
    }

    /** The two channel counts and the mono downmix mode: the node's parameters. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createNodeLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        addChannelCounts (layout);
        layout.add (SorvelParameterAdapter::createChoiceParameter (modeId, "Mono Downmix Mode",
                                                                   { "Equal Power", "Average", "Left Only", "Right Only", "Full Sum" }, 0));
        return layout;
    }

private:
    static void addChannelCounts (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
    {
        layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { inputId, 1 }, "Input Channels", minChannels, maxChannels, defaultChannels));
        layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { outputId, 1 }, "Output Channels", minChannels, maxChannels, defaultChannels));
    }
};

} // namespace SorvelNodes
