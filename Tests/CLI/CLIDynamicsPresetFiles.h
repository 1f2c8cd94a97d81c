#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace SorvelNodes { class SorvelAudioNode; }

/** Preset files with a gate, an expander or a pitch shifter for the
    command-line suites, built in a real graph and saved through the preset
    serializer like every other CLI test preset. */
namespace CLITestHelpers
{
    /** Input → one node of nodeType (set up by configure) → Output on the
        first channels channels; the Output renders WAV at the source's depth named
        "$filename". An empty file when the node could not be made, configure
        returned false or the save failed. */
    juce::File createSingleEffectPreset (const juce::File& folder, const juce::String& nodeType,
                                         const std::function<bool (SorvelNodes::SorvelAudioNode&)>& configure,
                                         const juce::String& fileName, int channels = 2);

    /** A gate at threshold and range (dB). */
    juce::File createGatePreset (const juce::File& folder, float thresholdDb, float rangeDb, const juce::String& fileName);

    /** An expander at threshold (dB) and ratio (N for N:1). */
    juce::File createExpanderPreset (const juce::File& folder, float thresholdDb, float ratio, const juce::String& fileName);

    /** A pitch shifter by semitones and cents at full mix, on channels channels. */
    juce::File createPitchShiftPreset (const juce::File& folder, int semitones, int cents, const juce::String& fileName,
                                       int channels = 2);

    /** Input → Gain (mainGainDb) → Gate → Output, and Input → Gain (keyGainDb)
        feeding nothing but the gate's key: the gate (threshold -30 dB, range
        -80 dB, hold 0 ms) names the key gain as its sidechain source and has
        its sidechain switched on when keyed. */
    juce::File createKeyedGatePreset (const juce::File& folder, float mainGainDb, float keyGainDb, bool keyed,
                                      const juce::String& fileName);
}
