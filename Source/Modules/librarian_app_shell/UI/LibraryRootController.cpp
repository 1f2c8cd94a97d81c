#include "LibraryRootController.h"
#include <sorvel_core/library/RootSignature.h>
#include <sorvel_core/library/ScanStatusText.h>
#include <sorvel_core/utils/AppShutdownFlag.h>

namespace librarian
{
using namespace sorvel::library;

namespace
{
constexpr int kRootRetryIntervalMs = 250;

/** Runs on the message thread for every report the indexer's pool thread posted. */
void deliverScanProgress (const std::shared_ptr<LibraryRootController::State>& state, const ScanProgress& progress)
{
    if (state->stopped.load() || sorvel::isAppShuttingDown())
        return;

    if (state->onStatus)
        state->onStatus (scanStatusText (progress));

    if (progress.state == ScanState::Complete || progress.state == ScanState::Failed)
        if (auto* panel = dynamic_cast<sorvel::ui::IAssetPanel*> (state->panel.get()))
            panel->refreshResults();

    if (progress.state == ScanState::Complete && state->onRootScanComplete && progress.rootId > 0)
        state->onRootScanComplete (progress.rootId);
}
} // namespace

LibraryRootController::LibraryRootController (LibraryDatabase& database, juce::ThreadPool& pool, sorvel::ui::IAssetPanel& panel)
    : db (database), sharedState (std::make_shared<State>())
{
    sharedState->panel = &panel;
    retryTimer.callback = [this] { onRetryTick(); };
    reconcileTimer.callback = [this] { autoReconcileRoots(); };

    indexer = std::make_unique<LibraryIndexer> (db, pool, [state = sharedState] (const ScanProgress& progress)
    {
        juce::MessageManager::callAsync ([state, progress] { deliverScanProgress (state, progress); });
    });
}

LibraryRootController::~LibraryRootController()
{
    stopAll();
}

juce::int64 LibraryRootController::ensureManagedRoot (const juce::File& folder, const juce::String& label)
{
    if (! folder.isDirectory())
        folder.createDirectory();

    juce::int64 rootId = -1;
    if (indexer->addRoot (folder, label, rootId).wasOk())
        return rootId;

    for (auto& root : db.listRoots())
    {
        const juce::File rootFolder (root.rootPath);
        if (folder == rootFolder || folder.isAChildOf (rootFolder))
            return root.id;
    }

    return -1;
}

void LibraryRootController::startScanOf (juce::int64 rootId)
{
    // A scan that cannot start (the database closed, say) is not retried.
    indexer->startResumableScan (rootId);
}

void LibraryRootController::requestRescan (juce::int64 rootId)
{
    if (rootId <= 0 || sorvel::isAppShuttingDown())
        return;

    if (indexer->isScanRunning())
    {
        deferredRootId = rootId;
        if (! retryTimer.isTimerRunning())
            retryTimer.startTimer (kRootRetryIntervalMs);
        return;
    }

    deferredRootId = -1;
    retryTimer.stopTimer();
    startScanOf (rootId);

    if (! pendingRootIds.empty() && ! retryTimer.isTimerRunning())
        retryTimer.startTimer (kRootRetryIntervalMs);
}

void LibraryRootController::onRetryTick()
{
    if (sorvel::isAppShuttingDown())
    {
        retryTimer.stopTimer();
        deferredRootId = -1;
        pendingRootIds.clear();
        return;
    }

    if (deferredRootId > 0 && ! indexer->isScanRunning())
    {
        const auto rootId = deferredRootId;
        deferredRootId = -1;
        retryTimer.stopTimer();
        startScanOf (rootId);
        pumpPendingScans();
        return;
    }

    pumpPendingScans();

    if (deferredRootId <= 0 && pendingRootIds.empty())
        retryTimer.stopTimer();
}

void LibraryRootController::pumpPendingScans()
{
    if (pendingRootIds.empty())
        return;

    if (deferredRootId <= 0 && ! indexer->isScanRunning())
    {
        const auto rootId = pendingRootIds.front();
        pendingRootIds.erase (pendingRootIds.begin());

        if (rootId > 0)
            startScanOf (rootId);

        if (pendingRootIds.empty())
            return;
    }

    if (! retryTimer.isTimerRunning())
        retryTimer.startTimer (kRootRetryIntervalMs);
}

void LibraryRootController::enqueueRescan (juce::int64 rootId)
{
    if (rootId > 0 && std::find (pendingRootIds.begin(), pendingRootIds.end(), rootId) == pendingRootIds.end())
        pendingRootIds.push_back (rootId);
}

int LibraryRootController::autoReconcileRoots()
{
    if (! autoReconcileEnabled || sorvel::isAppShuttingDown())
        return 0;

    std::map<juce::int64, juce::int64> fresh;
    int queued = 0;

    for (auto& root : db.listRoots())
    {
        if (root.id <= 0)
            continue;

        const juce::File folder (root.rootPath);
        const auto known = rootSignatures.find (root.id);

        if (folder.isDirectory())
        {
            const auto signature = computeRootSignature (folder);

            if (known != rootSignatures.end() && known->second != signature)
            {
                enqueueRescan (root.id);
                ++queued;
            }

            fresh[root.id] = signature;
        }
        else
        {
            if (known != rootSignatures.end() && known->second != -1)
            {
                enqueueRescan (root.id);
                ++queued;
            }

            fresh[root.id] = -1;
        }
    }

    if (queued > 0)
    {
        if (sharedState->onStatus)
            sharedState->onStatus ("Auto-reconciling " + juce::String (queued) + (queued == 1 ? " root..." : " roots..."));

        pumpPendingScans();
    }

    rootSignatures = std::move (fresh);
    return queued;
}

void LibraryRootController::setAutoReconcile (bool enabled, int intervalMs)
{
    autoReconcileEnabled = enabled;

    if (enabled && intervalMs > 0)
        reconcileTimer.startTimer (intervalMs);
    else
        reconcileTimer.stopTimer();
}

void LibraryRootController::stopAll()
{
    reconcileTimer.stopTimer();
    autoReconcileEnabled = false;
    rootSignatures.clear();
    retryTimer.stopTimer();
    deferredRootId = -1;
    pendingRootIds.clear();
    sharedState->stopped.exchange (true);

    if (indexer != nullptr)
        indexer->stopScan();
}

} // namespace librarian
