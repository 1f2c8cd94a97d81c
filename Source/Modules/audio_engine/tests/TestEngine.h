#pragma once

#include "audio_engine/audio_engine.h"

namespace audioengine::tests
{

/** The test sandbox (SORVEL_TEST_TMPDIR), or a folder under the system temp folder. */
inline juce::File getTestSandbox()
{
    const auto sandbox = juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_TMPDIR", {});
    auto folder = sandbox.isNotEmpty() ? juce::File (sandbox)
                                       : juce::File::getSpecialLocation (juce::File::tempDirectory);
    folder = folder.getChildFile ("audio_engine_tests");
    folder.createDirectory();
    return folder;
}

/** Settings in a folder of the sandbox, never the user's. */
class SandboxPropertyStorage : public PropertyStorage
{
public:
    explicit SandboxPropertyStorage (const juce::String& folderName = "engine")
        : PropertyStorage ("SorvelEngineTests"), folder (getTestSandbox().getChildFile (folderName)) {}

    juce::File getAppPrefsFolder() override
    {
        folder.createDirectory();
        return folder;
    }

private:
    juce::File folder;
};

/** Answers no to every device question: no hardware, nothing opened. */
class HeadlessEngineBehaviour : public EngineBehaviour
{
public:
    bool autoInitialiseDeviceManager() override    { return false; }
    bool shouldOpenAudioOutputByDefault() override { return false; }
    bool shouldOpenAudioInputByDefault() override  { return false; }
    bool shouldEnableHardwareDevices() override    { return false; }
    bool shouldScanDevicesAtStartup() override     { return false; }
};

inline std::unique_ptr<Engine> createHeadlessEngine (const juce::String& folderName = "engine")
{
    return std::make_unique<Engine> (std::make_unique<SandboxPropertyStorage> (folderName),
                                     nullptr, std::make_unique<HeadlessEngineBehaviour>());
}

/** Writes a float WAV file of the given channels; returns false on failure. */
inline bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits = 32)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned int) audio.getNumChannels(),
                                                                          bits, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

} // namespace audioengine::tests
