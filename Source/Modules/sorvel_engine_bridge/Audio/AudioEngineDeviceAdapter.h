#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace audioengine { class Engine; class DeviceManager; }
namespace sorvel { class ISettingsStore; }

namespace sorvel
{

/** Result of every configuring operation of the device adapter. */
enum class AudioEngineDeviceAdapterError : int
{
    Success                  = 0,
    DeviceNotFound           = 1,
    UnsupportedConfiguration = 2,
    InitializationFailed     = 3,
    AudioEngineError         = 4,
    InvalidParameter         = 5
};

/** A snapshot of the device state, copied out by value. All zero, false and
    empty by default (and whenever the adapter is offline or uninitialised). */
struct AudioDeviceStatus
{
    bool isInitialized = false;
    bool isActive = false;
    juce::String outputDeviceId, inputDeviceId;
    double sampleRate = 0.0;
    int bufferSize = 0;
    int numInputChannels = 0, numOutputChannels = 0;
    int inputLatencySamples = 0, outputLatencySamples = 0;
    double latencyMs = 0.0;
    juce::String hardwareDeviceName;
    double cpuUsage = 0.0;
    juce::String lastError;
};

/**
    The one object through which the program opens and inspects the audio
    hardware of an engine. Online, the engine's device manager opens the
    device, restores the saved set-up from the user settings and tracks
    hardware changes. Offline, nothing is opened: the adapter only reports
    that it is initialised. Headless batch runs, offline render contexts and
    test runs use the offline mode, so no sound card is touched; an engine
    built without hardware always ends up offline.

    initialize, initializeOffline and shutdown are called from one thread at
    a time (the message thread in the GUI); the status, the last error and the
    format queries may be read from any thread.
*/
class AudioEngineDeviceAdapter : private juce::ChangeListener
{
public:
    /** Leaves the adapter uninitialised; the settings store may be null (nothing is then saved or restored). */
    AudioEngineDeviceAdapter (audioengine::Engine&, ISettingsStore*);

    /** As shutdown, after leaving the device manager's change listeners. */
    ~AudioEngineDeviceAdapter() override;

    /** Online initialisation with the saved device set-up. In a test or
        headless environment (and no UI test switch) the adapter goes offline
        and DeviceNotFound is returned; without a hardware device manager it
        goes offline with Success. Returns the error as an int. */
    int initialize (int numInputChannels, int numOutputChannels);

    /** Marks the adapter initialised without opening anything; always Success.
        An adapter that is already online stays open and only becomes offline. */
    int initializeOffline();

    /** Back to uninitialised (online: saves the set-up and closes the device); always Success. */
    int shutdown();

    bool isInitialized() const noexcept    { return initialised.load(); }
    bool isOfflineMode() const noexcept    { return offline.load(); }

    /** On the message thread refreshed at most every 250 ms; elsewhere the last snapshot. */
    AudioDeviceStatus getDeviceStatus();

    /** Initialised and the status shows an active device. */
    bool hasValidDevice();

    juce::String getLastError() const;

    /** "Success", "Device Not Found", ... "Unknown Error" for any other code. */
    static juce::String errorToString (int errorCode);

    /** "No Device" unless online with a hardware device. */
    juce::String getHardwareDeviceName() const;

    double getCurrentSampleRate() const;
    int getCurrentBufferSize() const;
    double getCpuUsage() const;
    int getInputLatencyInSamples() const;
    int getOutputLatencyInSamples() const;
    double getTotalLatencyMs() const;
    int getNumInputChannels() const;
    int getNumOutputChannels() const;

    /** The engine's hardware device manager for a settings panel, or null. */
    juce::AudioDeviceManager* getJuceDeviceManagerForSettingsUI() const;

    /** The saved "audioDeviceState" set-up, or null. */
    std::unique_ptr<juce::XmlElement> loadSavedDeviceState() const;

    /** Callbacks run after every state change (on the message thread where
        one serves); returns an id for removeChangeCallback. */
    juce::int64 addChangeCallback (std::function<void()>);
    void removeChangeCallback (juce::int64 id);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void broadcastChange();
    void refreshStatus();
    void resetStatus (bool initialisedFlag);
    void saveDeviceState();
    void unregisterFromDeviceChanges();
    juce::AudioDeviceManager* getHardwareManager() const;
    void setLastError (const juce::String&);

    struct Callback { juce::int64 id; std::function<void()> fn; };
    juce::CriticalSection callbacksLock;
    std::vector<Callback> callbacks;
    juce::int64 nextCallbackId = 1;

    ISettingsStore* settingsStore;
    audioengine::Engine& engine;
    audioengine::DeviceManager& deviceManager;

    std::atomic<bool> initialised { false };
    mutable std::mutex stateMutex;
    juce::String lastError;                       // guarded by stateMutex
    AudioDeviceStatus status;                     // guarded by stateMutex
    juce::Time lastStatusRefresh;                 // guarded by stateMutex
    std::atomic<bool> offline { false };
    std::atomic<bool> registeredForChanges { false };
    juce::String lastKnownDeviceName;

    JUCE_DECLARE_NON_COPYABLE (AudioEngineDeviceAdapter)
};

} // namespace sorvel
