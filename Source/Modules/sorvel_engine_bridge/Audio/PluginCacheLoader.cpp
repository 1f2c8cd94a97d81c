#include "PluginCacheLoader.h"

#include <audio_engine/engine/PluginManager.h>
#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_engine_bridge/Models/PluginManager/PluginManager.h>

#include <cstdio>

namespace sorvel
{

namespace
{
constexpr const char* pluginCacheLogComponent = "SorvelInitialization";

// A scan writes a flat list (KNOWNPLUGINS > PLUGIN | BLACKLISTED); anything far
// beyond that is not ours, and is refused before the recursive XML parser sees it.
constexpr juce::int64 maxListBytes = 32 * 1024 * 1024;
constexpr int maxNestingDepth = 16;
constexpr int maxEntries = 100000;

/** The deepest element nesting of the text, counted without parsing it
    (comments, declarations and processing instructions do not count). */
int measureNestingDepth (const juce::String& text)
{
    int depth = 0, deepest = 0;
    auto p = text.getCharPointer();

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        const auto next = *(p + 1);
        if (next == '/')
            depth = juce::jmax (0, depth - 1);
        else if (next != '?' && next != '!')
            deepest = juce::jmax (deepest, ++depth);

        // To the end of this tag; a self-closing tag opens nothing.
        juce::juce_wchar previous = 0;
        while (! p.isEmpty() && *p != '>')
            previous = p.getAndAdvance();

        if (previous == '/' && next != '/' && next != '?' && next != '!')
            depth = juce::jmax (0, depth - 1);

        if (! p.isEmpty())
            ++p;
    }

    return deepest;
}

void printToStandardOutput (const char* line)
{
    std::fputs (line, stdout);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}
} // namespace

juce::File getSavedPluginListFile()
{
    return getAppDataFolder().getChildFile (PluginManager::pluginListFileName);
}

int loadPluginCache (audioengine::PluginManager& manager, bool printWarning)
{
    return loadPluginCacheFromFile (manager, getSavedPluginListFile(), printWarning);
}

int loadPluginCacheFromFile (audioengine::PluginManager& manager, const juce::File& file, bool printWarning)
{
    const auto path = file.getFullPathName();

    if (! file.existsAsFile())
    {
        logLine (LogLevelWarn, pluginCacheLogComponent, "No plugin cache found at " + path + "; external plugins unavailable until plugins are scanned");

        if (printWarning)
        {
            printToStandardOutput ("WARNING: No plugin cache found. External plugins won't be available.");
            printToStandardOutput ("         Run the GUI app first to scan plugins, or use --scan-plugins.");
        }
        return 0;
    }

    std::unique_ptr<juce::XmlElement> xml;

    if (file.getSize() <= maxListBytes)
    {
        const auto text = file.loadFileAsString();
        if (measureNestingDepth (text) <= maxNestingDepth)
            if (auto parsed = juce::parseXML (text); parsed != nullptr && parsed->getNumChildElements() <= maxEntries)
                xml = std::move (parsed);
    }

    if (xml == nullptr)
    {
        logLine (LogLevelWarn, pluginCacheLogComponent, "Failed to parse plugin cache XML: " + path);
        return -1;
    }

    manager.knownPluginList.recreateFromXml (*xml);
    const int count = manager.knownPluginList.getNumTypes();

    SORVEL_TRACE ("SORVEL_PLUGIN_SCAN_TRACE", pluginCacheLogComponent,
                  "Loaded " + juce::String (count) + " plugin(s) from cache: " + path);
    return count;
}

} // namespace sorvel
