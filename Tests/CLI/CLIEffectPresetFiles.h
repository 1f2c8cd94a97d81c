#pragma once

#include <juce_core/juce_core.h>

/** Presets of one effect node (Input → node → Output, both channels) and of
    the reference processing chain, for the effect suites of the command
    line. Each is built in a real graph through the node's own setters and
    saved through the preset serializer; the result is folder/fileName, or an
    empty file when the save failed. */
namespace CLITestHelpers
{
    /** A "Compressor" node set, in this order, to threshold (dB), ratio,
        attack and release (ms), makeup (dB), knee width (dB), channel link,
        detection mode (0 peak, 1 RMS) and auto make-up. */
    juce::File createCompressorPreset (const juce::File& folder, float thresholdDb, float ratio, float attackMs, float releaseMs,
                                       float makeupDb, const juce::String& fileName, float kneeDb = 0.0f, bool channelLink = true,
                                       int detectionMode = 0, bool autoMakeup = false);

    /** A "ParametricEQ" node with bands 1 to 3 at the given frequencies and
        gains, each Q 0.707, type Bell and enabled. */
    juce::File createParametricEQPreset (const juce::File& folder, float freq1, float gain1, float freq2, float gain2, float freq3,
                                         float gain3, const juce::String& fileName);

    /** The same with a type per band (0 Bell, 1 Low Shelf, 2 High Shelf,
        3 Low Pass, 4 High Pass, 5 Notch, 6 All Pass). */
    juce::File createParametricEQTypesPreset (const juce::File& folder, float freq1, float gain1, int type1, float freq2, float gain2,
                                              int type2, float freq3, float gain3, int type3, const juce::String& fileName);

    /** A "Filter" node: type (0 low-, 1 high-, 2 band-pass; anything else
        low-pass), cutoff (Hz) and resonance (Q). The file name comes second. */
    juce::File createFilterPreset (const juce::File& folder, const juce::String& fileName, int filterType, float cutoffHz,
                                   float resonance = 0.707f);

    /** The reference chain over channels channels: Input → Gain (gainDb) →
        ParametricEQ (band 1 its default 12 dB/oct high-pass at 80 Hz, bands
        2 to 4 bells at 250 Hz −2 dB, 2.5 kHz +3 dB and 8 kHz +2 dB) →
        Compressor (−18 dB, 3:1, 10 ms, 150 ms) → Output, which normalises to
        targetLufs (LUFS; 0 for no normalisation). */
    juce::File createReferenceChainPreset (const juce::File& folder, float gainDb, float targetLufs, int channels,
                                           const juce::String& fileName);
}
