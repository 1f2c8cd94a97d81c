#include "AudioSystemManager.h"

namespace sorvel
{

AudioSystemManager::AudioSystemManager (audioengine::Engine& engine, AudioEngineDeviceAdapter& adapter,
                                        bool sessionForBatchRun, bool deferEditCreation)
{
    try
    {
        session = std::make_unique<AudioSession> (engine, adapter, sessionForBatchRun, deferEditCreation);
    }
    catch (const std::exception& e)
    {
        lastError = "Exception during subsystem initialization: " + juce::String (e.what());
    }

    if (session == nullptr && lastError.isEmpty())
        lastError = "Failed to create AudioSession";

    initialised = session != nullptr;
}

AudioSystemManager::~AudioSystemManager()
{
    teardownForShutdown();
}

bool AudioSystemManager::isInitialised() const
{
    const std::lock_guard<std::recursive_mutex> lock (managerLock);
    return initialised;
}

juce::String AudioSystemManager::getLastError() const
{
    const std::lock_guard<std::recursive_mutex> lock (managerLock);
    return lastError;
}

AudioSession* AudioSystemManager::getAudioSession() const
{
    const std::lock_guard<std::recursive_mutex> lock (managerLock);
    return session.get();
}

void AudioSystemManager::teardownForShutdown()
{
    const std::lock_guard<std::recursive_mutex> lock (managerLock);
    if (tornDown)
        return;

    tornDown = true;

    if (session != nullptr)
        session->teardownForShutdown (false);

    session.reset();
    initialised = false;
}

} // namespace sorvel
