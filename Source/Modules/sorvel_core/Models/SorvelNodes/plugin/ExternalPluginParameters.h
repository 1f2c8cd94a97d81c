#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace SorvelNodes::ExternalPluginParameters
{

inline constexpr const char* inputGain        = "inputGain";
inline constexpr const char* outputGain       = "outputGain";
inline constexpr const char* pluginEnabled    = "pluginEnabled";
inline constexpr const char* sidechainEnabled = "sidechainEnabled";
inline constexpr const char* mix              = "mix";

/** The four parameters a hosted plug-in node and its core share ("mix" is
    added by the node base). The node's gains carry the unit label "dB"; the
    core's ids carry version hint 1. */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout (bool forCore);

/** 10^(dB/20) above -100 dB, else 0: the gains are off at the bottom of their range. */
float decibelsToGain (float decibels) noexcept;

/** The linear gain of a raw dB value, 1 without the parameter. */
float gainOrUnity (const std::atomic<float>* rawDecibels) noexcept;

} // namespace SorvelNodes::ExternalPluginParameters
