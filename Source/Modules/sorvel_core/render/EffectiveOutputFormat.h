#pragma once

#include <sorvel_core/Models/SorvelNodes/output/RenderSettings.h>

#include <juce_core/juce_core.h>

namespace sorvel
{

/** Rate, depth and file extension a render of one source writes. */
struct EffectiveFormat
{
    double sampleRate = 44100.0;
    int bitDepth = 32;
    juce::String extension { ".wav" };  ///< with its leading dot
    juce::String formatName { "wav" };  ///< lower-case extension without the dot
};

/** The output format for a source of sourceRate Hz (≤ 0: 44100) and
    sourceBitDepth bits (≤ 0: 32): the source's own rate, depth and extension
    when the settings keep the original format, else the settings' choices,
    "same as source" falling back to the source's values. */
EffectiveFormat resolveEffectiveFormat (const SorvelNodes::RenderSettings& settings, double sourceRate, int sourceBitDepth,
                                        const juce::File& sourceFile);

} // namespace sorvel
