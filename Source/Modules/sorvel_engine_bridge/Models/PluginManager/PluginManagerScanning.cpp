// Background scans: the manager drives its scanner thread and turns the
// scanner's events (message thread) into blacklist entries, saved lists and
// its own listeners' calls.

#include "PluginManager.h"
#include <sorvel_core/utils/ISettingsStore.h>
#include <sorvel_core/utils/RunMode.h>

namespace sorvel
{

/** The manager's ear on its scanner thread (message thread). */
class PluginManager::ScanListener : public SorvelPluginScanner::Listener
{
public:
    explicit ScanListener (PluginManager& m) : owner (m) {}

    void scanStarted() override
    {
        owner.scanInProgress = true;
        owner.scanProgress = 0.0f;
        owner.callListeners ([] (IPluginScanService::Listener& l) { l.pluginScanStarted(); });
    }

    void scanProgress (float progress, const juce::String&) override
    {
        owner.scanProgress = progress;
        owner.callListeners ([progress] (IPluginScanService::Listener& l) { l.pluginScanProgress (progress); });
    }

    void scanFailed (const juce::String& file, const juce::String& reason) override
    {
        owner.addToBlacklist (file);
        owner.reportScanFailure (file, reason);
    }

    void scanCompleted() override   { owner.finishScanRun (true); }
    void scanCancelled() override   { owner.finishScanRun (false); }

private:
    PluginManager& owner;
};

void PluginManager::createScanner()
{
    scanner = std::make_unique<SorvelPluginScanner> (knownPluginList, productFolder.getChildFile ("logs"));
    scanner->setUseOutOfProcessScanning (subprocessScanningEnabled);
    scanListener = std::make_unique<ScanListener> (*this);
    scanner->addListener (scanListener.get());
}

void PluginManager::destroyScanner()
{
    if (scanner == nullptr)
        return;

    scanner->removeListener (scanListener.get());
    scanner->stopScan();
    scanner.reset();
    scanListener.reset();
    scanInProgress = false;
}

bool PluginManager::startPluginScan (const juce::FileSearchPath& paths)
{
    if (isHeadlessRunEnvironment())
        return false;

    ensureChangeListenerRegistered();

    if (scanner == nullptr || scanner->isScanning() || scanInProgress)
        return false;

    clearLastScanInfo();
    ensureFormatsRegistered();

    juce::Array<juce::AudioPluginFormat*> formats;
    {
        const juce::ScopedLock sl (formatLock);
        formats = formatManager.getFormats();
    }

    juce::FileSearchPath requested = paths;

    if (requested.getNumPaths() == 0)
    {
        requested = defaultPluginPaths;
        const auto custom = getCustomPluginPaths();
        for (int i = 0; i < custom.getNumPaths(); ++i)
            requested.add (custom[i]);
    }

    static const juce::StringArray refusedRoots { "/", "/Applications", "/System", "/Library", "/Users",
                                                  "C:\\", "C:\\Windows", "C:\\Program Files" };
    juce::FileSearchPath kept;

    for (int i = 0; i < requested.getNumPaths(); ++i)
    {
        const auto folder = requested[i];
        if (! refusedRoots.contains (folder.getFullPathName()) && folder.isDirectory())
            kept.add (folder);
    }

    if (kept.getNumPaths() == 0)
        return false;

    pluginCountAtScanStart = getNumKnownPlugins();
    scanner->setUseOutOfProcessScanning (subprocessScanningEnabled);

    bool skipBlacklisted = true;
    if (auto* store = settingsStore.load())
        if (auto* settings = store->getUserSettings())
            skipBlacklisted = settings->getBoolValue ("skipBlacklisted", true);

    scanner->setSkipPredicate ([this, skipBlacklisted] (const juce::String& item)
    {
        if (skipBlacklisted && isBlacklisted (item))
            return true;

        if (isKnownProblematicPlugin (item))
        {
            addToBlacklist (item);
            reportScanFailure (item, "Known problematic plugin skipped");
            return true;
        }

        return false;
    });

    scanInProgress = true;
    scanProgress = 0.0f;
    scanner->startScan (kept, formats);
    return true;
}

void PluginManager::cancelPluginScan()
{
    if (scanner != nullptr && scanner->isScanning())
    {
        const bool guiRun = ! isHeadlessRunEnvironment() && juce::MessageManager::getInstanceWithoutCreating() != nullptr;
        scanner->stopScan();

        if (guiRun)
            return;   // the scanner's own cancelled event does the bookkeeping

        finishScanRun (false);
        return;
    }

    if (! scanInProgress)
        return;

    scanInProgress = false;
    scanProgress = 0.0f;
    callListeners ([] (IPluginScanService::Listener& l) { l.pluginScanCancelled(); });
    applyParkedSubprocessSwitch();
}

void PluginManager::finishScanRun (bool completed)
{
    scanInProgress = false;

    if (completed)
    {
        callListeners ([] (IPluginScanService::Listener& l) { l.pluginScanCompleted(); });
        finishScan();
        callListeners ([] (IPluginScanService::Listener& l) { l.pluginListChanged(); });
    }
    else
    {
        scanProgress = 0.0f;
        callListeners ([] (IPluginScanService::Listener& l) { l.pluginScanCancelled(); });

        if (getNumKnownPlugins() != pluginCountAtScanStart)
        {
            finishScan();
            callListeners ([] (IPluginScanService::Listener& l) { l.pluginListChanged(); });
        }
    }

    applyParkedSubprocessSwitch();
}

void PluginManager::setSubprocessScanningEnabled (bool shouldUse)
{
    if (shouldUse == subprocessScanningEnabled && ! subprocessChangePending)
        return;

    if (scanner != nullptr && scanner->isScanning())
    {
        subprocessChangePending = true;
        pendingSubprocessScanning = shouldUse;
        return;
    }

    subprocessScanningEnabled = shouldUse;
    subprocessChangePending = false;

    if (scanner != nullptr)
        scanner->setUseOutOfProcessScanning (shouldUse);
}

void PluginManager::applyParkedSubprocessSwitch()
{
    if (! subprocessChangePending)
        return;

    subprocessScanningEnabled = pendingSubprocessScanning;
    subprocessChangePending = false;

    if (scanner != nullptr)
        scanner->setUseOutOfProcessScanning (subprocessScanningEnabled);
}

} // namespace sorvel
