#include "audio_engine/engine/DeviceManager.h"
#include "audio_engine/engine/EditPlaybackContext.h"
#include "audio_engine/engine/Engine.h"

namespace audioengine
{

namespace
{
    constexpr double defaultSampleRate = 44100.0;
    constexpr int defaultBlockSize = 256;
    constexpr int defaultBitDepth = 16;
}

WaveOutputDevice::WaveOutputDevice (juce::String n, juce::String id, int first)
    : name (std::move (n)), deviceID (std::move (id)), firstChannel (first)
{
}

WaveInputDevice::WaveInputDevice (juce::String n, juce::String id)
    : name (std::move (n)), deviceID (std::move (id))
{
}

DeviceManager::DeviceManager (Engine& e, bool hardwareEnabled) : engine (e)
{
    if (hardwareEnabled)
        deviceManager = std::make_unique<juce::AudioDeviceManager>();
}

DeviceManager::~DeviceManager()
{
    closeDevices();
    deviceManager.reset();
    globalOutputProcessor.reset();
}

void DeviceManager::initialise (int numInputChannelsNeeded, int numOutputChannelsNeeded)
{
    if (deviceManager == nullptr)
        return;

    const auto error = deviceManager->initialise (juce::jmax (0, numInputChannelsNeeded),
                                                  juce::jmax (0, numOutputChannelsNeeded),
                                                  nullptr, true);

    if (error.isNotEmpty())
        juce::Logger::writeToLog ("audioengine: audio device not opened: " + error);

    deviceManager->removeAudioCallback (this);
    deviceManager->addAudioCallback (this);
    dispatchPendingUpdates();
}

void DeviceManager::closeDevices()
{
    if (deviceManager == nullptr)
        return;

    deviceManager->removeAudioCallback (this);
    deviceManager->closeAudioDevice();
}

void DeviceManager::dispatchPendingUpdates()
{
    auto* device = getCurrentDevice();

    if (device == nullptr)
    {
        waveOutputs.clear();
        waveInputs.clear();
        return;
    }

    const auto activeOutputs = device->getActiveOutputChannels();
    const auto numOutputs = juce::jmax (activeOutputs.getHighestBit() + 1, 0);
    const auto deviceName = device->getName();

    // Keep existing objects where the layout is the same, so pointers held by callers stay valid.
    if (waveOutputs.size() != (numOutputs + 1) / 2
          || (waveOutputs.size() > 0 && ! waveOutputs[0]->getName().startsWith (deviceName)))
    {
        waveOutputs.clear();

        for (int channel = 0; channel < numOutputs; channel += 2)
        {
            auto name = deviceName + " " + juce::String (channel + 1);

            if (channel + 1 < numOutputs)
                name << " + " << juce::String (channel + 2);

            waveOutputs.add (new WaveOutputDevice (name, "out_" + juce::String (channel), channel));
        }
    }

    const auto numInputs = juce::jmax (device->getActiveInputChannels().getHighestBit() + 1, 0);

    if (waveInputs.size() != numInputs)
    {
        waveInputs.clear();

        for (int channel = 0; channel < numInputs; ++channel)
            waveInputs.add (new WaveInputDevice (deviceName + " in " + juce::String (channel + 1),
                                                 "in_" + juce::String (channel)));
    }

}

int DeviceManager::getNumWaveOutDevices() const                 { return waveOutputs.size(); }
WaveOutputDevice* DeviceManager::getWaveOutDevice (int i) const { return waveOutputs[i]; }
int DeviceManager::getNumWaveInDevices() const                  { return waveInputs.size(); }
WaveInputDevice* DeviceManager::getWaveInDevice (int i) const   { return waveInputs[i]; }
WaveOutputDevice* DeviceManager::getDefaultWaveOutDevice() const { return waveOutputs[0]; }
WaveInputDevice* DeviceManager::getDefaultWaveInDevice() const  { return waveInputs[0]; }

void DeviceManager::setDeviceOutChannelStereo (int channel, bool isStereoPair)
{
    for (auto* output : waveOutputs)
        if (output->getFirstChannel() == channel)
            output->setStereoPair (isStereoPair);
}

void DeviceManager::setGlobalOutputAudioProcessor (std::unique_ptr<juce::AudioProcessor> newProcessor)
{
    if (newProcessor != nullptr)
    {
        const auto numChannels = juce::jmax (2, getNumWaveOutDevices() * 2);
        newProcessor->setPlayConfigDetails (numChannels, numChannels, getSampleRate(), getBlockSize());
        newProcessor->prepareToPlay (getSampleRate(), getBlockSize());
    }

    {
        const juce::SpinLock::ScopedLockType sl (processorLock);
        std::swap (globalOutputProcessor, newProcessor);
    }

    if (newProcessor != nullptr)
        newProcessor->releaseResources();
}

double DeviceManager::getSampleRate() const
{
    auto* device = getCurrentDevice();
    return device != nullptr ? device->getCurrentSampleRate() : defaultSampleRate;
}

int DeviceManager::getBlockSize() const
{
    auto* device = getCurrentDevice();
    return device != nullptr ? device->getCurrentBufferSizeSamples() : defaultBlockSize;
}

int DeviceManager::getBitDepth() const
{
    auto* device = getCurrentDevice();
    return device != nullptr ? device->getCurrentBitDepth() : defaultBitDepth;
}

juce::AudioIODevice* DeviceManager::getCurrentDevice() const
{
    return deviceManager != nullptr ? deviceManager->getCurrentAudioDevice() : nullptr;
}

double DeviceManager::getCpuUsage() const
{
    return deviceManager != nullptr ? deviceManager->getCpuUsage() : 0.0;
}

bool DeviceManager::addContext (EditPlaybackContext* context)
{
    for (auto& slot : contexts)
    {
        EditPlaybackContext* expected = nullptr;

        if (slot.compare_exchange_strong (expected, context))
            return true;
    }

    juce::Logger::writeToLog ("audioengine: too many playback contexts; one will not be heard");
    return false;
}

void DeviceManager::removeContext (EditPlaybackContext* context)
{
    bool found = false;

    for (auto& slot : contexts)
    {
        EditPlaybackContext* expected = context;
        found = slot.compare_exchange_strong (expected, nullptr) || found;
    }

    if (! found || callbacksInProgress.load() == 0)
        return;

    // One finished callback after the slot was cleared means the device thread has let go.
    const auto epoch = callbackEpoch.load();

    for (int i = 0; i < 2000 && callbackEpoch.load() == epoch && callbacksInProgress.load() > 0; ++i)
        juce::Thread::sleep (1);
}

void DeviceManager::audioDeviceIOCallbackWithContext (const float* const*, int,
                                                      float* const* outputs, int numOutputs, int numSamples,
                                                      const juce::AudioIODeviceCallbackContext&)
{
    callbacksInProgress.fetch_add (1);

    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);

    for (auto& slot : contexts)
        if (auto* context = slot.load())
            context->renderBlock (outputs, numOutputs, numSamples);

    callbacksInProgress.fetch_sub (1);
    callbackEpoch.fetch_add (1);

    const juce::SpinLock::ScopedTryLockType sl (processorLock);

    if (sl.isLocked() && globalOutputProcessor != nullptr)
    {
        juce::AudioBuffer<float> buffer (outputs, numOutputs, numSamples);
        processorMidi.clear();
        globalOutputProcessor->processBlock (buffer, processorMidi);
    }
}

void DeviceManager::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const juce::SpinLock::ScopedLockType sl (processorLock);

    if (globalOutputProcessor != nullptr)
        globalOutputProcessor->prepareToPlay (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
}

void DeviceManager::audioDeviceStopped() {}

} // namespace audioengine
