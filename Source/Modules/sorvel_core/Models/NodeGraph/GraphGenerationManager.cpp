#include "GraphGenerationManager.h"
#include "GenerationStamping.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelProcessingCore.h>
#include <sorvel_core/utils/AudioThreadDetection.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace
{
    // Generations whose readers outlasted every wait: kept for the life of the
    // process so no reader ever runs in freed memory.
    std::mutex abandonedMutex;
    std::vector<std::shared_ptr<GraphGeneration>>* abandonedGenerations = nullptr;
    std::atomic<int> abandonedCount { 0 };
    std::atomic<bool> abandonLogged { false };
}

void GraphGenerationManager::abandonGeneration (GenerationPtr generation)
{
    {
        const std::lock_guard<std::mutex> lg (abandonedMutex);
        if (abandonedGenerations == nullptr)
            abandonedGenerations = new std::vector<std::shared_ptr<GraphGeneration>>(); // never freed on purpose
        abandonedGenerations->push_back (std::move (generation));
    }

    abandonedCount.fetch_add (1);

    if (! abandonLogged.exchange (true))
        sorvel::logLine (sorvel::LogLevelWarn, "GraphGenerationManager",
                         "A retired graph generation still has readers after every wait; it is kept, not freed "
                         "(further cases are only counted)");
}

//==============================================================================
GraphGenerationManager::GraphGenerationManager()
    : quiesceState (std::make_shared<sorvel::threading::WeakRefDispatchHelper::QuiesceState>())
{
    masterReference.getSharedPointer (this);

    // The reclamation callback never deletes (the lists own the generations),
    // so it is installed at once: a scan can never meet a kind-1 slot without it.
    hazardPointers.setDeleter (1, [this] (Generation* g) { enqueueReclaimedGeneration (g); });
}

int GraphGenerationManager::getAbandonedGenerationCount() noexcept { return abandonedCount.load(); }

void GraphGenerationManager::setNodeHolderReleaser (std::function<void (uint32_t)> releaser)
{
    const juce::ScopedLock sl (generationLock);
    nodeHolderReleaser = std::move (releaser);
}

//==============================================================================
int64_t GraphGenerationManager::publishGeneration (GenerationPtr generation)
{
    return publishGenerationWithHook (std::move (generation), {});
}

int64_t GraphGenerationManager::publishGenerationFromGraph (GenerationPtr generation)
{
    publishCount.fetch_add (1);
    return publishGenerationWithHook (std::move (generation), {});
}

int64_t GraphGenerationManager::publishGenerationWithHook (GenerationPtr generation, const std::function<void (Generation&)>& hook)
{
    requestRetirementProcessingStart();

    if (generation == nullptr)
        return -1;

    generation->owner = this;
    auto id = nextGenerationId.fetch_add (1) + 1;
    if (id == 0)
        id = nextGenerationId.fetch_add (1) + 1;
    generation->id = id;
    generation->publishedAt = juce::Time::currentTimeMillis();

    if (pendingOwnershipTransfer.load())
    {
        drainPendingOwnershipTransfer (ownershipTransferBudgetMs);
        if (pendingOwnershipTransfer.load())
            return -1;
    }

    GenerationPtr replacedStaged;
    {
        const juce::ScopedLock sl (generationLock);

        for (;;)
        {
            int32_t expected = 0;
            if (swapLock.compare_exchange_weak (expected, 1))
                break;
            std::this_thread::yield();
        }

        if (hook)
            hook (*generation);

        if (pendingGeneration != nullptr)
        {
            auto* previous = pendingGeneration.get();
            const bool isLive = previous == liveGeneration.load() || previous->state.load() == Generation::Live
                                || previous->state.load() == Generation::Swapping;

            if (isLive)
            {
                // Still the live generation: it keeps playing until the swap takes the
                // new one in; the commit retires it then. Kept owned (without being
                // marked) when it is not yet current; collecting it needs the
                // reclamation that only follows its swap out of the live slot.
                if (currentGeneration != pendingGeneration)
                    retiredGenerations.push_back (pendingGeneration);
                pendingGeneration.reset();
            }
            else
            {
                // Never live, so no reader slot can hold it: reclaimable at once.
                previous->state.store (Generation::Retired);
                previous->invalidated.store (true);
                previous->reclaimable.store (true);
                replacedStaged = std::move (pendingGeneration);
            }
        }

        pendingGeneration = generation;
        generation->state.store (Generation::Staged);
        stagedGeneration.store (generation.get());
        swapLock.store (0, std::memory_order_release);

        if (replacedStaged != nullptr)
            retiredGenerations.push_back (replacedStaged);
    }

    // Never live: nothing reads it, so detaching cannot stall playback.
    if (replacedStaged != nullptr)
        replacedStaged->clearUnifiedNodeConnections();

    return (int64_t) id;
}

bool GraphGenerationManager::swapGeneration()
{
    swapCount.fetch_add (1);
    return swapInStagedGeneration (false);
}

bool GraphGenerationManager::swapGenerationKeepingPrevious()
{
    swapCount.fetch_add (1);
    return swapInStagedGeneration (true);
}

bool GraphGenerationManager::swapInStagedGeneration (bool keepPrevious)
{
    const bool audioThread = sorvel::isRealtimeAudioThread() || sorvel::isLikelyAudioThread();

    if (! audioThread)
    {
        requestRetirementProcessingStart();

        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || ! mm->isThisTheMessageThread())
            retirementProcessingPending.store (true);
        else if (retirementProcessingPending.exchange (false))
            scheduleRetirementProcessing();
    }
    else
    {
        retirementProcessingPending.store (true);
    }

    for (;;)
    {
        int32_t expected = 0;
        if (swapLock.compare_exchange_weak (expected, 2))
            break;
        std::this_thread::yield();
    }

    auto* staged = stagedGeneration.exchange (nullptr);
    if (staged == nullptr)
    {
        swapLock.store (0, std::memory_order_release);
        return false;
    }

    staged->state.store (Generation::Swapping);
    auto* previous = liveGeneration.exchange (staged);
    staged->state.store (Generation::Live);

    if (previous != nullptr)
    {
        previous->invalidated.store (true);
        previous->reclaimable.store (false);

        if (! hazardPointers.retire (previous, 1))
        {
            previous->reclaimable.store (true);
            jassertfalse; // every retire slot is busy

            bool parked = false;
            for (auto& slot : fallbackRetireSlots)
            {
                Generation* empty = nullptr;
                if (slot.compare_exchange_strong (empty, previous))
                {
                    overflowRetirementId.store (previous->id);
                    overflowRetirementPending.store (true);
                    previous->state.store (Generation::Parked);
                    parked = true;
                    break;
                }
            }

            if (! parked)
            {
                jassertfalse; // no fallback slot either
                if (! audioThread)
                    previous->waitForReadersThenDrain();
            }
        }
    }

    if (! audioThread && isSynchronousContext())
    {
        commitSwappedGeneration (staged, previous, keepPrevious);
    }
    else
    {
        {
            const juce::ScopedLock sl (generationLock);
            pendingTransferNewId = staged->id;
            pendingTransferOldId = previous != nullptr ? previous->id : 0;
        }
        pendingOwnershipTransfer.store (true);
        retirementProcessingPending.store (true);
    }

    swapLock.store (0, std::memory_order_release);
    return true;
}

void GraphGenerationManager::commitSwappedGeneration (Generation* swappedIn, Generation* swappedOut, bool keepPrevious)
{
    std::vector<GenerationPtr> collected;
    GenerationPtr toDetach;
    {
        const juce::ScopedLock sl (generationLock);

        if (pendingGeneration != nullptr && pendingGeneration.get() == swappedIn)
        {
            if (currentGeneration != nullptr && currentGeneration.get() == swappedOut && currentGeneration != pendingGeneration)
            {
                currentGeneration->state.store (Generation::Retired);

                if (keepPrevious)
                    retainedGenerations.push_back (currentGeneration);
                else
                {
                    toDetach = currentGeneration;
                    retiredGenerations.push_back (currentGeneration);
                }
            }

            pendingGeneration->state.store (Generation::Live);
            currentGeneration = pendingGeneration;
        }

        if ((int) retiredGenerations.size() > keepRecentRetired)
            collectReclaimableGenerations (collected, true);
    }

    if (toDetach != nullptr)
        toDetach->clearUnifiedNodeConnections();

    releaseGenerations (collected);
}

void GraphGenerationManager::commitSwappedGenerationById (uint64_t newId, uint64_t oldId)
{
    Generation* swappedIn = nullptr;
    Generation* swappedOut = nullptr;
    {
        const juce::ScopedLock sl (generationLock);

        if (pendingGeneration != nullptr && pendingGeneration->id == newId)
            swappedIn = pendingGeneration.get();

        if (currentGeneration != nullptr && currentGeneration->id == oldId)
            swappedOut = currentGeneration.get();
    }

    // Pointers are compared again under the lock: a generation replaced in
    // between is simply not committed, as with a stale id.
    commitSwappedGeneration (swappedIn, swappedOut, false);
}

void GraphGenerationManager::releaseRetainedGenerations()
{
    std::vector<GenerationPtr> taken;
    {
        const juce::ScopedLock sl (generationLock);
        taken.swap (retainedGenerations);
    }

    for (auto& g : taken)
        if (g != nullptr)
            g->clearUnifiedNodeConnections();

    const juce::ScopedLock sl (generationLock);
    for (auto& g : taken)
        retiredGenerations.push_back (std::move (g));
}

GraphGenerationManager::ScopedBuildingGeneration::ScopedBuildingGeneration (GraphGenerationManager& m, Generation* g)
    : manager (m)
{
    const juce::ScopedLock sl (manager.generationLock);
    previous = std::exchange (manager.buildingGeneration, g);
}

GraphGenerationManager::ScopedBuildingGeneration::~ScopedBuildingGeneration()
{
    const juce::ScopedLock sl (manager.generationLock);
    manager.buildingGeneration = previous;
}

void GraphGenerationManager::attachReaderState (audioengine::graph::Node* node)
{
    if (node == nullptr)
        return;

    std::weak_ptr<std::atomic<int>> readers;
    std::weak_ptr<std::atomic<bool>> retiring;
    uint64_t id = 0;
    {
        const juce::ScopedLock sl (generationLock);
        auto* g = buildingGeneration != nullptr ? buildingGeneration : currentGeneration.get();
        if (g == nullptr)
            return;
        readers = g->readerCount;
        retiring = g->retiring;
        id = g->id;
    }

    sorvel::applyGenerationIdToNode (node, id, readers, retiring);
}

//==============================================================================
GraphGenerationManager::AudioThreadReader::AudioThreadReader (GraphGenerationManager& m) noexcept
    : hazards (m.hazardPointers), held (m.hazardPointers.protect (m.liveGeneration))
{
}

GraphGenerationManager::AudioThreadReader::~AudioThreadReader()
{
    hazards.release (held);
}

GraphGeneration* GraphGenerationManager::AudioThreadReader::get() const noexcept
{
    if (held.pointer == nullptr || held.pointer->invalidated.load())
        return nullptr;
    return held.pointer;
}

int64_t GraphGenerationManager::getLiveGenerationId()
{
    AudioThreadReader reader (*this);
    auto* g = reader.get();
    return g != nullptr ? (int64_t) g->id : -1;
}

bool GraphGenerationManager::isOwnedUnlocked (const Generation* g) const
{
    if (g == nullptr)
        return false;
    if (currentGeneration.get() == g || pendingGeneration.get() == g)
        return true;
    return std::any_of (retiredGenerations.begin(), retiredGenerations.end(), [g] (auto& r) { return r.get() == g; });
}

GraphGeneration* GraphGenerationManager::findActiveGenerationUnlocked() const
{
    auto* live = liveGeneration.load();
    if (live == nullptr || live->invalidated.load() || ! isOwnedUnlocked (live))
        return nullptr;
    return live;
}

bool GraphGenerationManager::hasActiveGeneration()
{
    const juce::ScopedLock sl (generationLock);
    return findActiveGenerationUnlocked() != nullptr;
}

std::vector<std::pair<uint32_t, std::shared_ptr<SorvelNodes::SorvelProcessingCore>>> GraphGenerationManager::getActiveProcessingCores()
{
    std::vector<std::pair<uint32_t, std::shared_ptr<SorvelNodes::SorvelProcessingCore>>> result;
    const juce::ScopedLock sl (generationLock);
    if (auto* g = findActiveGenerationUnlocked())
        for (auto& [id, core] : g->processingCores)
            if (core != nullptr)
                result.emplace_back (id, core);
    return result;
}

std::shared_ptr<SorvelNodes::SorvelProcessingCore> GraphGenerationManager::findActiveProcessingCore (uint32_t nodeId)
{
    const juce::ScopedLock sl (generationLock);
    if (auto* g = findActiveGenerationUnlocked())
        if (auto it = g->processingCores.find (nodeId); it != g->processingCores.end())
            return it->second;
    return {};
}

std::pair<audioengine::graph::Node*, std::shared_ptr<audioengine::graph::Node>> GraphGenerationManager::getActiveTapFanoutNode()
{
    const juce::ScopedLock sl (generationLock);
    if (auto* g = findActiveGenerationUnlocked())
        return { g->tapFanoutNode, g->tapFanoutOwner };
    return {};
}

bool GraphGenerationManager::isNodeInActiveGeneration (const audioengine::graph::Node* node)
{
    if (node == nullptr)
        return false;
    const juce::ScopedLock sl (generationLock);
    if (auto* g = findActiveGenerationUnlocked())
        return std::find (g->engineNodes.begin(), g->engineNodes.end(), node) != g->engineNodes.end();
    return false;
}

bool GraphGenerationManager::isGraphNodeHeld (uint32_t nodeId)
{
    const juce::ScopedLock sl (generationLock);
    auto uses = [nodeId] (const GenerationPtr& g) { return g != nullptr && g->usesGraphNode (nodeId); };
    return uses (currentGeneration) || uses (pendingGeneration)
        || std::any_of (retiredGenerations.begin(), retiredGenerations.end(), uses)
        || std::any_of (retainedGenerations.begin(), retainedGenerations.end(), uses);
}

int GraphGenerationManager::getActiveReaderCount()
{
    const juce::ScopedLock sl (generationLock);
    int sum = 0;
    if (currentGeneration != nullptr)
        sum += currentGeneration->getReaderCount();
    if (pendingGeneration != nullptr && pendingGeneration != currentGeneration)
        sum += pendingGeneration->getReaderCount();
    for (auto& g : retiredGenerations)
        if (g != nullptr)
            sum += g->getReaderCount();
    return sum;
}

GraphGeneration* GraphGenerationManager::peekCurrentGeneration()
{
    const juce::ScopedLock sl (generationLock);
    return currentGeneration.get();
}

GraphGeneration* GraphGenerationManager::peekPendingGeneration()
{
    const juce::ScopedLock sl (generationLock);
    return pendingGeneration.get();
}

int GraphGenerationManager::getRetiredGenerationCount()
{
    const juce::ScopedLock sl (generationLock);
    return (int) retiredGenerations.size();
}

int GraphGenerationManager::getRetainedGenerationCount()
{
    const juce::ScopedLock sl (generationLock);
    return (int) retainedGenerations.size();
}

bool GraphGenerationManager::isSynchronousContext()
{
    if (sorvel::isOfflineRenderWorkerThread())
        return true;

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
        return true;

    if (sorvel::threading::HeadlessMessageThread::isRunning())
        return sorvel::threading::HeadlessMessageThread::isCurrentThreadMessageThread();

    return mm == nullptr;
}
