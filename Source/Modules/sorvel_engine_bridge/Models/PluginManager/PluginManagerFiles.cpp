// The catalogue's files: blacklist, custom search folders, the known list and
// the scan crash marker. Every file is written to a temporary sibling and
// renamed into place, so a crash mid-write never leaves a torn list.

#include "PluginManager.h"
#include <sorvel_core/utils/AppShutdownFlag.h>
#include <sorvel_core/utils/BoundedXml.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SorvelLogging.h>

namespace sorvel
{

namespace
{
    /** Upper bound for any of these small files: a larger one is hostile or
        broken and is not read. */
    constexpr juce::int64 pluginFilesMaxBytes = 4 * 1024 * 1024;

    bool pluginFilesWriteText (const juce::File& target, const juce::String& text)
    {
        target.getParentDirectory().createDirectory();
        juce::TemporaryFile temp (target);

        if (! temp.getFile().replaceWithText (text, false, false, nullptr))
            return false;

        return temp.overwriteTargetFileWithTemporary();
    }

    juce::String pluginFilesReadText (const juce::File& file)
    {
        if (! file.existsAsFile() || file.getSize() > pluginFilesMaxBytes)
            return {};

        return file.loadFileAsString();
    }

    /** The value of the last line starting with key (after trimming), trimmed. */
    juce::String pluginFilesMarkerValue (const juce::StringArray& lines, const juce::String& key)
    {
        juce::String value;

        for (auto& line : lines)
        {
            const auto trimmed = line.trim();

            if (trimmed.startsWith (key))
                value = trimmed.fromFirstOccurrenceOf (key, false, false).trim();
        }

        return value;
    }
}

//==============================================================================
juce::File PluginManager::getPluginListFile() const   { return productFolder.getChildFile (pluginListFileName); }
juce::File PluginManager::getCustomPathsFile() const  { return productFolder.getChildFile (customPathsFileName); }

juce::File PluginManager::getBlacklistFile() const
{
    productFolder.createDirectory();
    return productFolder.getChildFile (blacklistFileName);
}

juce::File PluginManager::getScannerLogsFolder() const
{
    auto logs = productFolder.getChildFile ("logs");
    logs.createDirectory();
    return logs;
}

juce::File PluginManager::getLastScanInfoFile() const
{
    return productFolder.getChildFile ("logs").getChildFile (crashMarkerFileName);
}

//==============================================================================
void PluginManager::ensureBlacklistLoaded() const
{
    if (blacklistLoaded)
        return;

    const auto file = productFolder.getChildFile (blacklistFileName);

    if (file.existsAsFile() && file.getSize() > pluginFilesMaxBytes)
    {
        // Not ours to trust, not ours to lose: set aside for a person to look at.
        const auto aside = file.getSiblingFile (juce::String (blacklistFileName) + ".rejected");
        aside.deleteFile();
        file.moveFileTo (aside);
        logLine (LogLevelError, "PluginManager", "Blacklist file too large; moved to " + aside.getFullPathName());
    }
    else if (file.existsAsFile())
    {
        juce::StringArray lines;
        lines.addLines (pluginFilesReadText (file));

        // A trailing line end makes no entry.
        while (! lines.isEmpty() && lines[lines.size() - 1].isEmpty())
            lines.remove (lines.size() - 1);

        blacklist.addArray (lines);
    }

    blacklistLoaded = true;
}

void PluginManager::saveBlacklist() const
{
    const auto file = getBlacklistFile();

    if (blacklist.isEmpty())
    {
        file.deleteFile();
        return;
    }

    if (! pluginFilesWriteText (file, blacklist.joinIntoString ("\r\n")))
        logLine (LogLevelError, "PluginManager", "Could not write " + file.getFullPathName());
}

void PluginManager::addToBlacklist (const juce::String& item)
{
    if (item.isEmpty())
        return;

    // The framework list first: its (asynchronous) change message then finds
    // both lists equal and restores nothing.
    if (! knownPluginList.getBlacklistedFiles().contains (item))
        knownPluginList.addToBlacklist (item);

    const juce::ScopedLock sl (blacklistLock);
    ensureBlacklistLoaded();

    if (! blacklist.contains (item))
    {
        blacklist.add (item);
        saveBlacklist();
    }
}

bool PluginManager::isBlacklisted (const juce::String& item) const
{
    const juce::ScopedLock sl (blacklistLock);
    ensureBlacklistLoaded();
    return blacklist.contains (item);
}

void PluginManager::removeFromBlacklist (const juce::String& item)
{
    if (item.isEmpty())
        return;

    if (knownPluginList.getBlacklistedFiles().contains (item))
        knownPluginList.removeFromBlacklist (item);

    const juce::ScopedLock sl (blacklistLock);
    ensureBlacklistLoaded();

    if (blacklist.contains (item))
    {
        blacklist.removeString (item);
        saveBlacklist();
    }
}

void PluginManager::clearBlacklist()
{
    knownPluginList.clearBlacklistedFiles();

    const juce::ScopedLock sl (blacklistLock);
    blacklist.clear();
    blacklistLoaded = true;
    saveBlacklist();
}

juce::StringArray PluginManager::getBlacklist() const
{
    const juce::ScopedLock sl (blacklistLock);
    ensureBlacklistLoaded();
    return blacklist;
}

void PluginManager::syncBlacklists()
{
    juce::StringArray merged;

    {
        const juce::ScopedLock sl (blacklistLock);
        ensureBlacklistLoaded();
        merged = blacklist;
    }

    for (auto& entry : knownPluginList.getBlacklistedFiles())
        merged.addIfNotAlreadyThere (entry);

    {
        const juce::ScopedLock sl (blacklistLock);
        blacklist = merged;
        blacklistLoaded = true;
        saveBlacklist();
    }

    const auto frameworkList = knownPluginList.getBlacklistedFiles();

    for (auto& entry : merged)
        if (! frameworkList.contains (entry))
            knownPluginList.addToBlacklist (entry);

    blacklistMirroring = true;
}

//==============================================================================
juce::FileSearchPath PluginManager::getCustomPluginPaths() const
{
    const juce::ScopedLock sl (pathsLock);
    return customPluginPaths;
}

void PluginManager::loadCustomPluginPaths()
{
    const auto file = getCustomPathsFile();

    if (file.existsAsFile())
    {
        const juce::ScopedLock sl (pathsLock);
        customPluginPaths = juce::FileSearchPath (pluginFilesReadText (file));
    }
}

void PluginManager::setCustomPluginPaths (const juce::FileSearchPath& paths)
{
    const juce::ScopedLock sl (pathsLock);
    customPluginPaths = paths;
    productFolder.createDirectory();

    if (! pluginFilesWriteText (getCustomPathsFile(), customPluginPaths.toString()))
        logLine (LogLevelError, "PluginManager", "Could not write " + getCustomPathsFile().getFullPathName());
}

void PluginManager::addPluginDirectory (const juce::File& folder)
{
    if (! folder.isDirectory() || folder.getParentDirectory() == folder)
        return;

    const auto path = folder.getFullPathName();

    for (auto* refused : { "/Applications", "/System", "/Library", "/Users", "C:\\Windows", "C:\\Program Files" })
        if (path == refused)
            return;

    auto paths = getCustomPluginPaths();

    for (int i = 0; i < paths.getNumPaths(); ++i)
        if (paths[i] == folder)
            return;

    paths.add (folder);
    setCustomPluginPaths (paths);
}

void PluginManager::removePluginDirectory (const juce::File& folder)
{
    auto paths = getCustomPluginPaths();

    for (int i = paths.getNumPaths(); --i >= 0;)
    {
        if (paths[i] == folder)
        {
            paths.remove (i);
            setCustomPluginPaths (paths);
            return;
        }
    }
}

//==============================================================================
void PluginManager::loadPluginListAtStart()
{
    const auto file = getPluginListFile();

    if (! file.existsAsFile() || file.getSize() > pluginFilesMaxBytes)
        return;

    // The framework's parser recurses per level: the structure is checked first.
    if (auto xml = parseXmlBounded (file.loadFileAsString(), {}))
    {
        knownPluginList.recreateFromXml (*xml);
        notifyPluginListChanged();
    }
}

void PluginManager::savePluginList()
{
    if (saveSchedule.requestWrite())
    {
        savePluginListTo (getPluginListFile());
        return;
    }

    if (trailingSaveTimer != nullptr)
        trailingSaveTimer->arm (saveSchedule.millisecondsUntilDue());
}

void PluginManager::writePluginListNow()
{
    saveSchedule.noteForcedWrite();
    productFolder.createDirectory();
    savePluginListTo (getPluginListFile());
}

void PluginManager::flushDuePluginListSave()
{
    if (saveSchedule.takeDueTrailingWrite())
    {
        productFolder.createDirectory();
        savePluginListTo (getPluginListFile());
    }
}

bool PluginManager::hasPendingPluginListSave() const
{
    return saveSchedule.hasPendingWrite();
}

//==============================================================================
void PluginManager::clearLastScanInfo()
{
    {
        const juce::ScopedLock sl (scanLogLock);
        lastScanLogPath = {};
    }

    const auto marker = getLastScanInfoFile();

    if (marker.existsAsFile())
        marker.deleteFile();
}

void PluginManager::processSubprocessCrashMarker()
{
    const auto marker = getLastScanInfoFile();
    const auto text = pluginFilesReadText (marker);

    if (text.isEmpty())
        return;

    juce::StringArray lines;
    lines.addLines (text);
    const auto plugin = pluginFilesMarkerValue (lines, "plugin=");
    const auto reason = pluginFilesMarkerValue (lines, "reason=");

    if (plugin.isEmpty())
        return;

    const bool wasBlacklisted = isBlacklisted (plugin);
    addToBlacklist (plugin);

    const auto message = reason.isNotEmpty() ? reason : juce::String ("Plugin scan failure detected");
    reportScanFailure (plugin, message);

    bool isCrash = false;

    for (auto* word : { "crash", "sigsegv", "segfault", "fatal" })
        isCrash = isCrash || reason.containsIgnoreCase (word);

    if (isCrash && ! wasBlacklisted && ! isHeadlessRunEnvironment() && ! isAppShuttingDown()
        && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        MessageThreadInvoker::invokeAsync ([plugin, message]
        {
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Plugin Scan Issue",
                                                    "The isolated plugin scanner crashed while scanning and the plugin has been blacklisted:\n\n"
                                                        + plugin + "\n\nReason: " + message,
                                                    "OK");
        });
    }

    clearLastScanInfo();
}

juce::File PluginManager::findLatestScannerLog() const
{
    const auto logs = productFolder.getChildFile ("logs");

    if (! logs.isDirectory())
        return {};

    juce::File newest;
    juce::Time newestTime;

    for (auto& entry : juce::RangedDirectoryIterator (logs, false, "*.log", juce::File::findFiles))
    {
        const auto file = entry.getFile();

        if (! file.getFileName().startsWith ("plugin_scanner_subprocess"))
            continue;

        const auto time = file.getLastModificationTime();

        if (newest == juce::File() || time > newestTime)
        {
            newest = file;
            newestTime = time;
        }
    }

    return newest;
}

void PluginManager::pruneScannerLogs (int keep)
{
    const auto logs = productFolder.getChildFile ("logs");

    if (! logs.isDirectory())
        return;

    juce::Array<juce::File> files;

    for (auto& entry : juce::RangedDirectoryIterator (logs, false, "*.log", juce::File::findFiles))
        if (entry.getFile().getFileName().startsWith ("plugin_scanner_subprocess"))
            files.add (entry.getFile());

    if (files.size() <= keep)
        return;

    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getLastModificationTime() > b.getLastModificationTime();
    });

    for (int i = keep; i < files.size(); ++i)
        files.getReference (i).deleteFile();
}

} // namespace sorvel
