#include "DeferredCleanupManager.h"
#include <sorvel_core/utils/MessageThreadCheck.h>
#include "GraphGenerationManager.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelGraphNode.h>
#include <sorvel_core/utils/AppShutdownFlag.h>
#include <sorvel_core/utils/AudioThreadDetection.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <algorithm>
#include <cstdio>

namespace
{
    sorvel::threading::HeadlessMessageThread* usableHeadlessThread()
    {
        if (sorvel::isUiTestModeEnabled())
            return nullptr;
        return sorvel::threading::HeadlessMessageThread::getRunningInstance();
    }

    bool isUsableHeadlessThreadNow()
    {
        return usableHeadlessThread() != nullptr && sorvel::threading::HeadlessMessageThread::isCurrentThreadMessageThread();
    }
}



//==============================================================================
bool GraphGenerationManager::isGuiRun() const
{
    return juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && ! sorvel::isEnvFlagEnabled ("SORVEL_HEADLESS") && ! sorvel::isEnvFlagEnabled ("SORVEL_HEADLESS_REQUESTED")
        && ! sorvel::isEnvFlagEnabled ("SORVEL_FORCE_HEADLESS_TESTS") && ! sorvel::isHeadlessRunEnvironment();
}

bool GraphGenerationManager::canProcessRetirementHere()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    auto* headless = usableHeadlessThread();

    if (mm == nullptr && headless == nullptr)
        return true;

    if (mm != nullptr && (mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager()))
        return true;

    return headless != nullptr && sorvel::threading::HeadlessMessageThread::isCurrentThreadMessageThread();
}

void GraphGenerationManager::enqueueReclaimedGeneration (Generation* generation)
{
    if (generation == nullptr)
        return;

    // Once marked reclaimable the message thread may free the generation at
    // any moment: nothing of it is read after the mark.
    const auto id = generation->id;
    generation->reclaimable.store (true);

    if (! retirementProcessingStarted.load())
        retirementProcessingPending.store (true);

    const int head = ringHead.load();
    const int next = (head + 1) % (int) reclaimedIdRing.size();

    if (next == ringTail.load())
    {
        overflowRetirementId.store (id);
        overflowRetirementPending.store (true);
        return;
    }

    reclaimedIdRing[(size_t) head].store (id);
    ringHead.store (next);
    reclaimedIdsPending.store (true);
}

void GraphGenerationManager::requestRetirementProcessingStart()
{
    if (retirementProcessingStarted.load() || shuttingDown.load())
        return;

    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || sorvel::isFrameworkMessageThreadNow()
        || isUsableHeadlessThreadNow() || isSynchronousContext())
        ensureRetirementProcessingStarted();
    else
        retirementProcessingPending.store (true);
}

void GraphGenerationManager::ensureRetirementProcessingStarted()
{
    if (shuttingDown.load() || retirementProcessingStarted.exchange (true))
        return;

    if (isGuiRun())
        scheduleRetirementProcessing();
    else
        startBackgroundRetirementProcessing();
}

void GraphGenerationManager::scheduleRetirementProcessing()
{
    if (shuttingDown.load())
        return;

    if (! isGuiRun())
    {
        startBackgroundRetirementProcessing();
        return;
    }

    if (sorvel::isFrameworkMessageThreadNow())
    {
        if (processingTimer == nullptr)
            processingTimer = std::make_unique<ProcessingTimer> (*this);
        if (! processingTimer->isTimerRunning())
            processingTimer->startTimer (processingIntervalMs);
        return;
    }

    sorvel::threading::WeakRefDispatchHelper::postWeakRefAsync (this, quiesceState,
        [] (GraphGenerationManager& m) { m.scheduleRetirementProcessing(); });
}

void GraphGenerationManager::startBackgroundRetirementProcessing()
{
    if (shuttingDown.load() || stopBackgroundProcessing.load())
        return;

    bool expected = false;
    if (! backgroundProcessingActive.compare_exchange_strong (expected, true))
        return;

    const std::lock_guard<std::mutex> lg (retirementThreadMutex);

    if (retirementThread != nullptr && retirementThread->joinable())
    {
        stopBackgroundProcessing.store (true);
        try { retirementThread->join(); }
        catch (const std::exception& e) { std::fprintf (stderr, "[GGM] thread::join failed: %s\n", e.what()); }
        if (! shuttingDown.load())
            stopBackgroundProcessing.store (false);
    }
    retirementThread.reset();

    if (shuttingDown.load() || stopBackgroundProcessing.load())
    {
        backgroundProcessingActive.store (false);
        return;
    }

    retirementThread = std::make_unique<std::thread> ([this] { backgroundRetirementThreadMain(); });
}

void GraphGenerationManager::backgroundRetirementThreadMain()
{
    while (! stopBackgroundProcessing.load())
    {
        hazardPointers.scanRetired();

        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        {
            sorvel::threading::WeakRefDispatchHelper::postWeakRefAsync (this, quiesceState,
                [] (GraphGenerationManager& m) { m.scheduleRetirementProcessing(); });
            break;
        }

        // Woken at once when the manager is destroyed.
        std::unique_lock<std::mutex> lock (backgroundWakeMutex);
        backgroundWake.wait_for (lock, std::chrono::milliseconds (backgroundPassIntervalMs),
                                 [this] { return stopBackgroundProcessing.load(); });
    }

    backgroundProcessingActive.store (false);
}

//==============================================================================
void GraphGenerationManager::processRetirementQueueOnMessageThread()
{
    if (shuttingDown.load())
        return;

    if (! canProcessRetirementHere())
    {
        sorvel::threading::WeakRefDispatchHelper::postWeakRefAsync (this, quiesceState,
            [] (GraphGenerationManager& m) { m.processRetirementQueueOnMessageThread(); });
        return;
    }

    if (retirementProcessingPending.exchange (false))
    {
        if (! retirementProcessingStarted.load())
            ensureRetirementProcessingStarted();
        else if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            scheduleRetirementProcessing();
        else
            startBackgroundRetirementProcessing();
    }

    applyPendingOwnershipTransfer();

    if (reclaimedIdsPending.exchange (false))
    {
        const int head = ringHead.load();
        for (int tail = ringTail.load(); tail != head; tail = (tail + 1) % (int) reclaimedIdRing.size())
        {
            const auto id = reclaimedIdRing[(size_t) tail].exchange (0);
            if (id != 0)
                processRetirement (id);
        }
        ringTail.store (head);
    }

    if (deferredUnifiedNodeCleanupPending.load())
        processDeferredUnifiedNodeCleanup();

    if (overflowRetirementPending.exchange (false))
        processOverflowRetirement (overflowRetirementId.load());

    hazardPointers.scanRetired();
    scheduleRetirementProcessing();
}

bool GraphGenerationManager::isReclaimableNow (const Generation& g) const
{
    return g.reclaimable.load() && g.getReaderCount() == 0 && ! hazardPointers.isProtected (&g);
}

void GraphGenerationManager::moveToRetiredDetaching (GenerationPtr& slot)
{
    if (slot == nullptr)
        return;
    slot->clearUnifiedNodeConnections();
    slot->state.store (Generation::Retired);
    retiredGenerations.push_back (std::move (slot));
}

void GraphGenerationManager::processRetirement (uint64_t id)
{
    if (sorvel::isAppShuttingDown())
        return;

    std::vector<GenerationPtr> collected;
    {
        const juce::ScopedLock sl (generationLock);

        if (currentGeneration != nullptr && currentGeneration->id == id && currentGeneration.get() != liveGeneration.load())
            moveToRetiredDetaching (currentGeneration);
        if (pendingGeneration != nullptr && pendingGeneration->id == id && pendingGeneration.get() != liveGeneration.load())
            moveToRetiredDetaching (pendingGeneration);

        auto it = std::find_if (retiredGenerations.begin(), retiredGenerations.end(),
                                [id] (auto& g) { return g != nullptr && g->id == id; });

        if (it != retiredGenerations.end() && isReclaimableNow (**it))
        {
            (*it)->waitForReadersThenDrain();
            (*it)->state.store (Generation::Collected);
            collected.push_back (std::move (*it));
            retiredGenerations.erase (it);
        }

        collectReclaimableGenerations (collected, true);
    }

    releaseGenerations (collected);
}

void GraphGenerationManager::processOverflowRetirement (uint64_t id)
{
    if (sorvel::isAppShuttingDown())
        return;

    std::vector<GenerationPtr> collected;
    {
        const juce::ScopedLock sl (generationLock);
        bool handled = false;

        for (auto& slot : fallbackRetireSlots)
        {
            auto* parked = slot.load();
            if (parked == nullptr || parked->id != id)
                continue;

            parked->clearUnifiedNodeConnections();
            slot.store (nullptr);

            if (parked->state.load() == Generation::Parked)
                parked->state.store (Generation::Retired);
            else
            {
                jassertfalse; // a parked generation in another state
                parked->state.store (Generation::Collected);
            }

            handled = true;
            break;
        }

        if (! handled)
        {
            if (currentGeneration != nullptr && currentGeneration->id == id && currentGeneration.get() != liveGeneration.load())
                moveToRetiredDetaching (currentGeneration);
            else if (pendingGeneration != nullptr && pendingGeneration->id == id && pendingGeneration.get() != liveGeneration.load())
                moveToRetiredDetaching (pendingGeneration);
            else
            {
                auto it = std::find_if (retiredGenerations.begin(), retiredGenerations.end(),
                                        [id] (auto& g) { return g != nullptr && g->id == id; });
                if (it != retiredGenerations.end() && ! hazardPointers.isProtected (it->get()))
                {
                    (*it)->waitForReadersThenDrain();
                    collected.push_back (std::move (*it));
                    retiredGenerations.erase (it);
                }
            }
        }

        hazardPointers.scanRetired();
    }

    releaseGenerations (collected);
}

void GraphGenerationManager::queueDeferredUnifiedNodeCleanup (uint64_t id, std::vector<juce::WeakReference<SorvelNodes::SorvelGraphNode>> nodes)
{
    const juce::ScopedLock sl (generationLock);
    deferredUnifiedNodeCleanups.emplace_back (id, std::move (nodes));
    deferredUnifiedNodeCleanupPending.store (true);
}

void GraphGenerationManager::processDeferredUnifiedNodeCleanup()
{
    if (sorvel::isAppShuttingDown())
        return;

    const juce::ScopedLock sl (generationLock);
    deferredUnifiedNodeCleanupPending.store (false);

    for (size_t i = 0; i < deferredUnifiedNodeCleanups.size();)
    {
        auto& [id, nodes] = deferredUnifiedNodeCleanups[i];

        for (auto& weak : nodes)
            if (auto* node = weak.get())
                node->destroying.store (true);
        std::atomic_thread_fence (std::memory_order_seq_cst);

        Generation* found = nullptr;
        if (currentGeneration != nullptr && currentGeneration->id == id)
            found = currentGeneration.get();
        else if (pendingGeneration != nullptr && pendingGeneration->id == id)
            found = pendingGeneration.get();
        else
            for (auto& g : retiredGenerations)
                if (g != nullptr && g->id == id)
                    found = g.get();

        if (found == nullptr || found->getReaderCount() == 0)
        {
            if (found != nullptr)
                found->markNodesRetiring();
            deferredUnifiedNodeCleanups.erase (deferredUnifiedNodeCleanups.begin() + (std::ptrdiff_t) i);
            continue;
        }

        // Readers still inside: looked at again on the next run.
        deferredUnifiedNodeCleanupPending.store (true);
        ++i;
    }
}

void GraphGenerationManager::collectReclaimableGenerations (std::vector<GenerationPtr>& out, bool keepRecent)
{
    for (size_t i = 0; i < retiredGenerations.size();)
    {
        if (keepRecent && (int) retiredGenerations.size() <= keepRecentRetired)
            return;

        auto& g = retiredGenerations[i];
        if (g != nullptr && isReclaimableNow (*g))
        {
            g->state.store (Generation::Collected);
            out.push_back (std::move (g));
            retiredGenerations.erase (retiredGenerations.begin() + (std::ptrdiff_t) i);
            continue;
        }

        ++i;
    }
}

void GraphGenerationManager::releaseGenerations (std::vector<GenerationPtr>& list)
{
    if (list.empty())
        return;

    std::function<void (uint32_t)> releaser;
    {
        const juce::ScopedLock sl (generationLock);
        releaser = nodeHolderReleaser;
    }

    for (auto& g : list)
    {
        if (g == nullptr)
            continue;

        if (g.use_count() > 1)
        {
            g.reset(); // another entry or owner still holds it
            continue;
        }

        if (g->getReaderCount() > 0 || hazardPointers.isProtected (g.get()))
        {
            abandonGeneration (std::move (g));
            continue;
        }

        const auto nodeIds = g->graphNodeIds;
        std::vector<uint32_t> coreIds;
        for (auto& entry : g->processingCores)
            coreIds.push_back (entry.first);

        g.reset();

        if (releaser)
        {
            auto releaseIfUnused = [&] (uint32_t nodeId)
            {
                if (! isGraphNodeHeld (nodeId))
                    releaser (nodeId);
            };

            for (auto id : nodeIds)
                releaseIfUnused (id);
            for (auto id : coreIds)
                releaseIfUnused (id);
        }
    }

    list.clear();
}

//==============================================================================
void GraphGenerationManager::applyPendingOwnershipTransfer()
{
    if (! canProcessRetirementHere())
    {
        jassertfalse; // only where retirement may be processed
        return;
    }

    std::vector<GenerationPtr> collected;
    GenerationPtr toDetach;
    {
        const juce::ScopedLock sl (generationLock);

        if (! pendingOwnershipTransfer.exchange (false))
            return;

        if (pendingGeneration != nullptr && pendingGeneration->id == pendingTransferNewId)
        {
            if (currentGeneration != nullptr && currentGeneration->id == pendingTransferOldId && currentGeneration != pendingGeneration)
            {
                currentGeneration->state.store (Generation::Retired);
                toDetach = currentGeneration;
                retiredGenerations.push_back (currentGeneration);
            }

            currentGeneration = pendingGeneration;
        }
        else if (pendingTransferNewId != 0)
        {
            jassert (currentGeneration != nullptr && currentGeneration->id == pendingTransferNewId);
        }

        collectReclaimableGenerations (collected, true);
    }

    if (toDetach != nullptr)
        toDetach->clearUnifiedNodeConnections();

    releaseGenerations (collected);
}

bool GraphGenerationManager::drainPendingOwnershipTransfer (int budgetMs)
{
    if (! pendingOwnershipTransfer.load())
        return true;

    auto* headless = usableHeadlessThread();
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (headless == nullptr && mm == nullptr)
    {
        applyPendingOwnershipTransfer();
        return ! pendingOwnershipTransfer.load();
    }

    if (canProcessRetirementHere())
    {
        applyPendingOwnershipTransfer();
        return ! pendingOwnershipTransfer.load();
    }

    auto apply = [weak = juce::WeakReference<GraphGenerationManager> (this)]
    {
        if (auto* m = weak.get())
            m->applyPendingOwnershipTransfer();
        return true;
    };

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, budgetMs);

    while (pendingOwnershipTransfer.load() && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        const auto left = juce::jmax (1, (int) (deadline - juce::Time::getMillisecondCounterHiRes()));
        sorvel::MessageThreadInvoker::invokeBlocking (apply, headless != nullptr ? juce::jmin (25, left) : left,
                                                      "GraphGenerationManager::drainPendingOwnershipTransfer");
    }

    return ! pendingOwnershipTransfer.load();
}

bool GraphGenerationManager::drainRetiredGenerations (int budgetMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, budgetMs);

    auto runPass = [this]
    {
        if (canProcessRetirementHere())
            processRetirementQueueOnMessageThread();
        else
            sorvel::MessageThreadInvoker::invokeBlocking ([weak = juce::WeakReference<GraphGenerationManager> (this)]
            {
                if (auto* m = weak.get())
                    m->processRetirementQueueOnMessageThread();
                return true;
            }, 500, "GraphGenerationManager::drainRetiredGenerations");
    };

    auto collectAll = [this] (std::vector<GenerationPtr>& out)
    {
        const juce::ScopedLock sl (generationLock);
        hazardPointers.scanRetired();
        collectReclaimableGenerations (out, false);
        return retiredGenerations.empty() && ! pendingOwnershipTransfer.load() && ! reclaimedIdsPending.load();
    };

    for (;;)
    {
        runPass();

        std::vector<GenerationPtr> collected;
        const bool done = collectAll (collected);

        if (done)
        {
            releaseGenerations (collected);
            return true;
        }

        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            releaseGenerations (collected);
            std::vector<GenerationPtr> more;
            const bool doneNow = collectAll (more);
            releaseGenerations (more);
            return doneNow;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        releaseGenerations (collected);
    }
}
