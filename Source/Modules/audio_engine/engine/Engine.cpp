#include "audio_engine/engine/Engine.h"

#include <mutex>

namespace audioengine
{

namespace
{
    std::mutex& getEngineListLock()
    {
        static std::mutex lock;
        return lock;
    }

    juce::Array<Engine*>& getEngineList()
    {
        static juce::Array<Engine*> engines;
        return engines;
    }

    constexpr int defaultDeviceChannels = 512;
}

Engine::Engine (std::unique_ptr<PropertyStorage> storage,
                std::unique_ptr<UIBehaviour> ui,
                std::unique_ptr<EngineBehaviour> behaviour)
    : propertyStorage (std::move (storage)),
      uiBehaviour (std::move (ui)),
      engineBehaviour (std::move (behaviour))
{
    if (propertyStorage == nullptr)
        propertyStorage = std::make_unique<PropertyStorage> ("audioengine");

    if (uiBehaviour == nullptr)
        uiBehaviour = std::make_unique<UIBehaviour>();

    if (engineBehaviour == nullptr)
        engineBehaviour = std::make_unique<EngineBehaviour>();

    {
        std::lock_guard<std::mutex> sl (getEngineListLock());
        getEngineList().add (this);
    }

    temporaryFileManager = std::make_unique<TemporaryFileManager> (*this);
    audioFileManager = std::make_unique<AudioFileManager> (*this);
    backgroundJobs = std::make_unique<BackgroundJobManager>();
    pluginManager = std::make_unique<PluginManager>();
    deviceManager = std::make_unique<DeviceManager> (*this, engineBehaviour->shouldEnableHardwareDevices());

    if (engineBehaviour->autoInitialiseDeviceManager())
    {
        const auto numOutputs = engineBehaviour->shouldOpenAudioOutputByDefault() ? defaultDeviceChannels : 0;
        const auto numInputs = engineBehaviour->shouldOpenAudioInputByDefault() ? defaultDeviceChannels : 0;
        deviceManager->initialise (numInputs, numOutputs);
    }

    if (engineBehaviour->shouldScanDevicesAtStartup())
        deviceManager->dispatchPendingUpdates();
}

Engine::Engine (const juce::String& applicationName)
    : Engine (std::make_unique<PropertyStorage> (applicationName))
{
}

Engine::~Engine()
{
    {
        std::lock_guard<std::mutex> sl (editsLock);

        if (! activeEdits.isEmpty())
            juce::Logger::writeToLog ("audioengine: engine destroyed while " + juce::String (activeEdits.size())
                                        + " edit(s) still exist");
    }

    deviceManager.reset();
    pluginManager.reset();
    backgroundJobs.reset();
    audioFileManager.reset();
    temporaryFileManager.reset();

    {
        std::lock_guard<std::mutex> sl (getEngineListLock());
        getEngineList().removeFirstMatchingValue (this);
    }

    propertyStorage.reset();
    engineBehaviour.reset();
    uiBehaviour.reset();
}

juce::Array<Edit*> Engine::getActiveEdits() const
{
    std::lock_guard<std::mutex> sl (editsLock);
    return activeEdits;
}

void Engine::registerEdit (Edit* edit)
{
    std::lock_guard<std::mutex> sl (editsLock);
    activeEdits.addIfNotAlreadyThere (edit);
}

void Engine::unregisterEdit (Edit* edit)
{
    std::lock_guard<std::mutex> sl (editsLock);
    activeEdits.removeFirstMatchingValue (edit);
}

juce::Array<Engine*> Engine::getEngines()
{
    std::lock_guard<std::mutex> sl (getEngineListLock());
    return getEngineList();
}

} // namespace audioengine
