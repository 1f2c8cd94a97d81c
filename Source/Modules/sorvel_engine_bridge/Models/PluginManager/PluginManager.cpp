#include "PluginManager.h"
#include "PluginIdentifierRules.h"
#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_core/utils/BoundedXml.h>
#include <sorvel_core/utils/DefaultSettingsStore.h>
#include <sorvel_core/utils/ISettingsStore.h>
#include <sorvel_core/utils/MessageManagerLockTimeout.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <mutex>

namespace sorvel
{

namespace
{
    std::mutex& pluginManagerInstanceLock()
    {
        static std::mutex lock;
        return lock;
    }

    PluginManager*& pluginManagerInstance()
    {
        static PluginManager* instance = nullptr;
        return instance;
    }

    bool pluginManagerOnMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }

    bool pluginManagerIsGuiRun()
    {
        return ! isHeadlessRunEnvironment() && juce::MessageManager::getInstanceWithoutCreating() != nullptr;
    }
}

//==============================================================================
/** Fires the trailing "PluginList.xml" write once its second has passed. */
class PluginManager::TrailingSaveTimer : private juce::Timer
{
public:
    explicit TrailingSaveTimer (PluginManager& m) : owner (m) {}
    ~TrailingSaveTimer() override { stopTimer(); }

    /** Any thread: (re)arms the timer for the schedule's due time. */
    void arm (int delayMs) { startTimer (juce::jmax (20, delayMs)); }
    void disarm() { stopTimer(); }

private:
    void timerCallback() override
    {
        owner.flushDuePluginListSave();

        if (owner.saveSchedule.hasPendingWrite())
            arm (owner.saveSchedule.millisecondsUntilDue());
        else
            stopTimer();
    }

    PluginManager& owner;
};

//==============================================================================
PluginManager::PluginManager (Options options)
    : productFolder (options.productFolder != juce::File() ? options.productFolder : getAppDataFolder()),
      settingsStore (&DefaultSettingsStore::instance()),
      saveSchedule (std::move (options.clock))
{
    trailingSaveTimer = std::make_unique<TrailingSaveTimer> (*this);
    createScanner();
    initDefaultPluginPaths();
    loadCustomPluginPaths();
    processSubprocessCrashMarker();
    pruneScannerLogs (10);
    ensureChangeListenerRegistered();
    loadPluginListAtStart();
    syncBlacklists();
}

PluginManager::~PluginManager()
{
    if (changeListenerRegistered)
    {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || pluginManagerOnMessageThread())
        {
            knownPluginList.removeChangeListener (this);
        }
        else if (auto lock = acquireMessageManagerLockWithTimeout (1); lock != nullptr && lock->lockWasGained())
        {
            knownPluginList.removeChangeListener (this);
        }
        else
        {
            jassertfalse; // could not leave the list's change listeners safely
        }

        changeListenerRegistered = false;
    }

    destroyScanner();
    trailingSaveTimer->disarm();

    // A deferred write is never lost: shutdown writes what is still pending.
    if (saveSchedule.hasPendingWrite())
        writePluginListNow();

    blacklistMirroring = false;
    trailingSaveTimer.reset();
}

PluginManager& PluginManager::getInstance()
{
    const std::lock_guard<std::mutex> sl (pluginManagerInstanceLock());
    auto*& instance = pluginManagerInstance();

    if (instance == nullptr)
        instance = new PluginManager();

    return *instance;
}

void PluginManager::deleteInstance()
{
    PluginManager* doomed = nullptr;

    {
        const std::lock_guard<std::mutex> sl (pluginManagerInstanceLock());
        std::swap (doomed, pluginManagerInstance());
    }

    delete doomed;
}

//==============================================================================
void PluginManager::setSettingsStore (ISettingsStore* store)
{
    if (store != nullptr)
        settingsStore = store;
}

void PluginManager::refreshEnabledFormats()
{
    bool vst3Enabled = true;

    if (auto* store = settingsStore.load())
        if (auto* settings = store->getUserSettings())
            vst3Enabled = settings->getBoolValue ("vst3Enabled", true);

    {
        const juce::ScopedLock sl (formatLock);

        if (vst3Enabled)
        {
            bool alreadyThere = false;

            for (auto* format : formatManager.getFormats())
                alreadyThere = alreadyThere || format->getName() == "VST3";

            if (! alreadyThere)
                formatManager.addFormat (new juce::VST3PluginFormat());
        }
    }

    formatsRegistered = true;
}

void PluginManager::ensureFormatsRegistered()
{
    if (! formatsRegistered)
        refreshEnabledFormats();
}

int PluginManager::getNumRegisteredFormats() const
{
    const juce::ScopedLock sl (formatLock);
    return formatManager.getNumFormats();
}

std::unique_ptr<juce::AudioPluginInstance> PluginManager::createPluginInstance (const juce::PluginDescription& description,
                                                                                double sampleRate, int blockSize,
                                                                                juce::String& errorMessage)
{
    if (scanInProgress)
    {
        errorMessage = "Cannot create plugin instance while plugin scan is in progress";
        return nullptr;
    }

    ensureFormatsRegistered();

    // The framework's own off-thread creation posts to the message thread and
    // waits without a limit; this waits a bounded time instead.
    auto result = std::make_shared<std::unique_ptr<juce::AudioPluginInstance>>();
    auto error = std::make_shared<juce::String>();

    const bool ran = MessageThreadInvoker::invokeBlockingOnFrameworkThread ([this, description, sampleRate, blockSize, result, error]
    {
        const juce::ScopedLock sl (formatLock);
        *result = formatManager.createPluginInstance (description, sampleRate, blockSize, *error);
    }, createTimeoutMs);

    if (! ran)
    {
        // A timed-out request never runs later, so nothing is left behind.
        errorMessage = "The message thread did not create the plugin instance in time";
        return nullptr;
    }

    errorMessage = *error;
    return std::move (*result);
}

//==============================================================================
void PluginManager::addListener (Listener* listener)
{
    if (listener == nullptr)
    {
        jassertfalse; // a null listener is refused
        return;
    }

    const juce::ScopedLock sl (listenerLock);
    listeners.addIfNotAlreadyThere (listener);
}

void PluginManager::removeListener (Listener* listener)
{
    const juce::ScopedLock sl (listenerLock);
    listeners.removeAllInstancesOf (listener);
}

void PluginManager::callListeners (const std::function<void (Listener&)>& call)
{
    juce::Array<Listener*> copy;

    {
        const juce::ScopedLock sl (listenerLock);
        copy = listeners;
    }

    for (auto* listener : copy)
    {
        // A listener removed by an earlier call of this round is skipped.
        bool stillListening;

        {
            const juce::ScopedLock sl (listenerLock);
            stillListening = listeners.contains (listener);
        }

        if (stillListening)
            call (*listener);
    }
}

bool PluginManager::isScanInProgress() const   { return scanInProgress || (scanner != nullptr && scanner->isScanning()); }
float PluginManager::getScanProgress() const   { return scanner != nullptr ? scanner->getProgress() : scanProgress.load(); }

juce::FileSearchPath PluginManager::getDefaultPluginPath() const { return defaultPluginPaths; }

void PluginManager::initDefaultPluginPaths()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    defaultPluginPaths.add (home.getChildFile (".vst3"));
    defaultPluginPaths.add (juce::File ("/usr/lib/vst3"));
    defaultPluginPaths.add (juce::File ("/usr/local/lib/vst3"));
    defaultPluginPaths.add (getUserAppDataFolder().getChildFile ("VST3"));
    defaultPluginPaths.add (getUserAppDataFolder().getChildFile ("VST"));
}

void PluginManager::savePluginListTo (const juce::File& file)
{
    if (auto xml = knownPluginList.createXml())
    {
        juce::TemporaryFile temp (file);

        if (xml->writeTo (temp.getFile()))
            temp.overwriteTargetFileWithTemporary();
    }
}

void PluginManager::loadPluginListFrom (const juce::File& file)
{
    if (auto xml = parseXmlBounded (file.loadFileAsString(), {}))
        knownPluginList.recreateFromXml (*xml);
}

int PluginManager::getNumKnownPlugins() const { return knownPluginList.getNumTypes(); }
void PluginManager::clearKnownPlugins()       { knownPluginList.clear(); }

juce::Array<juce::PluginDescription> PluginManager::knownTypesCopy() const
{
    return knownPluginList.getTypes();
}

//==============================================================================
bool PluginManager::scanSinglePlugin (const juce::String& item)
{
    if (item.isEmpty())
        return false;

    if (isBlacklisted (item))
    {
        reportScanFailure (item, "Skip: blacklisted");
        return false;
    }

    if (isKnownProblematicPlugin (item))
    {
        addToBlacklist (item);
        reportScanFailure (item, "Known problematic plugin skipped");
        return false;
    }

    const bool isFilePath = classifyPluginIdentifier (item) == 0;

    if (isFilePath && isForeignPlatformPath (item))
    {
        addToBlacklist (item);
        reportScanFailure (item, "Plugin path is for another platform");
        return false;
    }

    if (scanInProgress.exchange (true))
        return false;

    clearLastScanInfo();
    scanProgress = 0.0f;
    callListeners ([] (Listener& l) { l.pluginScanStarted(); });
    ensureFormatsRegistered();

    juce::Array<juce::AudioPluginFormat*> formats;

    {
        const juce::ScopedLock sl (formatLock);
        formats = formatManager.getFormats();
    }

    bool found = false;

    for (auto* format : formats)
    {
        if (isFilePath && ! format->fileMightContainThisPluginType (item))
            continue;

        // The plug-in's own code (and the host's bus queries) belong on the
        // message thread; a busy one fails this format, never hangs. An
        // exception is carried back here to be reported.
        juce::OwnedArray<juce::PluginDescription> types;
        juce::String exceptionText;
        bool unknownException = false;

        const bool ran = MessageThreadInvoker::invokeBlockingOnFrameworkThread ([format, &types, &item, &exceptionText, &unknownException]
        {
            try                                { format->findAllTypesForFile (types, item); }
            catch (const std::exception& e)    { exceptionText = juce::String (e.what()); if (exceptionText.isEmpty()) exceptionText = "std::exception"; }
            catch (...)                        { unknownException = true; }
        }, createTimeoutMs);

        if (exceptionText.isNotEmpty() || unknownException)
        {
            addToBlacklist (item);
            reportScanFailure (item, unknownException ? juce::String ("Unknown exception during scan")
                                                      : "Exception: " + exceptionText);
            continue;
        }

        if (ran && ! types.isEmpty())
        {
            for (auto* type : types)
                knownPluginList.addType (*type);

            found = true;
        }
    }

    scanProgress = 1.0f;

    if (found)
    {
        callListeners ([] (Listener& l) { l.pluginScanCompleted(); });
        callListeners ([] (Listener& l) { l.pluginListChanged(); });

        SORVEL_TRACE ("SORVEL_PLUGIN_SCAN_TRACE", "PluginManager", "Single plugin scan completed: " + item);

        finishScan();
    }
    else
    {
        addToBlacklist (item);
        reportScanFailure (item, "No plugin types found");
        callListeners ([] (Listener& l) { l.pluginScanCancelled(); });
    }

    scanInProgress = false;
    return found;
}

void PluginManager::finishScan()
{
    // The end of a scan is always written: the pace of savePluginList must
    // never cost the last plug-ins of a scan.
    writePluginListNow();
}

void PluginManager::reportScanFailure (const juce::String& file, const juce::String& reason)
{
    auto text = "Plugin scan failed - " + file;

    if (reason.isNotEmpty())
        text << ": " << reason;

    text << " (blacklisted)";
    logLine (LogLevelError, "PluginManager", text);

    const auto latestLog = findLatestScannerLog();

    if (latestLog.existsAsFile())
    {
        {
            const juce::ScopedLock sl (scanLogLock);
            lastScanLogPath = latestLog.getFullPathName();
        }

        logLine (LogLevelWarn, "PluginManager", "Latest scanner log: " + latestLog.getFullPathName());
    }

    callListeners ([&] (Listener& l) { l.pluginScanFailed (file, reason); });
}

void PluginManager::logScanError (const juce::File& file, const juce::String& formatName, const juce::String& message)
{
    const juce::ScopedLock sl (scanLogLock);
    scanErrors.add ("Scan error in " + formatName + " format at '" + file.getFullPathName() + "': " + message);

    if (scanErrors.size() > 100)
        scanErrors.removeRange (0, 50);
}

juce::StringArray PluginManager::getScanErrors() const
{
    const juce::ScopedLock sl (scanLogLock);
    return scanErrors;
}

juce::String PluginManager::getLastScanLogPath() const
{
    const juce::ScopedLock sl (scanLogLock);
    return lastScanLogPath;
}

void PluginManager::notifyPluginListChanged()
{
    if (pluginManagerIsGuiRun())
        pluginListChangedCallbacks.notifyAll();
    else
        callListeners ([] (Listener& l) { l.pluginListChanged(); });
}

//==============================================================================
void PluginManager::ensureChangeListenerRegistered()
{
    if (changeListenerRegistered || ! pluginManagerIsGuiRun())
        return;

    if (pluginManagerOnMessageThread())
    {
        knownPluginList.addChangeListener (this);
        changeListenerRegistered = true;
        return;
    }

    if (auto lock = acquireMessageManagerLockWithTimeout (0); lock != nullptr && lock->lockWasGained())
    {
        knownPluginList.addChangeListener (this);
        changeListenerRegistered = true;
        return;
    }

    jassertfalse; // no message-manager lock: the next call tries again
}

void PluginManager::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &knownPluginList)
        return;

    if (blacklistMirroring)
    {
        const auto frameworkList = knownPluginList.getBlacklistedFiles();
        const juce::ScopedLock sl (blacklistLock);
        ensureBlacklistLoaded();

        if (blacklist != frameworkList)
        {
            blacklist = frameworkList;
            blacklistLoaded = true;
            saveBlacklist();
        }
    }

    savePluginList();
    notifyPluginListChanged();
}

} // namespace sorvel
