#include "PluginScanner.h"
#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_core/utils/ISettingsStore.h>
#include <sorvel_core/utils/RunMode.h>

namespace sorvel
{

PluginScanner::PluginScanner (IPluginScanService& s, ISettingsStore& store)
    : settings (store), service (s)
{
    service.addListener (this);
}

PluginScanner::~PluginScanner()
{
    stopTimer();
    service.removeListener (this);
}

juce::File PluginScanner::getDatabaseFile() const
{
    return getAppDataFolder().getChildFile (databaseFileName);
}

bool PluginScanner::isKnownPluginListFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    auto xml = juce::parseXML (file);
    return xml != nullptr && xml->hasTagName ("KNOWNPLUGINS");
}

bool PluginScanner::hasValidDatabase() const
{
    return isKnownPluginListFile (getDatabaseFile());
}

int PluginScanner::getDatabaseAgeInDays() const
{
    const auto file = getDatabaseFile();
    if (! file.existsAsFile())
        return -1;

    return (int) (juce::Time::getCurrentTime() - file.getLastModificationTime()).inDays();
}

bool PluginScanner::isAutoScanEnabled() const
{
    if (auto* user = settings.getUserSettings())
        return user->getBoolValue ("autoScanOnStartup", true);

    return true;
}

bool PluginScanner::shouldPerformAutoScan() const
{
    if (! isAutoScanEnabled())
        return false;

    if (hasValidDatabase() && getDatabaseAgeInDays() < maxDatabaseAgeDays)
        return false;

    return ! service.isScanInProgress();
}

void PluginScanner::initialize (bool forceRescan)
{
    if (initialised && ! forceRescan)
        return;

    if (! forceRescan)
    {
        loadPluginDatabase();

        if (shouldPerformAutoScan())
            performStartupScanIfNeeded();
    }
    else
    {
        service.clearKnownPlugins();
        getDatabaseFile().deleteFile();

        if (service.startPluginScan (getSearchPaths()))
        {
            scanning = true;
            startStatusTimerIfAllowed();
        }
    }

    initialised = true;
}

void PluginScanner::performStartupScanIfNeeded()
{
    if (startupScanStarted)
        return;

    callListeners ([] (Listener& l) { l.startupScanStarting(); });

    if (service.startPluginScan (getSearchPaths()))
    {
        startupScanStarted = true;
        scanning = true;
        startStatusTimerIfAllowed();
    }
}

void PluginScanner::startStatusTimerIfAllowed()
{
    if (! isHeadlessRunEnvironment() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (500);
}

juce::FileSearchPath PluginScanner::getSearchPaths() const
{
    auto paths = service.getDefaultPluginPath();
    const auto custom = service.getCustomPluginPaths();

    for (int i = 0; i < custom.getNumPaths(); ++i)
        paths.add (custom[i]);

    return paths;
}

void PluginScanner::loadPluginDatabase()
{
    const auto file = getDatabaseFile();
    if (! file.existsAsFile())
        return;

    service.loadPluginListFrom (file);
    const auto count = service.getNumKnownPlugins();
    callListeners ([count] (Listener& l) { l.databaseLoaded (count); });
}

void PluginScanner::savePluginDatabase()
{
    const auto file = getDatabaseFile();
    file.getParentDirectory().createDirectory();
    service.savePluginListTo (file);
}

bool PluginScanner::isScanning() const
{
    return scanning || service.isScanInProgress();
}

juce::String PluginScanner::getStatusText() const
{
    const juce::SpinLock::ScopedLockType sl (statusLock);
    return status;
}

void PluginScanner::setStatus (const juce::String& text)
{
    const juce::SpinLock::ScopedLockType sl (statusLock);
    status = text;
}

juce::String PluginScanner::statusTextForProgress (float value)
{
    if (value < 0.1f)
        return "Initializing plugin scan...";

    if (value < 0.9f)
        return "Scanning plugins... " + juce::String ((int) (value * 100.0f)) + "%";

    return "Finalizing plugin scan...";
}

void PluginScanner::timerCallback()
{
    if (! scanning)
    {
        stopTimer();
        return;
    }

    const auto value = service.getScanProgress();
    progress = value;
    const auto text = statusTextForProgress (value);
    setStatus (text);
    callListeners ([value, text] (Listener& l) { l.scanProgressChanged (value, text); });
}

void PluginScanner::pluginScanStarted()
{
    scanning = true;
    progress = 0.0f;
    setStatus ("Plugin scan started");
}

void PluginScanner::pluginScanProgress (float value)
{
    progress = value;
}

void PluginScanner::pluginScanCompleted()
{
    scanning = false;
    progress = 1.0f;
    setStatus ("Plugin scan completed");
    stopTimer();
    const auto count = service.getNumKnownPlugins();
    callListeners ([count] (Listener& l) { l.scanCompleted (count); });
}

void PluginScanner::pluginScanCancelled()
{
    scanning = false;
    progress = 0.0f;
    setStatus ("Plugin scan cancelled");
    stopTimer();
}

void PluginScanner::callListeners (const std::function<void (Listener&)>& call)
{
    listeners.call ([&call] (Listener& l) { call (l); });
}

} // namespace sorvel
