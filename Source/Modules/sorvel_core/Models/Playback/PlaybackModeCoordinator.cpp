#include "PlaybackModeCoordinator.h"
#include "SafeNodePlayer.h"

#include <thread>

PlaybackModeCoordinator::PlaybackModeCoordinator (BuilderFactory b, PlayerFactory p)
    : builderFactory (std::move (b)), playerFactory (std::move (p))
{
    lastTransitionStart = now();
}

PlaybackModeCoordinator::~PlaybackModeCoordinator()
{
    const juce::ScopedLock tl (transitionLock);

    if (mode.load() == Unified)
    {
        mode.store (Transitioning);
        std::shared_ptr<SafeNodePlayer> oldPlayer;
        std::shared_ptr<sorvel::IUnifiedGraphBuilder> oldBuilder;
        {
            const juce::ScopedLock pl (pairLock);
            oldPlayer = std::move (player);
            oldBuilder = std::move (builder);
        }
        if (oldPlayer != nullptr || oldBuilder != nullptr)
            retire (std::move (oldPlayer), std::move (oldBuilder));
    }

    {
        const juce::ScopedLock rl (retiredLock);
        retiredPairs.clear();
    }
    mode.store (Unified);
}

std::chrono::steady_clock::time_point PlaybackModeCoordinator::now() const
{
    return clock ? clock() : std::chrono::steady_clock::now();
}

void PlaybackModeCoordinator::setClock (Clock newClock)
{
    clock = std::move (newClock);
}

int32_t PlaybackModeCoordinator::forceUnifiedMode() noexcept
{
    mode.store (Unified);
    return Unified;
}

void PlaybackModeCoordinator::retire (std::shared_ptr<SafeNodePlayer> oldPlayer, std::shared_ptr<sorvel::IUnifiedGraphBuilder> oldBuilder)
{
    RetiredPair pair;
    pair.player = std::move (oldPlayer);
    pair.builder = std::move (oldBuilder);
    pair.retiredAtNs = std::chrono::duration_cast<std::chrono::nanoseconds> (now().time_since_epoch()).count();
    pair.active = true;

    const juce::ScopedLock rl (retiredLock);
    retiredPairs.push_back (std::move (pair));
}

int PlaybackModeCoordinator::cleanupRetiredPairs()
{
    std::vector<RetiredPair> dropped;
    int expired = 0;
    {
        const juce::ScopedLock rl (retiredLock);
        const auto nowNs = std::chrono::duration_cast<std::chrono::nanoseconds> (now().time_since_epoch()).count();

        for (size_t i = 0; i < retiredPairs.size();)
        {
            auto& p = retiredPairs[i];
            const bool old = nowNs - p.retiredAtNs > retiredPairGraceNs;

            if (! p.active || old)
            {
                if (p.active)
                    ++expired;
                dropped.push_back (std::move (p));
                retiredPairs.erase (retiredPairs.begin() + (std::ptrdiff_t) i);
                continue;
            }

            ++i;
        }
    }

    return expired; // dropped objects are released here, outside the lock
}

bool PlaybackModeCoordinator::requestMode (int32_t target)
{
    if (mode.load() == target)
        return true;
    if (mode.load() == Transitioning || target != Unified)
        return false;
    return transitionToUnified (target);
}

bool PlaybackModeCoordinator::transitionToUnified (int32_t target)
{
    const juce::ScopedLock tl (transitionLock);
    const auto start = now();

    if (mode.load() == target)
        return true;

    if (mode.load() == Transitioning)
    {
        failedTransitions.fetch_add (1);
        return false;
    }

    const auto previous = mode.load();
    lastFromMode.store (previous);
    lastToMode.store (target);
    lastTransitionStart = start;
    mode.store (Transitioning);

    try
    {
        std::shared_ptr<sorvel::IUnifiedGraphBuilder> newBuilder;
        try { newBuilder = builderFactory ? builderFactory() : nullptr; }
        catch (const std::exception&) { newBuilder = nullptr; }

        std::shared_ptr<SafeNodePlayer> newPlayer;
        if (newBuilder != nullptr)
        {
            try { newPlayer = playerFactory ? playerFactory() : std::make_shared<SafeNodePlayer>(); }
            catch (const std::exception&) { newPlayer = nullptr; }
        }

        if (newBuilder == nullptr || newPlayer == nullptr)
        {
            mode.store (previous);
            failedTransitions.fetch_add (1);
            return false;
        }

        std::shared_ptr<SafeNodePlayer> oldPlayer;
        std::shared_ptr<sorvel::IUnifiedGraphBuilder> oldBuilder;
        {
            const juce::ScopedLock pl (pairLock);
            oldPlayer = std::exchange (player, std::move (newPlayer));
            oldBuilder = std::exchange (builder, std::move (newBuilder));
        }

        if (oldPlayer != nullptr || oldBuilder != nullptr)
            retire (std::move (oldPlayer), std::move (oldBuilder));

        mode.store (target);
        successfulTransitions.fetch_add (1);
        lastTransitionMs.store (std::chrono::duration_cast<std::chrono::milliseconds> (now() - start).count());
        return true;
    }
    catch (const std::exception&)
    {
        mode.store (previous);
        failedTransitions.fetch_add (1);
        return false;
    }
}

std::shared_ptr<SafeNodePlayer> PlaybackModeCoordinator::getPlayer() const
{
    const juce::ScopedLock pl (pairLock);
    return player;
}

std::shared_ptr<sorvel::IUnifiedGraphBuilder> PlaybackModeCoordinator::getBuilder() const
{
    const juce::ScopedLock pl (pairLock);
    return builder;
}

bool PlaybackModeCoordinator::setPlayer (std::shared_ptr<SafeNodePlayer> newPlayer)
{
    if (mode.load() == Transitioning)
        return false;

    std::shared_ptr<SafeNodePlayer> old;
    {
        const juce::ScopedLock tl (transitionLock);
        const juce::ScopedLock pl (pairLock);
        old = std::exchange (player, std::move (newPlayer));
    }

    if (old != nullptr)
        retire (std::move (old), nullptr);
    return true;
}

bool PlaybackModeCoordinator::setBuilder (std::shared_ptr<sorvel::IUnifiedGraphBuilder> newBuilder)
{
    if (mode.load() == Transitioning)
        return false;

    std::shared_ptr<sorvel::IUnifiedGraphBuilder> old;
    {
        const juce::ScopedLock tl (transitionLock);
        const juce::ScopedLock pl (pairLock);
        old = std::exchange (builder, std::move (newBuilder));
    }

    if (old != nullptr)
        retire (nullptr, std::move (old));
    return true;
}

bool PlaybackModeCoordinator::waitForTransition (int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (mode.load() == Transitioning)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

PlaybackModeCoordinator::PlaybackModeStats PlaybackModeCoordinator::getStats() const
{
    PlaybackModeStats s;
    s.successfulTransitions = successfulTransitions.load();
    s.failedTransitions = failedTransitions.load();
    {
        const juce::ScopedLock rl (retiredLock);
        s.retiredPairs = (int) retiredPairs.size();
    }
    s.lastTransitionMs = lastTransitionMs.load();
    s.lastFromMode = lastFromMode.load();
    s.lastToMode = lastToMode.load();
    return s;
}

void PlaybackModeCoordinator::resetStats()
{
    successfulTransitions.store (0);
    failedTransitions.store (0);
    lastTransitionMs.store (0);
}
