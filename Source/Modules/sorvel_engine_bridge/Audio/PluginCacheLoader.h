#pragma once

#include <juce_core/juce_core.h>

namespace audioengine { class PluginManager; }

namespace sorvel
{

/** The plug-in list that the plug-in manager saved after its last scan:
    "PluginList.xml" in the application's per-user folder (the sandboxed one
    in test runs). */
juce::File getSavedPluginListFile();

/**
    Fills the engine's known-plug-in list from the saved plug-in list, so that
    headless runs can use the external plug-ins found by the last scan. The
    list is replaced, not merged.

    Returns the number of descriptions after loading; 0 when no list was saved
    (a warning is logged and, with printWarning, two lines are printed on
    standard output); -1 when the file is not a readable plug-in list (too
    large, nested too deeply, too many entries, or not XML): a warning is
    logged and the known list stays as it was. Never throws.
*/
int loadPluginCache (audioengine::PluginManager&, bool printWarning);

/** The same from a given file (the start-up uses getSavedPluginListFile). */
int loadPluginCacheFromFile (audioengine::PluginManager&, const juce::File& file, bool printWarning);

} // namespace sorvel
