#include "EngineStartup.h"
#include "PluginCacheLoader.h"
#include "SorvelEngineBehaviour.h"

#include <sorvel_core/utils/DefaultSettingsStore.h>
#include <sorvel_core/utils/OrphanedTempSweeper.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_engine_bridge/Models/PluginManager/PluginManager.h>
#include <sorvel_engine_bridge/Models/SorvelSharedPropertyStorage.h>
#include <sorvel_engine_bridge/Models/SorvelNodes/BridgeEngineNodeFactory.h>

namespace sorvel
{

namespace
{
constexpr const char* component = "SorvelInitialization";

void startupTrace (const juce::String& line)
{
    SORVEL_TRACE ("SORVEL_STARTUP_TRACE", component, line);
}
} // namespace

EngineInitResult initialiseAudioEngine (const EngineInitOptions& options)
{
    EngineInitResult result;

    auto storage = std::make_unique<SorvelSharedPropertyStorage> (options.applicationName, true, juce::File());

    // A GUI start-up gets the engine's own user-interface behaviour until the
    // application's one exists; a headless run gets none.
    startupTrace ("Initializing audio engine for " + options.applicationName + (options.headless ? " (headless)" : " (GUI)"));

    result.engine = std::make_unique<audioengine::Engine> (std::move (storage), nullptr,
                                                           std::make_unique<SorvelEngineBehaviour>());

    const auto tempFolder = result.engine->getTemporaryFileManager().getTempDirectory();
    if (! tempFolder.isDirectory())
    {
        const auto created = tempFolder.createDirectory();
        if (created.failed() || ! tempFolder.isDirectory())
            logLine (LogLevelWarn, component,
                     "Failed to create audio engine temp directory " + tempFolder.getFullPathName() + ": " + created.getErrorMessage());
    }

    if (options.loadPluginCache)
        loadPluginCache (result.engine->getPluginManager(), options.printPluginCacheWarning);

    if (options.createDeviceAdapter)
    {
        result.deviceAdapter = std::make_unique<AudioEngineDeviceAdapter> (*result.engine, &DefaultSettingsStore::instance());

        const int code = result.deviceAdapter->initialize (options.inputChannels, options.outputChannels);
        const auto line = "Device adapter: " + AudioEngineDeviceAdapter::errorToString (code);

        if (code != 0)
            logLine (LogLevelWarn, component, line + " (may be normal for offline processing)");
        else
            startupTrace (line);
    }

    result.pluginManager = &PluginManager::getInstance();

    // Graphs made from here on host plug-in nodes: a preset that names a
    // plug-in gets a real node, not an unavailable placeholder.
    BridgeEngineNodeFactory::installForAllGraphs();

    // Scratch files of renders that died in earlier runs: the registry's
    // folders plus the system temporary folder, each once (the sweep traces
    // what it reaped); then the registry forgets folders no render uses.
    OrphanedTempSweeper::runInterimSweep();

    return result;
}

} // namespace sorvel
