#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

namespace SorvelNodes
{
class SorvelAudioNode;
}

namespace CLITestHelpers
{
    /** How a single-effect preset differs from the plain one: the node's
        name, the output's bit depth and file name template, and a last step
        on the effect node after its parameter values are set. */
    struct SingleEffectPresetOptions
    {
        juce::String nodeName;                   ///< empty: the type name
        bool float32Output = false;              ///< false: the source's bit depth
        juce::String filenameTemplate = "$filename";
        /** Runs on the effect node last; false means the preset cannot be built. */
        std::function<bool (SorvelNodes::SorvelAudioNode&)> configure;
    };

    /** Input (id 1) → one effect node of typeName with the given parameter
        values → Output, both channels; the Output is active and writes WAV
        at the source's bit depth named "$filename" unless the options say
        otherwise. An empty file when the graph could not be built or saved. */
    juce::File createSingleEffectPreset (const juce::File& folder, const juce::String& typeName,
                                         const std::vector<std::pair<juce::String, float>>& parameters, const juce::String& fileName,
                                         const SingleEffectPresetOptions& options = {});
}
