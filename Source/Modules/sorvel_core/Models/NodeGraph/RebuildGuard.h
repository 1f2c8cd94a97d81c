#pragma once

#include <sorvel_core/Models/NodeGraph/GraphClock.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IGraphRebuildHost.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>

/**
    The graph's shared rebuild-guard record together with the rebuild
    scheduling fields the graph keeps beside it. Owned by the graph.
    guardBusy changes only by compare-and-swap and exchange; holderName only
    under rebuildGuardLock.
*/
class RebuildGuardState
{
public:
    explicit RebuildGuardState (sorvel::IGraphRebuildHost* host, const sorvel::IGraphClock& clock = sorvel::SystemGraphClock::instance());
    ~RebuildGuardState();

    /** Frees the guard and clears the pending state for shutdown (the debounce
        timer is deleted). The rebuild generation counter keeps its value. */
    void reset();

    sorvel::IGraphRebuildHost* const host;
    const sorvel::IGraphClock* clock;

    bool deferredRebuildPending = false;          ///< read by the host's isDeferredRebuildPending
    int32_t deferredReasonBits = 0;
    bool deferredRebuildExternal = false;

    std::atomic<uint8_t> guardBusy { 0 };
    juce::CriticalSection rebuildGuardLock;       ///< guards holderName; also held around player updates, clearing and reset
    juce::String holderName;
    int32_t holderPriority = 0;
    std::atomic<int32_t> deferCount { 0 };
    std::atomic<int32_t> retryCount { 0 };
    int64_t lastRetryMs = 0;

    std::unique_ptr<juce::Timer> debounceTimer;   ///< the scheduled-rebuild debounce

    std::atomic<uint64_t> rebuildGeneration { 0 }; ///< bumped by the graph's destructor so a late debounce tick does nothing
    bool topologyRebuildPending = false;           ///< a rebuild was held back (batch, deferral) and runs when allowed
    bool pendingRebuild = false;
    int32_t pendingReasonBits = 0;
    int32_t pendingOrigin = 1;                     ///< a ChangeOrigin value

    JUCE_DECLARE_NON_COPYABLE (RebuildGuardState)
};

/**
    Scoped holder of a graph's single rebuild token. A rebuild path makes one
    with its operation name, works only when isAcquired(), and frees the token
    by destroying the guard. A guard that finds the token held never waits:
    it is refused, or marked deferred with a forced rebuild asked of the host
    a little later (higher priority: 10 ms; defer-if-busy: 50, 100, 200, 400 ms
    back-off, at most one request per 10 ms and none while a deferred rebuild
    is pending). Without a host, or while the host shuts down, the guard is
    inert. Any thread.
*/
class RebuildGuard
{
public:
    enum Priority : int32_t
    {
        Normal = 0,
        High = 1,
        Critical = 2
    };

    RebuildGuard (sorvel::IGraphRebuildHost* host, const juce::String& operationName, bool deferIfBusy, int32_t priority);
    ~RebuildGuard();

    /** True when this guard took the token. */
    bool isAcquired() const noexcept           { return acquired; }

    /** True when the caller must not run now; a retry was or will be asked for. */
    bool wasDeferred() const noexcept          { return deferred; }

    const juce::String& getOperationName() const noexcept { return operationName; }

    /** The current holder's operation name; "none" when no name is recorded,
        "no graph" for a guard without host or state. */
    juce::String describeHolder() const;

    /** The longest back-off a contended guard asks for. */
    static constexpr int maxBackoffMs = 500;

private:
    sorvel::IGraphRebuildHost* host = nullptr;
    RebuildGuardState* state = nullptr;
    juce::String operationName;
    bool deferIfBusy = false;
    int32_t priority = Normal;
    bool acquired = false;
    bool deferred = false;

    JUCE_DECLARE_NON_COPYABLE (RebuildGuard)
};
