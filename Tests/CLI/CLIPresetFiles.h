#pragma once

#include <juce_core/juce_core.h>

/** Preset files the command-line suites hand to the executable with
    --preset, built in a real graph and saved through the preset serializer,
    so they are ordinary presets. */
namespace CLITestHelpers
{
    /** Input (id 1) → Gain "Gain" (gainDb) → Output, both channels; the
        Output is active and renders WAV at bitDepth ("same", "16", "24",
        "32float") named by filenameTemplate. Returns folder/fileName, or an
        empty file when the save failed. */
    juce::File createGainPreset (const juce::File& folder, float gainDb, const juce::String& fileName,
                                 const juce::String& bitDepth = "32float", const juce::String& filenameTemplate = "$filename_gain");

    /** The same graph without any connection (a preset that must be
        refused). */
    juce::File createUnconnectedGainPreset (const juce::File& folder, const juce::String& fileName);

    /** Input (id 1) → Output, both channels; WAV at the source's bit depth,
        named "$filename" (an output keeps its input's name). */
    juce::File createPassthroughPreset (const juce::File& folder, const juce::String& fileName);

    /** Input → Gain (0 dB) → two active-able Outputs, WAV at the source's bit
        depth, named "$filename_a" and "$filename_b"; one input gives two
        files. */
    juce::File createMultiOutputPreset (const juce::File& folder, const juce::String& fileName);
}
