#pragma once

#include <juce_core/juce_core.h>

namespace CLITestHelpers
{
    /** Input → AlgorithmicReverb → Output, both channels, the Output active
        and rendering 32-bit float WAV with its tail. The reverb's values are
        in the node's units: seconds, percent, milliseconds, algorithm index
        (0 Hall, 1 Room, 2 Plate, 3 Chamber), mix 0 … 1. Returns
        folder/fileName, or an empty file when the save failed. */
    juce::File createAlgorithmicReverbPreset (const juce::File& folder, float decaySeconds, float damping, float preDelayMs, float width,
                                              int algorithm, float mix, float diffusion, float modulation, float bassDecay,
                                              const juce::String& fileName);
}
