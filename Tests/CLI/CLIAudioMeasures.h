#pragma once

#include "CLISubprocess.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Signals and level measurements the effect suites of the command line
    use beside those of CLIAudioFiles: several tones in one file, RMS and
    single-frequency levels in dB, and the check that a run wrote its files. */
namespace CLITestHelpers
{
    /** Tones of equal amplitude (amplitude / √count each) summed on both
        channels of a 24-bit WAV "multi_freq_<f1>_<f2>…Hz.wav" in folder. The
        file, or an empty file when writing failed. */
    juce::File createMultiToneWavFile (const juce::File& folder, const juce::Array<float>& frequencies, float amplitude,
                                       double sampleRate, double lengthSeconds);

    /** RMS over every sample of every channel, in dB; -100 for silence,
        -1 when the file does not open. */
    float getRmsLevelDb (const juce::File& file);

    /** The level of one frequency on the first channel over the whole file
        (a single-bin DFT, not divided by the length), in dB; minus infinity
        when the file does not open. Compare two files of equal length. */
    float measureMagnitudeAtFrequency (const juce::File& file, float frequencyHz);

    /** One expectation: the run succeeded and left at least minimum files
        matching pattern in folder. On failure the message says why and the
        child's output goes to the suite's log. */
    bool expectOutputFileCount (juce::UnitTest& suite, const CliRunResult& result, const juce::File& folder, int minimum,
                                const juce::String& message, const juce::String& pattern = "*.wav", bool recursive = false);

    /** The first file of folder matching pattern (not recursive), or an empty file. */
    juce::File firstOutputFile (const juce::File& folder, const juce::String& pattern = "*.wav");
}
