#pragma once

#include "IKnownPluginList.h"
#include "IPluginScanService.h"
#include "PluginListSaveSchedule.h"
#include "SorvelPluginScanner.h"
#include <sorvel_core/utils/CallbackRegistry.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <memory>

namespace sorvel
{

class ISettingsStore;

/**
    The process-wide catalogue of hosted plug-ins: the known plug-in types,
    the blacklist, the user's extra search folders and the scan crash marker,
    each kept in a file of the product folder ("PluginList.xml",
    "plugin_blacklist.txt", "custom_plugin_paths.txt", "logs/last_scan_info.txt").
    It answers look-ups and path checks, scans single files in process and
    creates plug-in instances. Only VST3 is registered on this platform.

    Threads: VST3 instances are created on the message thread; a caller on any
    other thread waits for that at most createTimeoutMs and then gets null and
    an error text, never a hang. Listeners are called on the thread that
    reports (a scan's failures may come from a scanning thread): the list is
    copied under a lock and called outside it, so listeners may come and go
    meanwhile. Blacklist, custom folders and files are guarded by locks.

    Tests build their own managers over a folder of their own (Options);
    the engine start-up and the application use getInstance.
*/
class PluginManager : public juce::ChangeListener,
                      public IKnownPluginList,
                      public IPluginScanService
{
public:
    /** The file name under which the manager saves its known-plug-in list. */
    static constexpr const char* pluginListFileName = "PluginList.xml";
    static constexpr const char* blacklistFileName = "plugin_blacklist.txt";
    static constexpr const char* customPathsFileName = "custom_plugin_paths.txt";
    static constexpr const char* crashMarkerFileName = "last_scan_info.txt";

    /** How long a caller off the message thread waits for an instance. */
    static constexpr int createTimeoutMs = 10000;

    struct Options
    {
        /** Where the files live; empty = the product folder of the user's
            application-data folder. */
        juce::File productFolder;
        /** The clock that paces "PluginList.xml" writes; empty = monotonic. */
        PluginListSaveSchedule::Clock clock;
    };

    /** A manager over the given folder. Reads the custom folders, acts on a
        crash marker left by an earlier run, loads "PluginList.xml" and merges
        the two blacklists. Registers no format. */
    explicit PluginManager (Options options = {});
    ~PluginManager() override;

    /** The process-wide manager, made on first use (thread-safe); never null. */
    static PluginManager& getInstance();
    /** Deletes the process-wide manager (message thread, at shutdown). */
    static void deleteInstance();

    //==============================================================================
    // Settings and formats
    /** Replaces the settings store; null keeps the current one. */
    void setSettingsStore (ISettingsStore* store);
    /** Registers VST3 unless "vst3Enabled" is false; never twice. */
    void refreshEnabledFormats();
    void ensureFormatsRegistered();
    int getNumRegisteredFormats() const;

    /** Creates an instance on the message thread. Null with an error text
        while a scan runs, when the formats cannot make it, or when the message
        thread did not answer within createTimeoutMs. */
    std::unique_ptr<juce::AudioPluginInstance> createPluginInstance (const juce::PluginDescription& description,
                                                                     double sampleRate, int blockSize,
                                                                     juce::String& errorMessage);

    juce::KnownPluginList& getKnownPluginList() noexcept { return knownPluginList; }

    //==============================================================================
    // Scanning
    /** Scans one file or identifier on the caller's thread (the plug-in's own
        code runs on the message thread); true when types were found. */
    bool scanSinglePlugin (const juce::String& pathOrIdentifier);
    void reportScanFailure (const juce::String& file, const juce::String& reason);
    void logScanError (const juce::File& file, const juce::String& formatName, const juce::String& message);
    juce::StringArray getScanErrors() const;
    juce::String getLastScanLogPath() const;
    /** Subscribes to list changes in GUI runs; returns the id for removal. */
    CallbackRegistry& getPluginListChangedCallbacks() noexcept { return pluginListChangedCallbacks; }
    void notifyPluginListChanged();
    /** Stops a running background scan; a request that is stopped is not a
        failure of its plug-in. */
    void cancelPluginScan();
    /** Scan in the scanner child (true, the default) or in process. While a
        scan runs the change is parked until it ends. */
    void setSubprocessScanningEnabled (bool shouldUse);
    bool isSubprocessScanningEnabled() const { return subprocessScanningEnabled; }
    /** The scanner thread (tests set its request time-out through it). */
    SorvelPluginScanner& getScanner() noexcept { return *scanner; }

    //==============================================================================
    // Look-up and checks
    juce::PluginDescription findKnownPlugin (const juce::String& identifier, const juce::String& pluginName) const override;
    juce::StringArray getPluginCategories() const;
    juce::Array<juce::PluginDescription> getPluginsInCategory (const juce::String& category) const;

    static bool validateScanPath (const juce::File& fileOrFolder);
    static bool hasPluginFileExtension (const juce::String& fileName);
    static bool validatePlugin (const juce::PluginDescription& description);
    static bool isKnownProblematicPlugin (const juce::String& pathOrIdentifier);
    /** True for Windows drive ("C:\x", "C:/x") and network ("\\server") paths. */
    static bool isForeignPlatformPath (const juce::String& path);

    //==============================================================================
    // Files: blacklist, custom folders, known list, crash marker
    void addToBlacklist (const juce::String& pathOrIdentifier);
    bool isBlacklisted (const juce::String& pathOrIdentifier) const;
    void removeFromBlacklist (const juce::String& pathOrIdentifier);
    void clearBlacklist();
    juce::StringArray getBlacklist() const;

    void setCustomPluginPaths (const juce::FileSearchPath& paths);
    void addPluginDirectory (const juce::File& folder);
    void removePluginDirectory (const juce::File& folder);

    /** Writes "PluginList.xml" at most once per second; a request inside that
        second becomes one trailing write when it has passed. */
    void savePluginList();
    /** Writes "PluginList.xml" now (end of a scan, shutdown). */
    void writePluginListNow();
    /** Runs a trailing write that is due (what the manager's timer calls). */
    void flushDuePluginListSave();
    bool hasPendingPluginListSave() const;

    juce::File getProductFolder() const { return productFolder; }
    juce::File getPluginListFile() const;
    juce::File getBlacklistFile() const;
    juce::File getCustomPathsFile() const;
    juce::File getScannerLogsFolder() const;
    juce::File getLastScanInfoFile() const;
    void clearLastScanInfo();
    void processSubprocessCrashMarker();
    juce::File findLatestScannerLog() const;
    void pruneScannerLogs (int keep);

    //==============================================================================
    // IPluginScanService
    void addListener (Listener* listener) override;
    void removeListener (Listener* listener) override;
    /** Starts a background scan on the scanner thread (the default and custom
        folders when paths is empty). Refused (false, no event) in headless
        runs, while a scan runs, and when no usable folder remains. Failures
        are blacklisted and reported; the run ends with a completed or
        cancelled notice on the message thread. */
    bool startPluginScan (const juce::FileSearchPath& paths) override;
    bool isScanInProgress() const override;
    float getScanProgress() const override;
    juce::FileSearchPath getDefaultPluginPath() const override;
    juce::FileSearchPath getCustomPluginPaths() const override;
    void savePluginListTo (const juce::File& file) override;
    void loadPluginListFrom (const juce::File& file) override;
    int getNumKnownPlugins() const override;
    void clearKnownPlugins() override;

    /** Keeps the own blacklist equal to the framework list's after its
        (asynchronous) change messages, and saves the list. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    class TrailingSaveTimer;
    class ScanListener;
    friend class ScanListener;

    void createScanner();
    void destroyScanner();
    void applyParkedSubprocessSwitch();
    void finishScanRun (bool completed);

    void initDefaultPluginPaths();
    void loadCustomPluginPaths();
    void loadPluginListAtStart();
    void syncBlacklists();
    void ensureBlacklistLoaded() const;   // caller holds blacklistLock
    void saveBlacklist() const;           // caller holds blacklistLock
    void ensureChangeListenerRegistered();
    void callListeners (const std::function<void (Listener&)>& call);
    void finishScan();
    juce::Array<juce::PluginDescription> knownTypesCopy() const;

    const juce::File productFolder;
    CallbackRegistry pluginListChangedCallbacks;
    std::atomic<ISettingsStore*> settingsStore;
    std::atomic<bool> formatsRegistered { false };

    juce::CriticalSection listenerLock;
    juce::Array<Listener*> listeners;

    juce::CriticalSection formatLock;
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPluginList;
    juce::FileSearchPath defaultPluginPaths;

    mutable juce::CriticalSection pathsLock;
    juce::FileSearchPath customPluginPaths;

    std::atomic<bool> scanInProgress { false };
    std::atomic<float> scanProgress { 0.0f };

    mutable juce::CriticalSection scanLogLock;
    juce::StringArray scanErrors;
    juce::String lastScanLogPath;

    PluginListSaveSchedule saveSchedule;
    std::unique_ptr<TrailingSaveTimer> trailingSaveTimer;

    mutable juce::CriticalSection blacklistLock;
    mutable juce::StringArray blacklist;
    mutable bool blacklistLoaded = false;
    std::atomic<bool> blacklistMirroring { false };
    bool changeListenerRegistered = false;

    std::unique_ptr<SorvelPluginScanner> scanner;
    std::unique_ptr<ScanListener> scanListener;
    bool subprocessScanningEnabled = true;
    bool subprocessChangePending = false;
    bool pendingSubprocessScanning = true;
    int pluginCountAtScanStart = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginManager)
    JUCE_DECLARE_NON_COPYABLE (PluginManager)
};

} // namespace sorvel
