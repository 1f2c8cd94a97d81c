#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/**
    The process-wide manager of external plug-ins (scanning, the saved plug-in
    list, hosting). Today it is only the one object that engine start-up hands
    out; scanning and hosting come with the plug-in subsystem.
*/
class PluginManager
{
public:
    /** The process-wide manager, made on first use (thread-safe); never null. */
    static PluginManager& getInstance();

    /** The file name under which the manager saves its known-plug-in list. */
    static constexpr const char* pluginListFileName = "PluginList.xml";

private:
    PluginManager() = default;
    JUCE_DECLARE_NON_COPYABLE (PluginManager)
};

} // namespace sorvel
