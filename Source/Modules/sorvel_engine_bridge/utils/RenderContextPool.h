#pragma once

#include "RenderContext.h"

#include <sorvel_core/Models/NodeGraph/interfaces/IRenderGraphCloneSource.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace audioengine { class Engine; }
class PresetManager;
class SorvelCoreContext;

namespace sorvel
{

/**
    Keeps a set of offline render contexts (RenderContext) and lends them to
    render jobs through move-only leases. Contexts are slow to build and
    partly built on the message thread, so they are made once and reused; a
    batch owns one pool and leases one context per file job, the preview
    cache owns one whose contexts it fills from the live graph.

    A context is lent to one lease at a time, always: nothing marks a held
    context free behind its lease's back (forceReleaseAllContexts only wakes
    the waiters). Leases may outlive the pool; a lease released after
    shutdown touches only the shared LeaseControl and leaks its context
    rather than tear engine objects down on its own thread.

    Any thread may call every operation.
*/
class RenderContextPool
{
public:
    using RenderContext = sorvel::RenderContext;

    /** How long a context's destructor waits for the message-manager lock
        when it runs off the dispatch thread. */
    static constexpr int engineScopeLockMs = 5000;

    /** Shared by the pool and every lease, so that it outlives the pool. */
    struct LeaseControl
    {
        std::mutex mutex;   ///< guards the pool's list, the contexts' flags and file strings, and the fields below
        std::condition_variable available;
        bool poolAlive = true;
        std::atomic<uint64_t> outstandingLeases { 0 };
        RenderContextPool* pool = nullptr;
    };

    /** The hold of one job on one context; empty when it holds none. */
    class ContextLease
    {
    public:
        ContextLease() = default;
        ContextLease (std::shared_ptr<LeaseControl>, std::shared_ptr<RenderContext>);
        ~ContextLease();

        ContextLease (ContextLease&&) noexcept;
        /** Releases the held context first. */
        ContextLease& operator= (ContextLease&&) noexcept;

        ContextLease (const ContextLease&) = delete;
        ContextLease& operator= (const ContextLease&) = delete;

        /** Gives the context back (or, after shutdown, leaks it); the lease is empty afterwards. */
        void release();

        /** Records the job's files on the context, only while the pool lives. */
        void setActiveFiles (const juce::String& inputPath, const juce::String& outputPath);

        RenderContext* get() const noexcept                   { return context.get(); }
        RenderContext* operator->() const noexcept            { return context.get(); }
        const std::shared_ptr<RenderContext>& getShared() const noexcept { return context; }
        bool isValid() const noexcept                         { return context != nullptr; }
        explicit operator bool() const noexcept               { return isValid(); }

    private:
        std::shared_ptr<LeaseControl> control;
        std::shared_ptr<RenderContext> context;
    };

    struct PoolStats
    {
        uint64_t totalContexts = 0;
        uint64_t availableContexts = 0;
        uint64_t inUseContexts = 0;
        uint64_t waitingAcquirers = 0;
        uint64_t outstandingLeases = 0;
        bool shuttingDown = false;
    };

    /** The pool of the batch processor and most callers. */
    RenderContextPool (audioengine::Engine&, PresetManager*, size_t initialContexts, size_t maxContexts,
                       SorvelCoreContext* coreContext = nullptr);

    /** Without a preset manager; with cacheOwnedContexts the contexts make no
        Edit of their own (the owning cache brings one). */
    RenderContextPool (audioengine::Engine&, size_t initialContexts, size_t maxContexts, bool cacheOwnedContexts,
                       SorvelCoreContext* coreContext = nullptr);

    /** shutdown (15000 ms). */
    ~RenderContextPool();

    /** Leases a free context, creating one while the bound allows. Empty when
        the pool is shutting down, the wait passed, or creation failed. A
        timeout of 0 or less waits until a context is free or the pool shuts down. */
    ContextLease acquire (int timeoutMs);

    /** True when a running job reads or writes either path (exact comparison). */
    bool hasFileConflict (const juce::String& inputPath, const juce::String& outputPath);

    PoolStats getStats();

    /** Wakes every waiter so it looks again. Contexts still held by a lease
        stay held until that lease releases them: two jobs never share one
        Edit, session and graph. Returns the number of contexts still held. */
    size_t forceReleaseAllContexts();

    /** All contexts number their outputs from one sequence starting at startValue. */
    void enableSharedCounter (int startValue);
    void disableSharedCounter();
    void resetSharedCounter (int value);

    /** Stops the pool: waiters get empty leases, held leases are waited for
        up to timeoutMs, and every context is destroyed on the dispatch
        thread. True when every context was free in time and destroyed
        there. May be called more than once. */
    bool shutdown (int timeoutMs);

    /** Fills a leased context from preset data (object or JSON text; the
        graph may sit under "graph" or "presetState"/"graph"), applies the
        preset's macro defaults, selects outputNodeId when it is not 0 and
        prepares the graph for offline rendering. When that preparation
        fails, failureReason (may be null) receives why, naming the node that
        refused, so the batch's error can say it. */
    bool initializeContext (const std::shared_ptr<RenderContext>&, const juce::var& presetData, unsigned outputNodeId,
                            juce::String* failureReason = nullptr);

    /** Fills a leased context from a snapshot of the live graph. shouldCancel
        (may be empty) is asked before and after each long step. */
    bool initializeFromLiveGraph (const std::shared_ptr<RenderContext>&, IRenderGraphCloneSource& source,
                                  unsigned outputNodeId, const std::function<bool()>& shouldCancel);

    /** Fills a leased context with a fresh graph built from the payload. */
    bool initializeFromPayload (const std::shared_ptr<RenderContext>&, const RenderClonePayload& payload,
                                unsigned outputNodeId, const std::function<bool()>& shouldCancel);

    /** The graph section of preset data: "graph", else "presetState"/"graph",
        else "presetState", else the whole document; invalid when there is none. */
    static juce::ValueTree extractGraphStateFromPreset (const juce::var& presetData);

    /** Whether the caller may destroy engine objects itself: the message
        thread, else the running headless message thread, else any thread
        when no message manager exists. */
    static bool isOnDispatchThread();

    /** Destroys one context on the dispatch thread (at once when the caller
        is that thread), leaving the caller's reference empty; false when the
        dispatch thread did not take it within timeoutMs (it is then leaked). */
    static bool destroyContextForTesting (std::shared_ptr<RenderContext>& context, int timeoutMs);

    /** A callable run on the dispatch thread just before the pool drops its
        reference to a context. Process-wide. */
    static void setDispatchDestroyHookForTesting (std::function<void()> hook);
    static void clearDispatchDestroyHookForTesting();

    /** Render-clone initialisations in progress in this process (for the hang watchdog). */
    static int getRenderCloneOperationsInFlight() noexcept;

private:
    std::shared_ptr<RenderContext> createNewContext();
    bool mayCreateMoreLocked() const;
    bool destroyContext (std::shared_ptr<RenderContext>& context, int timeoutMs);
    void createInitialContexts (size_t count);

    audioengine::Engine& engine;
    PresetManager* presetManager = nullptr;
    SorvelCoreContext* coreContext = nullptr;
    const uint64_t maxContexts;
    const bool cacheOwnedContexts;
    std::atomic<int> sharedCounter { 1 };
    std::atomic<bool> sharedCounterEnabled { false };
    std::shared_ptr<LeaseControl> leaseControl;
    std::atomic<bool> shuttingDown { false };
    std::atomic<uint64_t> waitingAcquirers { 0 };
    std::vector<std::shared_ptr<RenderContext>> m_contexts;

    JUCE_DECLARE_NON_COPYABLE (RenderContextPool)
};

} // namespace sorvel
