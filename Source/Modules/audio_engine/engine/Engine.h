#pragma once

#include "audio_engine/engine/AudioFileManager.h"
#include "audio_engine/engine/BackgroundJobManager.h"
#include "audio_engine/engine/DeviceManager.h"
#include "audio_engine/engine/EngineBehaviour.h"
#include "audio_engine/engine/PluginManager.h"
#include "audio_engine/engine/PropertyStorage.h"
#include "audio_engine/engine/TemporaryFileManager.h"
#include "audio_engine/engine/UIBehaviour.h"

#include <memory>
#include <mutex>

namespace audioengine
{

class Edit;

/**
    One audio engine: settings, devices, background jobs, audio-file readers
    and the plug-in types that edits are built from.

    May be created and destroyed on any thread, with or without a JUCE message
    manager, and several engines may live at once. The constructor starts the
    engine's threads (job pool, read-ahead) and the destructor joins them.
    Edits must be destroyed before their engine.
*/
class Engine
{
public:
    /** Takes ownership of all three; a null behaviour gets the default one. */
    Engine (std::unique_ptr<PropertyStorage>,
            std::unique_ptr<UIBehaviour> = {},
            std::unique_ptr<EngineBehaviour> = {});

    /** Convenience: a default property storage for the given application name. */
    explicit Engine (const juce::String& applicationName);

    ~Engine();

    /** Every engine alive, in order of creation. */
    static juce::Array<Engine*> getEngines();

    PropertyStorage& getPropertyStorage() const noexcept         { return *propertyStorage; }
    UIBehaviour& getUIBehaviour() const noexcept                 { return *uiBehaviour; }
    EngineBehaviour& getEngineBehaviour() const noexcept         { return *engineBehaviour; }
    TemporaryFileManager& getTemporaryFileManager() const noexcept { return *temporaryFileManager; }
    AudioFileManager& getAudioFileManager() const noexcept       { return *audioFileManager; }
    BackgroundJobManager& getBackgroundJobs() const noexcept     { return *backgroundJobs; }
    DeviceManager& getDeviceManager() const noexcept             { return *deviceManager; }
    PluginManager& getPluginManager() const noexcept             { return *pluginManager; }

    /** The edits of this engine that are alive. */
    juce::Array<Edit*> getActiveEdits() const;

    /** Edits register themselves while they live. */
    void registerEdit (Edit*);
    void unregisterEdit (Edit*);

private:
    std::unique_ptr<PropertyStorage> propertyStorage;
    std::unique_ptr<UIBehaviour> uiBehaviour;
    std::unique_ptr<EngineBehaviour> engineBehaviour;
    std::unique_ptr<TemporaryFileManager> temporaryFileManager;
    std::unique_ptr<AudioFileManager> audioFileManager;
    std::unique_ptr<BackgroundJobManager> backgroundJobs;
    std::unique_ptr<PluginManager> pluginManager;
    std::unique_ptr<DeviceManager> deviceManager;
    mutable std::mutex editsLock;
    juce::Array<Edit*> activeEdits;

    JUCE_DECLARE_NON_COPYABLE (Engine)
};

/**
    Makes sure the process-wide helpers the engine relies on exist. The engine
    keeps no process-wide timers, so there is nothing to make; callers that
    prepare a process for engines may call it all the same.
*/
inline void ensureProcessWideTimers() {}

} // namespace audioengine
