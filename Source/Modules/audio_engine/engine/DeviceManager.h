#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

namespace audioengine
{

class Engine;
class EditPlaybackContext;

/** One logical output: a channel pair (or a single channel) of the open device. */
class WaveOutputDevice
{
public:
    WaveOutputDevice (juce::String name, juce::String deviceID, int firstChannel);

    juce::String getName() const            { return name; }
    juce::String getDeviceID() const        { return deviceID; }
    int getFirstChannel() const noexcept    { return firstChannel; }
    bool isEnabled() const noexcept         { return enabled; }
    void setEnabled (bool shouldBeEnabled)  { enabled = shouldBeEnabled; }
    bool isStereoPair() const noexcept      { return stereoPair; }
    void setStereoPair (bool shouldBePair)  { stereoPair = shouldBePair; }

private:
    const juce::String name, deviceID;
    const int firstChannel;
    bool enabled = true, stereoPair = true;
};

/** One logical input of the open device; listed only. */
class WaveInputDevice
{
public:
    WaveInputDevice (juce::String name, juce::String deviceID);

    juce::String getName() const       { return name; }
    juce::String getDeviceID() const   { return deviceID; }
    bool isEnabled() const noexcept    { return true; }

private:
    const juce::String name, deviceID;
};

/**
    The engine's audio devices. With hardware disabled there is no JUCE
    device manager at all for its lifetime, nothing is opened, and the format
    answers are 44100 Hz, 256 samples, 16 bits.

    With hardware, this is the one audio callback of the engine: each device
    block it clears the outputs, lets every registered playback context add
    its audio, then runs the global output processor over the outputs.

    Control calls belong to the message thread (or the thread that owns the
    engine in a headless run).
*/
class DeviceManager : private juce::AudioIODeviceCallback
{
public:
    DeviceManager (Engine&, bool hardwareEnabled);
    ~DeviceManager() override;

    Engine& engine;

    /** The JUCE device manager, or null when hardware is disabled. */
    juce::AudioDeviceManager* getAudioDeviceManager() const noexcept { return deviceManager.get(); }

    bool isHardwareEnabled() const noexcept { return deviceManager != nullptr; }

    /** Opens the default device with up to these channel counts; nothing without hardware. */
    void initialise (int numInputChannelsNeeded, int numOutputChannelsNeeded);

    /** Closes the open device. */
    void closeDevices();

    /** Refreshes the list of wave devices from the open device, synchronously. */
    void dispatchPendingUpdates();

    int getNumWaveOutDevices() const;
    WaveOutputDevice* getWaveOutDevice (int index) const;
    int getNumWaveInDevices() const;
    WaveInputDevice* getWaveInDevice (int index) const;

    /** The first channel pair of the open device, or null. */
    WaveOutputDevice* getDefaultWaveOutDevice() const;
    WaveInputDevice* getDefaultWaveInDevice() const;

    /** Marks the output starting at channel as the first of a stereo pair (or two mono outputs). */
    void setDeviceOutChannelStereo (int channel, bool isStereoPair);

    /**
        Installs a processor that runs on the device thread over the outputs
        after mixing. It is prepared with the current format first; the one it
        replaces is deleted here, never on the device thread.
    */
    void setGlobalOutputAudioProcessor (std::unique_ptr<juce::AudioProcessor>);
    juce::AudioProcessor* getGlobalOutputAudioProcessor() const noexcept { return globalOutputProcessor.get(); }

    double getSampleRate() const;
    int getBlockSize() const;
    int getBitDepth() const;
    double getCpuUsage() const;

    /** Playback contexts registered here are asked for audio every device block. False when full. */
    bool addContext (EditPlaybackContext*);

    /** After this returns the device thread no longer uses the context. */
    void removeContext (EditPlaybackContext*);

private:
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                           float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;
    juce::AudioIODevice* getCurrentDevice() const;

    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    juce::OwnedArray<WaveOutputDevice> waveOutputs;
    juce::OwnedArray<WaveInputDevice> waveInputs;

    std::unique_ptr<juce::AudioProcessor> globalOutputProcessor;
    juce::SpinLock processorLock;
    juce::MidiBuffer processorMidi;

    static constexpr int maxContexts = 64;
    std::array<std::atomic<EditPlaybackContext*>, maxContexts> contexts {};
    std::atomic<int> callbacksInProgress { 0 };
    std::atomic<uint64_t> callbackEpoch { 0 };


    JUCE_DECLARE_NON_COPYABLE (DeviceManager)
};

} // namespace audioengine
