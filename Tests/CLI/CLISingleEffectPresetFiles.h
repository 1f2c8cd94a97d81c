#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace CLITestHelpers
{
    /** Input (id 1) → one effect node of typeName with the given parameter
        values → Output, both channels; the Output is active and writes WAV
        at the source's bit depth named "$filename". An empty file when the
        graph could not be built or saved. */
    juce::File createSingleEffectPreset (const juce::File& folder, const juce::String& typeName,
                                         const std::vector<std::pair<juce::String, float>>& parameters, const juce::String& fileName);
}
