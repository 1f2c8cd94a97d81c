#pragma once

#include <sorvel_core/library/LibraryIndexer.h>
#include <sorvel_ui_common/UI/IAssetPanel.h>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace librarian
{

/** The library application's owner of the folder indexer: registers managed
    roots, starts rescans now or as soon as the running scan ends (retried
    every 250 ms), turns scan reports into status texts and panel refreshes on
    the message thread, and can tell by a folder signature which roots changed
    on disk. Every operation runs on the message thread. */
class LibraryRootController
{
public:
    /** What the reports on their way to the message thread share with the
        controller; it outlives the controller while a report holds it. */
    struct State
    {
        std::atomic<bool> stopped { false };
        juce::WeakReference<juce::Component> panel;
        std::function<void (const juce::String&)> onStatus;
        std::function<void (juce::int64 rootId)> onRootScanComplete;
    };

    /** A message-thread timer that calls one function. */
    class RetryTimer : public juce::Timer
    {
    public:
        std::function<void()> callback;

        /** Calls the function when it is set. */
        void timerCallback() override
        {
            if (callback)
                callback();
        }
    };

    LibraryRootController (sorvel::library::LibraryDatabase& database, juce::ThreadPool& pool, sorvel::ui::IAssetPanel& panel);

    /** stopAll, then the members in reverse order; the indexer's teardown
        removes a running scan from the pool (up to 10 s). */
    ~LibraryRootController();

    /** Creates the folder when missing and registers it; when that is refused,
        the id of the first active root that equals or contains the folder;
        otherwise -1. Starts no scan. */
    juce::int64 ensureManagedRoot (const juce::File& folder, const juce::String& label);

    /** A resumable rescan of the root now, or after the running scan (a later
        request replaces an earlier deferred one). */
    void requestRescan (juce::int64 rootId);

    /** Queues a rescan of every active root whose signature moved since the
        last pass (a root seen first is only recorded); the number queued. Does
        nothing until the owner enables it. */
    int autoReconcileRoots();

    /** Returns to idle for good: timers stopped, nothing queued, the running
        scan stopped, and later reports ignored. */
    void stopAll();

    /** The shared state (the owner installs onStatus and onRootScanComplete there). */
    State& getState() noexcept { return *sharedState; }

    /** Turns the reconcile pass on and runs it every intervalMs (0 or less: off). */
    void setAutoReconcile (bool enabled, int intervalMs);

    /** True while a deferred or queued rescan waits. */
    bool hasWaitingRescans() const noexcept { return deferredRootId > 0 || ! pendingRootIds.empty(); }

    bool isScanRunning() const { return indexer != nullptr && indexer->isScanRunning(); }

private:
    void onRetryTick();
    void pumpPendingScans();
    void enqueueRescan (juce::int64 rootId);
    void startScanOf (juce::int64 rootId);

    sorvel::library::LibraryDatabase& db;
    std::shared_ptr<State> sharedState;
    std::unique_ptr<sorvel::library::LibraryIndexer> indexer;
    RetryTimer retryTimer;
    juce::int64 deferredRootId = -1;
    std::vector<juce::int64> pendingRootIds;
    RetryTimer reconcileTimer;
    std::map<juce::int64, juce::int64> rootSignatures;
    bool autoReconcileEnabled = false;

    JUCE_DECLARE_NON_COPYABLE (LibraryRootController)
};

} // namespace librarian
