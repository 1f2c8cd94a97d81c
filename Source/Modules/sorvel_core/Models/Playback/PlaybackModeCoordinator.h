#pragma once

#include <sorvel_core/interfaces/IUnifiedGraphBuilder.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class SafeNodePlayer;

/**
    Keeps the pair through which a node graph plays in unified mode (a
    SafeNodePlayer and the unified graph builder), records the playback mode
    and keeps replaced pairs alive for 2 s so that a thread still using an
    old player or builder never meets a destroyed object.

    Lock order: transitionLock, then pairLock; retiredLock alone. Readers of
    the pair take only pairLock and get shared pointers of their own.
*/
class PlaybackModeCoordinator
{
public:
    enum Mode : int32_t { Unified = 0, Transitioning = 1 };

    using BuilderFactory = std::function<std::shared_ptr<sorvel::IUnifiedGraphBuilder>()>;
    using PlayerFactory = std::function<std::shared_ptr<SafeNodePlayer>()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /** Retired pairs older than this are dropped by cleanupRetiredPairs. */
    static constexpr int64_t retiredPairGraceNs = 1999999999;

    struct PlaybackModeStats
    {
        int32_t successfulTransitions = 0;
        int32_t failedTransitions = 0;
        int retiredPairs = 0;
        int64_t lastTransitionMs = 0;
        int32_t lastFromMode = 0;
        int32_t lastToMode = 0;
    };

    /** An empty player factory makes plain SafeNodePlayers. */
    PlaybackModeCoordinator (BuilderFactory builderFactory, PlayerFactory playerFactory);
    ~PlaybackModeCoordinator();

    /** Sets Unified without any other action and returns its value (0). */
    int32_t forceUnifiedMode() noexcept;

    /** Drops retired pairs older than 2 s (and inactive ones); the number of expired active pairs dropped. */
    int cleanupRetiredPairs();

    /** True when the mode is (or became) the target; only Unified is a valid target. */
    bool requestMode (int32_t target);

    Mode getMode() const noexcept { return (Mode) mode.load(); }

    std::shared_ptr<SafeNodePlayer> getPlayer() const;
    std::shared_ptr<sorvel::IUnifiedGraphBuilder> getBuilder() const;

    /** Replaces the current object (the old one is retired); false while transitioning. */
    bool setPlayer (std::shared_ptr<SafeNodePlayer> newPlayer);
    bool setBuilder (std::shared_ptr<sorvel::IUnifiedGraphBuilder> newBuilder);

    /** Waits in 10 ms steps while a transition runs; false when the time-out came first. */
    bool waitForTransition (int timeoutMs) const;

    PlaybackModeStats getStats() const;
    void resetStats();

    /** Replaces the steady clock of the grace period (tests). */
    void setClock (Clock newClock);

private:
    struct RetiredPair
    {
        std::shared_ptr<SafeNodePlayer> player;
        std::shared_ptr<void> unused;
        std::shared_ptr<sorvel::IUnifiedGraphBuilder> builder;
        int64_t retiredAtNs = 0;
        bool active = false;
    };

    std::chrono::steady_clock::time_point now() const;
    void retire (std::shared_ptr<SafeNodePlayer> player, std::shared_ptr<sorvel::IUnifiedGraphBuilder> builder);
    bool transitionToUnified (int32_t target);

    BuilderFactory builderFactory;
    PlayerFactory playerFactory;
    std::atomic<int32_t> mode { Unified };
    juce::CriticalSection pairLock;
    std::shared_ptr<SafeNodePlayer> player;
    std::shared_ptr<sorvel::IUnifiedGraphBuilder> builder;
    juce::CriticalSection transitionLock;
    juce::CriticalSection retiredLock;
    std::vector<RetiredPair> retiredPairs;
    std::atomic<int32_t> successfulTransitions { 0 }, failedTransitions { 0 };
    std::atomic<int32_t> lastFromMode { 0 }, lastToMode { 0 };
    std::chrono::steady_clock::time_point lastTransitionStart;
    std::atomic<int64_t> lastTransitionMs { 0 };
    Clock clock;

    JUCE_DECLARE_NON_COPYABLE (PlaybackModeCoordinator)
};
