#pragma once

#include <sorvel_core/Models/NodeGraph/GraphGeneration.h>
#include <sorvel_core/utils/HazardPointerManager.h>
#include <sorvel_core/utils/WeakRefDispatchHelper.h>

#include <juce_events/juce_events.h>

#include <array>
#include <condition_variable>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace SorvelNodes { class SorvelGraphNode; }

/**
    Owns the engine playback graphs that one SorvelNodeGraph builds. Every
    publish gives a generation the next id (from 1); the newest one goes live
    for the audio thread through one atomic pointer (liveGeneration) that
    readers protect with a hazard slot; a replaced generation stays alive
    until its nodes have no reader and no hazard slot holds it, and is then
    destroyed on the message thread (or the headless message thread, or the
    caller of drainRetiredGenerations in a run without either), never on the
    audio thread.

    A generation that is live is never retired, detached or marked retiring
    by a publish: it is retired once a swap has taken it out of the live
    slot. A generation whose readers outlast every wait is kept (never freed),
    counted and logged once.

    Locks: generationLock (recursive) guards the lists, the building pointer,
    the transfer record and the deferred node clean-ups; swapLock orders a
    publisher against a swap. The audio thread takes neither.
*/
class GraphGenerationManager
{
public:
    using Generation = GraphGeneration;
    using GenerationPtr = std::shared_ptr<Generation>;
    using HazardPointers = sorvel::HazardPointerManager<Generation>;

    static constexpr int keepRecentRetired = 10;
    static constexpr int processingIntervalMs = 100;
    static constexpr int backgroundPassIntervalMs = 50;
    static constexpr int ownershipTransferBudgetMs = 500;

    GraphGenerationManager();
    ~GraphGenerationManager();

    //==============================================================================
    // Publishing and swapping (message thread or any thread that builds graphs).
    /** The new id, or -1 for an empty generation or a transfer that could not complete. */
    int64_t publishGeneration (GenerationPtr generation);
    int64_t publishGenerationWithHook (GenerationPtr generation, const std::function<void (Generation&)>& hook);
    int64_t publishGenerationFromGraph (GenerationPtr generation);

    /** True when a staged generation became live. Any thread, the audio thread included. */
    bool swapInStagedGeneration (bool keepPrevious);
    bool swapGeneration();
    bool swapGenerationKeepingPrevious();

    void commitSwappedGeneration (Generation* swappedIn, Generation* swappedOut, bool keepPrevious);
    void commitSwappedGenerationById (uint64_t newId, uint64_t oldId);

    /** Moves the retained generations to the retired list, detaching their nodes. */
    void releaseRetainedGenerations();

    /** Marks a generation as the one being built for the scope's lifetime. */
    class ScopedBuildingGeneration
    {
    public:
        ScopedBuildingGeneration (GraphGenerationManager& manager, Generation* generation);
        ~ScopedBuildingGeneration();

    private:
        GraphGenerationManager& manager;
        Generation* previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedBuildingGeneration)
    };

    /** Stamps a node under construction with the reader state of the building
        (else the current) generation. Null node or no generation: nothing. */
    void attachReaderState (audioengine::graph::Node* node);

    //==============================================================================
    // Queries.
    /** True between a publish and the swap that takes it in. One atomic load. */
    bool hasCurrentGeneration() const noexcept { return stagedGeneration.load() != nullptr; }

    /** The live generation's id, or -1. Takes and releases a hazard slot. */
    int64_t getLiveGenerationId();

    bool hasActiveGeneration();
    std::vector<std::pair<uint32_t, std::shared_ptr<SorvelNodes::SorvelProcessingCore>>> getActiveProcessingCores();
    std::shared_ptr<SorvelNodes::SorvelProcessingCore> findActiveProcessingCore (uint32_t nodeId);
    std::pair<audioengine::graph::Node*, std::shared_ptr<audioengine::graph::Node>> getActiveTapFanoutNode();
    bool isNodeInActiveGeneration (const audioengine::graph::Node* node);

    /** True when a generation owned here (current, pending, retired or retained) uses the graph node. */
    bool isGraphNodeHeld (uint32_t nodeId);

    int getActiveReaderCount();
    Generation* peekCurrentGeneration();
    Generation* peekPendingGeneration();

    /** Sizes of the lists (tests and diagnostics). */
    int getRetiredGenerationCount();
    int getRetainedGenerationCount();

    uint64_t getPublishCount() const noexcept { return publishCount.load(); }
    uint64_t getSwapCount() const noexcept    { return swapCount.load(); }

    /** Generations kept because readers outlasted every wait (process-wide). */
    static int getAbandonedGenerationCount() noexcept;

    /** Called with each graph node id whose last using generation was destroyed. */
    void setNodeHolderReleaser (std::function<void (uint32_t)> releaser);

    //==============================================================================
    /** A hazard-slot hold on the live generation for one scope (the audio
        thread's entry). get() is null when there is none or it is invalidated. */
    class AudioThreadReader
    {
    public:
        explicit AudioThreadReader (GraphGenerationManager& manager) noexcept;
        ~AudioThreadReader();

        Generation* get() const noexcept;
        int getSlot() const noexcept { return held.slot; }

    private:
        HazardPointers& hazards;
        HazardPointers::ProtectedPointer held;
        JUCE_DECLARE_NON_COPYABLE (AudioThreadReader)
    };

    //==============================================================================
    // Retirement (Algorithms of the retirement code).
    void enqueueReclaimedGeneration (Generation* generation);
    void requestRetirementProcessingStart();
    void ensureRetirementProcessingStarted();
    void scheduleRetirementProcessing();
    void startBackgroundRetirementProcessing();
    void processRetirementQueueOnMessageThread();
    void processRetirement (uint64_t id);
    void processOverflowRetirement (uint64_t id);
    void processDeferredUnifiedNodeCleanup();
    void queueDeferredUnifiedNodeCleanup (uint64_t id, std::vector<juce::WeakReference<SorvelNodes::SorvelGraphNode>> nodes);
    void collectReclaimableGenerations (std::vector<GenerationPtr>& out, bool keepRecent);
    void applyPendingOwnershipTransfer();
    bool drainPendingOwnershipTransfer (int budgetMs);

    /** Processes and destroys retired generations within the budget; true when
        nothing is left to retire. Never on the audio thread. */
    bool drainRetiredGenerations (int budgetMs);

    /** True where retirement may be processed (see the retirement code). */
    static bool canProcessRetirementHere();

    /** True on an offline render worker, the message thread, the running
        headless message thread, or (with no headless thread) without a message manager. */
    static bool isSynchronousContext();

    //==============================================================================
    /** Detaches, drains and releases every generation (the destructor's step). */
    void performShutdownCleanup();

    /** performShutdownCleanup, then the next publish gets id 1 again. */
    void resetAllGenerations();

    HazardPointers& getHazardPointers() noexcept { return hazardPointers; }

private:
    class ProcessingTimer;

    bool isOwnedUnlocked (const Generation* g) const;
    Generation* findActiveGenerationUnlocked() const;
    GenerationPtr* findOwnedById (uint64_t id);
    bool isReclaimableNow (const Generation& g) const;
    void moveToRetiredDetaching (GenerationPtr& slot);
    void releaseGenerations (std::vector<GenerationPtr>& list);
    static void abandonGeneration (GenerationPtr generation);
    void backgroundRetirementThreadMain();
    bool isGuiRun() const;

    juce::WeakReference<GraphGenerationManager>::Master masterReference;
    friend class juce::WeakReference<GraphGenerationManager>;

    GenerationPtr currentGeneration;
    GenerationPtr pendingGeneration;
    std::vector<GenerationPtr> retiredGenerations;
    std::vector<GenerationPtr> retainedGenerations;
    Generation* buildingGeneration = nullptr;
    std::atomic<uint64_t> nextGenerationId { 0 };
    HazardPointers hazardPointers;
    std::shared_ptr<sorvel::threading::WeakRefDispatchHelper::QuiesceState> quiesceState;
    std::atomic<bool> shuttingDown { false };
    std::unique_ptr<ProcessingTimer> processingTimer;
    std::unique_ptr<std::thread> retirementThread;
    std::mutex retirementThreadMutex;
    std::atomic<bool> retirementProcessingStarted { false }, retirementProcessingPending { false },
                      backgroundProcessingActive { false }, stopBackgroundProcessing { false };
    std::array<std::atomic<uint64_t>, 8> reclaimedIdRing {};
    std::atomic<int> ringHead { 0 }, ringTail { 0 };
    std::atomic<bool> reclaimedIdsPending { false };
    std::atomic<uint64_t> overflowRetirementId { 0 };
    std::atomic<bool> overflowRetirementPending { false };
    std::array<std::atomic<Generation*>, 4> fallbackRetireSlots {};
    std::vector<std::pair<uint64_t, std::vector<juce::WeakReference<SorvelNodes::SorvelGraphNode>>>> deferredUnifiedNodeCleanups;
    std::atomic<bool> deferredUnifiedNodeCleanupPending { false };
    std::atomic<Generation*> liveGeneration { nullptr };
    std::atomic<Generation*> stagedGeneration { nullptr };
    std::atomic<int32_t> swapLock { 0 };
    uint64_t pendingTransferNewId = 0, pendingTransferOldId = 0;
    std::atomic<bool> pendingOwnershipTransfer { false };
    std::atomic<uint64_t> publishCount { 0 }, swapCount { 0 };
    juce::CriticalSection generationLock;
    std::function<void (uint32_t)> nodeHolderReleaser;
    std::mutex backgroundWakeMutex;
    std::condition_variable backgroundWake;

    JUCE_DECLARE_NON_COPYABLE (GraphGenerationManager)
};

/** The 100 ms retirement tick on the message thread; reaches the manager through a weak reference. */
class GraphGenerationManager::ProcessingTimer final : public juce::Timer
{
public:
    explicit ProcessingTimer (GraphGenerationManager& m) : manager (&m) {}

    void timerCallback() override
    {
        if (auto* m = manager.get())
            m->processRetirementQueueOnMessageThread();
    }

private:
    juce::WeakReference<GraphGenerationManager> manager;
};
