#pragma once

#include "Superprocess.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <functional>
#include <memory>

namespace sorvel
{

/**
    Finds the plug-in types in a set of files on a thread of its own
    ("SorvelPluginScanner") and adds them to a known-plug-in list. Each file
    is scanned in the scanner child (through the Superprocess), or in process
    when isolation is off; in process the plug-in's code runs on the message
    thread, where the VST3 host expects it.

    Events (start, progress, each type found, each failure, end) are queued on
    the scanning thread and delivered to the listeners on the message thread;
    every run gives one Started first and one Completed or Cancelled last.
    A request ended by stopScan is cancelled, not failed: it queues no
    Failed event.
*/
class SorvelPluginScanner : public juce::KnownPluginList::CustomScanner,
                            private juce::Thread,
                            private juce::AsyncUpdater
{
public:
    enum class ScanEventType { Started = 0, Progress = 1, PluginFound = 2, Failed = 3, Completed = 4, Cancelled = 5 };

    struct ScanEvent
    {
        ScanEventType type = ScanEventType::Started;
        float progress = 0.0f;
        juce::String message, file;
        std::shared_ptr<juce::PluginDescription> description;
    };

    /** Receives the scanner's events on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A run began. */
        virtual void scanStarted() {}
        /** A run went through all its items. */
        virtual void scanCompleted() {}
        /** A run was stopped. */
        virtual void scanCancelled() {}
        /** An item is about to be scanned. */
        virtual void scanProgress (float /*progress*/, const juce::String& /*displayName*/) {}
        /** A type was found and added to the list. */
        virtual void pluginFound (const juce::PluginDescription&) {}
        /** An item failed; the reason may be empty when the child ended without a word. */
        virtual void scanFailed (const juce::String& /*file*/, const juce::String& /*reason*/) {}
    };

    explicit SorvelPluginScanner (juce::KnownPluginList& knownList, juce::File logsFolder = {});
    ~SorvelPluginScanner() override;

    /** A full run over the search path (message thread); nothing while one runs. */
    void startScan (const juce::FileSearchPath& paths, const juce::Array<juce::AudioPluginFormat*>& formats);
    /** A run of one item; false while a run is going or for an empty item. */
    bool startSingleFileScan (const juce::String& fileOrIdentifier, const juce::Array<juce::AudioPluginFormat*>& formats);
    /** Stops a run: a waiting request ends at once; waits at most 5 s for the thread. */
    void stopScan();

    bool isScanning() const   { return isThreadRunning(); }
    float getProgress() const { return progress; }
    juce::String getCurrentFile() const;

    void setUseOutOfProcessScanning (bool shouldUse) { useOutOfProcessScanning = shouldUse; }
    bool getUseOutOfProcessScanning() const          { return useOutOfProcessScanning; }
    /** Time-out of one out-of-process request (30000 ms unless set). */
    void setScanTimeoutMs (int ms)                   { scanTimeoutMs = juce::jmax (1, ms); }
    void setSkipPredicate (std::function<bool (const juce::String&)> predicate);

    void addListener (Listener* l)    { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    Superprocess& getSuperprocess() noexcept { return *superprocess; }

    /** The framework's custom-scanner hook: the types in one item, through
        the child or in process. False (nothing found) for an empty or
        over-long argument, the application's own files, a library for
        another processor, a failed or cancelled request. */
    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    /** See checkPluginArchitecture. */
    static juce::String checkPluginArchitecture (const juce::File& file);
    /** True for the running executable, its folder and anything inside it. */
    static bool isOwnExecutable (const juce::String& path);

    static constexpr int maxItemLength = 2048;

private:
    void run() override;
    void handleAsyncUpdate() override;
    void queueEvent (ScanEvent event);
    void prepareRun (const juce::Array<juce::AudioPluginFormat*>& formats);
    void setCurrentFile (const juce::String& name);

    juce::KnownPluginList& knownList;
    juce::ListenerList<Listener> listeners;
    std::unique_ptr<Superprocess> superprocess;
    std::atomic<float> progress { 0.0f };
    juce::CriticalSection currentFileLock;
    juce::String currentFile;
    std::atomic<int> scanTimeoutMs { 30000 };
    std::atomic<bool> useOutOfProcessScanning { true };
    juce::StringArray pendingFiles;
    juce::Array<juce::AudioPluginFormat*> formats;
    int currentIndex = 0;
    juce::CriticalSection eventLock;
    juce::Array<ScanEvent> events;
    std::function<bool (const juce::String&)> skipPredicate;

    JUCE_DECLARE_NON_COPYABLE (SorvelPluginScanner)
};

} // namespace sorvel
