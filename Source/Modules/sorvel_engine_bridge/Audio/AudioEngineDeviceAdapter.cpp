#include "AudioEngineDeviceAdapter.h"

#include <audio_engine/engine/Engine.h>
#include <sorvel_core/utils/BoundedXml.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/ISettingsStore.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/SorvelLogging.h>

namespace sorvel
{

namespace
{
constexpr const char* deviceStateKey = "audioDeviceState";

int toInt (AudioEngineDeviceAdapterError e) noexcept { return static_cast<int> (e); }

int clampChannelCount (int names)
{
    return juce::jlimit (1, 32, juce::jmax (1, names));
}

bool isTestOrHeadlessRunWithoutUi()
{
    if (isEnvFlagEnabled ("SORVEL_ENABLE_UI_TESTS") || isEnvFlagEnabled ("SORVEL_GUI_ONLY"))
        return false;

    return isEnvFlagEnabled ("SORVEL_RUN_UNITTESTS") || isEnvFlagEnabled ("SORVEL_FORCE_HEADLESS_TESTS")
        || isEnvFlagEnabled ("SORVEL_HEADLESS") || isEnvFlagEnabled ("SORVEL_HEADLESS_REQUESTED");
}
} // namespace

AudioEngineDeviceAdapter::AudioEngineDeviceAdapter (audioengine::Engine& e, ISettingsStore* store)
    : settingsStore (store), engine (e), deviceManager (e.getDeviceManager())
{
    // The first read refreshes.
    lastStatusRefresh = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (10.0);
}

AudioEngineDeviceAdapter::~AudioEngineDeviceAdapter()
{
    unregisterFromDeviceChanges();
    shutdown();
}

juce::AudioDeviceManager* AudioEngineDeviceAdapter::getHardwareManager() const
{
    return deviceManager.getAudioDeviceManager();
}

void AudioEngineDeviceAdapter::setLastError (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    lastError = text;
}

int AudioEngineDeviceAdapter::initialize (int numInputChannels, int numOutputChannels)
{
    if (initialised)
    {
        if (! offline)
            return toInt (AudioEngineDeviceAdapterError::Success);

        offline = false;
        initialised = false;
        resetStatus (false);
    }

    setLastError ({});

    if (isTestOrHeadlessRunWithoutUi())
    {
        initializeOffline();
        return toInt (AudioEngineDeviceAdapterError::DeviceNotFound);
    }

    auto* hardware = getHardwareManager();
    if (hardware == nullptr)
        return initializeOffline();

    auto saved = loadSavedDeviceState();
    const auto error = hardware->initialise (numInputChannels, numOutputChannels, saved.get(), true, {}, nullptr);

    if (error.isNotEmpty())
    {
        setLastError ("Device initialization failed: " + error);
        juce::Logger::writeToLog ("AudioEngineDeviceAdapter::initialize - " + error);
        return toInt (AudioEngineDeviceAdapterError::InitializationFailed);
    }

    hardware->addChangeListener (this);
    registeredForChanges = true;

    if (auto* out = deviceManager.getDefaultWaveOutDevice())
    {
        deviceManager.setDeviceOutChannelStereo (0, true);
        out->setStereoPair (true);
    }

    offline = false;
    initialised = true;

    if (auto* device = hardware->getCurrentAudioDevice())
    {
        const auto current = device->getName();
        lastKnownDeviceName = current;

        if (saved != nullptr)
        {
            const auto wanted = saved->getStringAttribute ("audioOutputDeviceName");
            if (wanted.isNotEmpty() && wanted != current)
            {
                juce::Logger::writeToLog ("AudioEngineDeviceAdapter: Saved device '" + wanted + "' not found, using '" + current + "' instead");
                setLastError ("Audio device '" + wanted + "' not found. Using '" + current + "' instead.");
            }
        }
    }

    refreshStatus();
    broadcastChange();
    return toInt (AudioEngineDeviceAdapterError::Success);
}

int AudioEngineDeviceAdapter::initializeOffline()
{
    if (initialised)
    {
        offline = true;
        return toInt (AudioEngineDeviceAdapterError::Success);
    }

    setLastError ({});
    offline = true;
    initialised = true;
    resetStatus (true);

    broadcastChange();
    return toInt (AudioEngineDeviceAdapterError::Success);
}

int AudioEngineDeviceAdapter::shutdown()
{
    if (! initialised)
        return toInt (AudioEngineDeviceAdapterError::Success);

    setLastError ({});

    if (! offline)
    {
        saveDeviceState();
        unregisterFromDeviceChanges();
        deviceManager.closeDevices();
    }

    initialised = false;
    offline = false;
    lastKnownDeviceName = {};
    resetStatus (false);

    broadcastChange();
    return toInt (AudioEngineDeviceAdapterError::Success);
}

void AudioEngineDeviceAdapter::resetStatus (bool initialisedFlag)
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    status = {};
    status.isInitialized = initialisedFlag;
    lastStatusRefresh = juce::Time::getCurrentTime();
}

void AudioEngineDeviceAdapter::refreshStatus()
{
    if (offline || ! initialised)
    {
        resetStatus (initialised);
        return;
    }

    const std::lock_guard<std::mutex> lock (stateMutex);
    AudioDeviceStatus s;
    s.isInitialized = initialised;

    if (auto* out = deviceManager.getDefaultWaveOutDevice())
        s.outputDeviceId = out->getDeviceID();
    if (auto* in = deviceManager.getDefaultWaveInDevice())
        s.inputDeviceId = in->getDeviceID();

    s.sampleRate = deviceManager.getSampleRate();
    s.bufferSize = deviceManager.getBlockSize();
    s.isActive = s.sampleRate > 0.0 && s.bufferSize > 0;

    auto* hardware = getHardwareManager();
    auto* device = hardware != nullptr ? hardware->getCurrentAudioDevice() : nullptr;
    s.numInputChannels = device != nullptr ? clampChannelCount (device->getInputChannelNames().size()) : 2;
    s.numOutputChannels = device != nullptr ? clampChannelCount (device->getOutputChannelNames().size()) : 2;
    s.inputLatencySamples = device != nullptr ? device->getInputLatencyInSamples() : 0;
    s.outputLatencySamples = device != nullptr ? device->getOutputLatencyInSamples() : 0;
    s.latencyMs = s.sampleRate > 0.0 ? (s.inputLatencySamples + s.outputLatencySamples) / s.sampleRate * 1000.0 : 0.0;
    s.cpuUsage = (double) (float) deviceManager.getCpuUsage();
    s.lastError = lastError;

    if (hardware != nullptr)
    {
        const auto setupName = hardware->getAudioDeviceSetup().outputDeviceName;
        s.hardwareDeviceName = setupName.isNotEmpty() ? setupName
                             : device != nullptr      ? device->getName()
                                                      : juce::String ("No Device");
    }
    else
    {
        s.hardwareDeviceName = "No Device";
    }

    status = s;
    lastStatusRefresh = juce::Time::getCurrentTime();
}

AudioDeviceStatus AudioEngineDeviceAdapter::getDeviceStatus()
{
    if (! initialised)
        return {};

    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
    {
        bool stale;
        {
            const std::lock_guard<std::mutex> lock (stateMutex);
            stale = juce::Time::getCurrentTime() > lastStatusRefresh + juce::RelativeTime::milliseconds (250);
        }
        if (stale)
            refreshStatus();
    }

    const std::lock_guard<std::mutex> lock (stateMutex);
    return status;
}

bool AudioEngineDeviceAdapter::hasValidDevice()
{
    if (! initialised)
        return false;

    const auto s = getDeviceStatus();
    return s.isActive && s.sampleRate > 0.0 && s.bufferSize > 0;
}

juce::String AudioEngineDeviceAdapter::getLastError() const
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    return lastError;
}

juce::String AudioEngineDeviceAdapter::errorToString (int errorCode)
{
    switch (errorCode)
    {
        case 0: return "Success";
        case 1: return "Device Not Found";
        case 2: return "Unsupported Configuration";
        case 3: return "Initialization Failed";
        case 4: return "Audio Engine Error";
        case 5: return "Invalid Parameter";
        default: return "Unknown Error";
    }
}

juce::String AudioEngineDeviceAdapter::getHardwareDeviceName() const
{
    auto* hardware = getHardwareManager();
    if (! initialised || offline || hardware == nullptr)
        return "No Device";

    const auto setupName = hardware->getAudioDeviceSetup().outputDeviceName;
    if (setupName.isNotEmpty())
        return setupName;

    if (auto* device = hardware->getCurrentAudioDevice())
        return device->getName();

    return "No Device";
}

double AudioEngineDeviceAdapter::getCurrentSampleRate() const { return initialised ? deviceManager.getSampleRate() : 0.0; }
int AudioEngineDeviceAdapter::getCurrentBufferSize() const    { return initialised ? deviceManager.getBlockSize() : 0; }
double AudioEngineDeviceAdapter::getCpuUsage() const          { return initialised ? deviceManager.getCpuUsage() : 0.0; }

int AudioEngineDeviceAdapter::getInputLatencyInSamples() const
{
    auto* hardware = getHardwareManager();
    auto* device = (initialised && ! offline && hardware != nullptr) ? hardware->getCurrentAudioDevice() : nullptr;
    return device != nullptr ? device->getInputLatencyInSamples() : 0;
}

int AudioEngineDeviceAdapter::getOutputLatencyInSamples() const
{
    auto* hardware = getHardwareManager();
    auto* device = (initialised && ! offline && hardware != nullptr) ? hardware->getCurrentAudioDevice() : nullptr;
    return device != nullptr ? device->getOutputLatencyInSamples() : 0;
}

double AudioEngineDeviceAdapter::getTotalLatencyMs() const
{
    const auto rate = deviceManager.getSampleRate();
    if (! initialised || rate <= 0.0)
        return 0.0;

    return (getInputLatencyInSamples() + getOutputLatencyInSamples()) / rate * 1000.0;
}

int AudioEngineDeviceAdapter::getNumInputChannels() const
{
    auto* hardware = getHardwareManager();
    auto* device = (initialised && hardware != nullptr) ? hardware->getCurrentAudioDevice() : nullptr;
    return device != nullptr ? clampChannelCount (device->getInputChannelNames().size()) : 2;
}

int AudioEngineDeviceAdapter::getNumOutputChannels() const
{
    auto* hardware = getHardwareManager();
    auto* device = (initialised && hardware != nullptr) ? hardware->getCurrentAudioDevice() : nullptr;
    return device != nullptr ? clampChannelCount (device->getOutputChannelNames().size()) : 2;
}

juce::AudioDeviceManager* AudioEngineDeviceAdapter::getJuceDeviceManagerForSettingsUI() const
{
    return getHardwareManager();
}

std::unique_ptr<juce::XmlElement> AudioEngineDeviceAdapter::loadSavedDeviceState() const
{
    if (settingsStore == nullptr || ! settingsStore->isInitialized())
        return {};

    auto* settings = settingsStore->getUserSettings();
    if (settings == nullptr)
        return {};

    const auto text = settings->getValue (deviceStateKey, {});
    if (text.isEmpty())
        return {};

    // A settings file is outside data: its structure is checked before the parser recurses.
    auto xml = parseXmlBounded (text, {});
    if (xml == nullptr)
        juce::Logger::writeToLog ("AudioEngineDeviceAdapter::loadSavedDeviceState - Failed to parse saved device state XML");

    return xml;
}

void AudioEngineDeviceAdapter::saveDeviceState()
{
    auto* hardware = getHardwareManager();
    if (offline || hardware == nullptr)
        return;

    auto xml = hardware->createStateXml();
    if (xml == nullptr || settingsStore == nullptr || ! settingsStore->isInitialized())
        return;

    if (auto* settings = settingsStore->getUserSettings())
    {
        settings->setValue (deviceStateKey, xml->toString());
        settingsStore->saveSettings();
    }
}

void AudioEngineDeviceAdapter::unregisterFromDeviceChanges()
{
    if (! registeredForChanges.exchange (false))
        return;

    auto* hardware = getHardwareManager();
    if (hardware == nullptr)
        return;

    const bool removed = MessageThreadInvoker::invokeBlocking ([this, hardware] { hardware->removeChangeListener (this); return true; },
                                                               200, "AudioEngineDeviceAdapter::unregister");

    // The adapter must never die while still registered: with no message
    // thread to ask (or one that did not answer), it leaves on this thread.
    if (! removed)
        hardware->removeChangeListener (this);
}

void AudioEngineDeviceAdapter::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* hardware = getHardwareManager();
    if (hardware == nullptr || source != hardware || ! initialised || offline)
        return;

    auto* device = hardware->getCurrentAudioDevice();
    const auto newName = device != nullptr ? device->getName() : juce::String();

    if (lastKnownDeviceName.isNotEmpty() && newName.isEmpty())
    {
        juce::Logger::writeToLog ("AudioEngineDeviceAdapter: Device disconnected - was '" + lastKnownDeviceName + "'");
        setLastError ("Audio device '" + lastKnownDeviceName + "' was disconnected");
    }
    else if (lastKnownDeviceName.isNotEmpty() && newName.isNotEmpty() && newName != lastKnownDeviceName)
    {
        juce::Logger::writeToLog ("AudioEngineDeviceAdapter: Device changed from '" + lastKnownDeviceName + "' to '" + newName + "'");
    }

    lastKnownDeviceName = newName;
    refreshStatus();
    broadcastChange();
}

juce::int64 AudioEngineDeviceAdapter::addChangeCallback (std::function<void()> fn)
{
    const juce::ScopedLock lock (callbacksLock);
    const auto id = nextCallbackId++;
    callbacks.push_back ({ id, std::move (fn) });
    return id;
}

void AudioEngineDeviceAdapter::removeChangeCallback (juce::int64 id)
{
    const juce::ScopedLock lock (callbacksLock);
    callbacks.erase (std::remove_if (callbacks.begin(), callbacks.end(), [id] (const Callback& c) { return c.id == id; }),
                     callbacks.end());
}

void AudioEngineDeviceAdapter::broadcastChange()
{
    std::vector<Callback> copy;
    {
        const juce::ScopedLock lock (callbacksLock);
        copy = callbacks;
    }

    if (copy.empty())
        return;

    auto notify = [copy] { for (auto& c : copy) if (c.fn) c.fn(); return true; };

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    using threading::HeadlessMessageThread;

    if (mm != nullptr && ! mm->isThisTheMessageThread())
        MessageThreadInvoker::invokeBlocking (notify, 500, {});
    else if (mm == nullptr && HeadlessMessageThread::isRunning() && ! HeadlessMessageThread::isCurrentThreadMessageThread())
        HeadlessMessageThread::getRunningInstance()->invokeBlocking (notify, 500);
    else
        notify();
}

} // namespace sorvel
