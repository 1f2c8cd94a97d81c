#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <cmath>

namespace SorvelNodes
{

/**
    The gain node's parameters, declared once for the node, its processing
    core and the layout both build: "gainDb", −60 … +12 dB, default 0 dB.

    The parameter's own range is the one clamp on the way to the audio thread:
    every write goes through the parameter adapter, which limits it to this
    range, so the processing code reads a raw value that is already in range.
*/
struct SorvelGainParameters
{
    static constexpr const char* gainId = "gainDb";
    static constexpr float minDb = -60.0f, maxDb = 12.0f, defaultDb = 0.0f;

    /** A value from outside (a constructor argument) into −60 … +12; one that
        is not finite becomes −60, as the adapter treats a write. */
    static float clamp (float dB) noexcept { return std::isfinite (dB) ? juce::jlimit (minDb, maxDb, dB) : minDb; }

    /** "gainDb" with the clamped initialDb as its default, shown with "dB". */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout (float initialDb = defaultDb)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (SorvelParameterAdapter::createFloatParameter (gainId, "Gain", minDb, maxDb, clamp (initialDb), "dB"));
        return layout;
    }
};

} // namespace SorvelNodes
