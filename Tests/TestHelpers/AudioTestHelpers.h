#pragma once

#include <juce_core/juce_core.h>

namespace AudioTestHelpers
{

/** The "AudioTests" folder of the tests' sandbox, created when missing. */
juce::File getTestAudioFolder();

/** A 16-bit multi-channel sine WAV in the "AudioTests" folder under the first
    free name made from "test_audio.wav"; channel c plays frequency x (1 + 0.5c)
    at amplitude 0.5. Written through a temporary file; the empty file (and
    an assertion report) on failure. */
juce::File createTestWavFile (int numChannels, double durationSeconds, double sampleRate, float frequencyHz);

} // namespace AudioTestHelpers
