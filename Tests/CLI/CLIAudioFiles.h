#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <optional>

/** Audio inputs the command-line suites feed the executable with, and what
    they read back from its outputs. Every reader and writer lives within one
    call. */
namespace CLITestHelpers
{
    /** A sine (amplitude × sin(phase), phase from 0 on every channel, the
        sine cut to float before the multiplication) written as WAV to
        folder/fileName, which is created when missing. The written file, or
        an empty file on failure. */
    juce::File createTestWavFile (const juce::File& folder, const juce::String& fileName, double frequencyHz, float amplitude,
                                  double lengthSeconds, double sampleRate = 48000.0, int channels = 2, int bits = 24);

    /** The buffer as WAV (whatever the extension), the parent folder created. */
    bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits);

    /** The whole file, all channels; empty when no reader opens it. */
    std::optional<juce::AudioBuffer<float>> readAudioFile (const juce::File& file);

    /** What a reader says about a file. */
    struct AudioFileFacts
    {
        bool readable = false;
        double sampleRate = 0.0;
        int channels = 0;
        juce::int64 lengthInSamples = 0;
        int bitsPerSample = 0;
        bool usesFloatingPointData = false;
        juce::String formatName;
    };

    AudioFileFacts readAudioFileFacts (const juce::File& file);

    /** Largest absolute sample over all channels; -1 when the file does not open. */
    float getPeakLevel (const juce::File& file);

    /** Largest |a - b| over equal-shaped files; the largest float when either
        does not open or their shapes differ. */
    float getMaxSampleDifference (const juce::File& a, const juce::File& b);

    /** Largest |out - in × gain| over equal-shaped files (gain linear); the
        largest float when either does not open or their shapes differ. */
    float getMaxDeviationFromGain (const juce::File& input, const juce::File& output, float linearGain);
}
