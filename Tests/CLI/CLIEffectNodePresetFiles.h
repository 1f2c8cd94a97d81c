#pragma once

#include <juce_core/juce_core.h>

#include <map>

/** Presets with one effect node between Input and Output for the
    command-line suites of the delay, tilt EQ and band splitter, built in a
    real graph and saved through the preset serializer. Every Output renders
    32-bit float WAV named "$filename_fx". */
namespace CLITestHelpers
{
    /** Input → Delay (the given parameter values) → Output, both channels. */
    juce::File createDelayPreset (const juce::File& folder, const juce::String& fileName, const std::map<juce::String, float>& values);

    /** Input → Tilt EQ (the given parameter values) → Output, both channels. */
    juce::File createTiltEQPreset (const juce::File& folder, const juce::String& fileName, const std::map<juce::String, float>& values);

    /** Input → Band Splitter (numBands, crossovers as given) → Output, fed
        from the splitter's output pin of band outputBand (0 the lowest). */
    juce::File createBandSplitterPreset (const juce::File& folder, const juce::String& fileName, const std::map<juce::String, float>& values,
                                         int outputBand);
}
