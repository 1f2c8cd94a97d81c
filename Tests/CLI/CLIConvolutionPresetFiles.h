#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Convolution reverb presets for the command-line suites, built in a real
    graph and saved through the preset serializer (the IR travels as the
    node's "irData"). */
namespace CLITestHelpers
{
    /** Input (id 1) → Convolution Reverb (the IR at irRate, mix) → Output,
        both channels; WAV at 32-bit float named "$filename_conv". Returns
        folder/fileName, or an empty file when the save failed. */
    juce::File createConvolutionReverbPreset (const juce::File& folder, const juce::String& fileName,
                                              const juce::AudioBuffer<float>& ir, double irRate, float mix);
}
