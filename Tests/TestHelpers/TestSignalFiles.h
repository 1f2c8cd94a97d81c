#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** The sine test signal that most suites start from. */
struct TestSignalSpec
{
    int numChannels = 2;
    double sampleRate = 48000.0;
    int bitDepth = 24;
    double durationSeconds = 4.0;
    double frequencyHz = 1000.0;
    float amplitude = 0.5012f;
    juce::String name = "sine_1khz";  ///< file-name prefix
};

/** A file name that cannot collide: prefix ("file" when empty) + "_" + 32 hex
    digits (+ "." + extension) in the tests' sandbox root, whose folder is
    created. The file itself is not created. */
juce::File createTestTempFileName (const juce::String& prefix, const juce::String& extension);

/** Writes the sine that the settings describe (the same on every channel, first sample 0) as a WAV
    file with a unique name and returns it; a file that could not be written
    is missing or empty. */
juce::File writeTestSignalFile (const TestSignalSpec& spec);

/** Writes the buffer as a WAV straight through the framework's writer (the
    file is replaced), with the given metadata pairs; false when it failed. */
bool writeBufferAsWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitDepth,
                       const juce::StringPairArray& metadata = {});

/** Deletes its file when it goes out of scope. */
class TempFileGuard
{
public:
    explicit TempFileGuard (juce::File f) : file (std::move (f)) {}
    ~TempFileGuard() { file.deleteFile(); }

    const juce::File& getFile() const noexcept { return file; }

private:
    juce::File file;
    JUCE_DECLARE_NON_COPYABLE (TempFileGuard)
};
