#pragma once

#include "AudioEngineDeviceAdapter.h"

#include <audio_engine/engine/Engine.h>

#include <memory>

namespace sorvel
{

class PluginManager;

/** What a caller of initialiseAudioEngine asks for. */
struct EngineInitOptions
{
    juce::String applicationName;       ///< the engine's property storage name; shown in the start-up trace
    bool headless = false;              ///< no user-interface behaviour is installed
    int inputChannels = 0;              ///< handed to the device adapter's initialize
    int outputChannels = 0;
    bool loadPluginCache = false;       ///< read the saved plug-in list into the engine
    bool printPluginCacheWarning = false; ///< with no saved list, also print the warning on standard output
    bool createDeviceAdapter = false;   ///< create and initialise a device adapter
};

/** The engine of a run and what comes with it. Destroying it deletes the
    adapter before the engine: the adapter refers to the engine. */
struct EngineInitResult
{
    std::unique_ptr<audioengine::Engine> engine;
    std::unique_ptr<AudioEngineDeviceAdapter> deviceAdapter;  // declared after the engine: destroyed first
    PluginManager* pluginManager = nullptr;                   // the process-wide manager, not owned
};

/**
    Makes the one audio engine of a run the way the application does, on the
    calling thread: a writable shared property storage named after the
    application, the application's engine behaviour (no audio hardware in a
    headless run), the engine's temporary folder, the saved plug-in list when
    asked, a device adapter when asked (initialised with the option's channel
    counts; a failure is a warning, the adapter is returned all the same), the
    process-wide plug-in manager, and the interim sweep of stale render
    scratch files with a prune of the scratch-folder registry.

    Reports no error of its own: the temporary folder and the adapter only log
    warnings. An exception from any step propagates after the members built
    so far are released.
*/
EngineInitResult initialiseAudioEngine (const EngineInitOptions&);

} // namespace sorvel
