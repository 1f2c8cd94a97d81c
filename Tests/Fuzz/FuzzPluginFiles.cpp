// The plug-in manager's files as it finds them at start-up in its product
// folder. The input holds the four files, separated by form feeds (0x0C):
// "PluginList.xml", "plugin_blacklist.txt", "custom_plugin_paths.txt" and the
// scanner's crash marker "logs/last_scan_info.txt". Each input gets a fresh
// folder and a fresh manager.
#include "FuzzSupport.h"
#include <sorvel_engine_bridge/Models/PluginManager/PluginManager.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using sorvel::PluginManager;

    const auto folder = sorvel::fuzz::scratchFolder().getChildFile ("plugin-files");
    folder.deleteRecursively();
    folder.getChildFile ("logs").createDirectory();

    const char* names[] = { PluginManager::pluginListFileName, PluginManager::blacklistFileName,
                            PluginManager::customPathsFileName, "logs/last_scan_info.txt" };
    size_t start = 0;
    for (int i = 0; i < 4 && start <= size; ++i)
    {
        size_t end = start;
        while (end < size && (i == 3 || data[end] != 0x0C))
            ++end;
        folder.getChildFile (names[i]).replaceWithData (data + start, end - start);
        start = end + 1;
    }

    PluginManager::Options options;
    options.productFolder = folder;
    PluginManager manager (options);
    manager.getBlacklist();
    manager.isBlacklisted ("/usr/lib/vst3/Example.vst3");
    manager.getCustomPluginPaths();
    manager.getNumKnownPlugins();
    return 0;
}
