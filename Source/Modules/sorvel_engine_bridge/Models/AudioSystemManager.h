#pragma once

#include "AudioSession.h"

#include <memory>
#include <mutex>

namespace sorvel
{

/**
    Owner of the audio system of one window or of a headless run. For now it
    owns the session (offline for batch runs, with its Edit made at once or
    deferred) and runs the ordered shutdown; the file library, the batch
    processor and the processed-file cache join it with the preview wave.
*/
class AudioSystemManager
{
public:
    /** sessionForBatchRun: the session serves a headless batch run (offline
        rendering); deferEditCreation: the session has no Edit until asked. */
    AudioSystemManager (audioengine::Engine&, AudioEngineDeviceAdapter&, bool sessionForBatchRun, bool deferEditCreation);

    /** Runs teardownForShutdown. */
    ~AudioSystemManager();

    /** True when every owned subsystem was created. */
    bool isInitialised() const;

    juce::String getLastError() const;

    /** The session; null after teardown. */
    AudioSession* getAudioSession() const;

    /** One-shot ordered shutdown; later calls do nothing. */
    void teardownForShutdown();

private:
    mutable std::recursive_mutex managerLock;
    std::unique_ptr<AudioSession> session;
    juce::String lastError;
    bool initialised = false;
    bool tornDown = false;

    JUCE_DECLARE_NON_COPYABLE (AudioSystemManager)
};

} // namespace sorvel
