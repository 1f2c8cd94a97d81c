#pragma once

#include "IPluginScanService.h"
#include <juce_events/juce_events.h>
#include <atomic>

namespace sorvel
{

class ISettingsStore;

/**
    The plug-in scan the application starts by itself. At start-up it loads
    "PluginDatabase.xml" into the scan service, starts a background scan of
    the plug-in folders when the database is missing, unreadable or 7 days
    old (unless "autoScanOnStartup" is off), and while that scan runs turns
    the service's progress into a status text every 500 ms (no timer in
    headless runs).

    Threads: everything runs on the message thread, where the service also
    notifies; the queries may be called from any thread.
*/
class PluginScanner : private juce::Timer,
                      public IPluginScanService::Listener
{
public:
    /** Receives this object's notices (message thread). */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The start-up scan is about to start. */
        virtual void startupScanStarting() {}
        /** A scan ended with this many known plug-ins. */
        virtual void scanCompleted (int /*numPlugins*/) {}
        /** The database file was loaded. */
        virtual void databaseLoaded (int /*numPlugins*/) {}
        /** Progress of the running scan, with its status text. */
        virtual void scanProgressChanged (float /*progress*/, const juce::String& /*status*/) {}
    };

    static constexpr const char* databaseFileName = "PluginDatabase.xml";
    static constexpr int maxDatabaseAgeDays = 7;

    PluginScanner (IPluginScanService& service, ISettingsStore& settings);
    ~PluginScanner() override;

    /** Start-up (false): load the database and scan when due, once. True:
        forget the list, delete the database and scan again. */
    void initialize (bool forceRescan);
    void performStartupScanIfNeeded();

    bool isAutoScanEnabled() const;
    bool shouldPerformAutoScan() const;
    juce::File getDatabaseFile() const;
    void loadPluginDatabase();
    void savePluginDatabase();
    juce::FileSearchPath getSearchPaths() const;

    bool isScanning() const;
    float getProgress() const  { return progress; }
    juce::String getStatusText() const;
    bool hasValidDatabase() const;
    /** Whole days since the database was written; -1 without one. */
    int getDatabaseAgeInDays() const;

    /** The status text for a progress value. */
    static juce::String statusTextForProgress (float progress);

    void addListener (Listener* l)    { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    /** Runs one status update now (what the 500 ms timer does). */
    void timerCallback() override;
    bool isStatusTimerRunning() const { return isTimerRunning(); }

    // IPluginScanService::Listener
    void pluginScanStarted() override;
    void pluginScanProgress (float progress) override;
    void pluginScanCompleted() override;
    void pluginScanCancelled() override;
    void pluginListChanged() override {}

private:
    void callListeners (const std::function<void (Listener&)>& call);
    void startStatusTimerIfAllowed();
    void setStatus (const juce::String& text);
    static bool isKnownPluginListFile (const juce::File& file);

    ISettingsStore& settings;
    IPluginScanService& service;
    juce::ListenerList<Listener> listeners;
    bool initialised = false;
    bool startupScanStarted = false;
    std::atomic<bool> scanning { false };
    std::atomic<float> progress { 0.0f };
    juce::SpinLock statusLock;
    juce::String status;

    JUCE_DECLARE_NON_COPYABLE (PluginScanner)
};

} // namespace sorvel
