#include "SafeNodePlayer.h"

#include <sorvel_core/utils/AudioThreadDetection.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <cmath>

namespace
{
    std::atomic<uint64_t> instanceCounter { 0 };

    bool computeHeadlessMode()
    {
        using sorvel::isEnvFlagEnabled;
        if (isEnvFlagEnabled ("SORVEL_ENABLE_UI_TESTS") || isEnvFlagEnabled ("SORVEL_GUI_ONLY"))
            return isEnvFlagEnabled ("SORVEL_HEADLESS_REQUESTED");

        return isEnvFlagEnabled ("SORVEL_RUN_UNITTESTS") || isEnvFlagEnabled ("SORVEL_FORCE_HEADLESS_TESTS")
            || isEnvFlagEnabled ("SORVEL_HEADLESS") || isEnvFlagEnabled ("SORVEL_HEADLESS_REQUESTED");
    }

    bool isMessageThreadNow()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }
}

/** The 5 s clean-up tick; reaches the player through a weak reference. */
class SafeNodePlayer::CallbackTimer final : public juce::Timer
{
public:
    explicit CallbackTimer (SafeNodePlayer& p) : player (&p) {}

    void timerCallback() override
    {
        if (auto* p = player.get())
            p->onCallbackTimer();
    }

private:
    juce::WeakReference<SafeNodePlayer> player;
};

/** One setNodeThreadSafe request, shared with the message-thread task. */
struct SafeNodePlayer::ThreadSafeOpState
{
    juce::WaitableEvent done;
    std::atomic<bool> timedOut { false };
    std::atomic<bool> success { false };
    juce::String error;
    std::unique_ptr<audioengine::graph::Node> pendingRoot;
    std::mutex rootMutex;
};

/** One prepareToPlayThreadSafe request. */
struct SafeNodePlayer::PrepareOpState
{
    juce::WaitableEvent done;
    std::atomic<bool> timedOut { false };
    std::atomic<bool> success { false };
};

//==============================================================================
SafeNodePlayer::SafeNodePlayer()
    : headlessMode (computeHeadlessMode()),
      instanceId (instanceCounter.fetch_add (1) + 1)
{
    masterReference.getSharedPointer (this);
    callbackTimer = std::make_unique<CallbackTimer> (*this);
}

SafeNodePlayer::~SafeNodePlayer()
{
    // 1. The timer is a message-thread object.
    if (callbackTimer != nullptr)
    {
        auto* timer = callbackTimer.get();
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || isMessageThreadNow() || ! timer->isTimerRunning())
            timer->stopTimer();
        else if (! sorvel::MessageThreadInvoker::invokeBlocking ([timer] { timer->stopTimer(); return true; }, 1000,
                                                                 "SafeNodePlayer::~SafeNodePlayer timer stop"))
            timer->stopTimer();
    }

    // 2.-3. The owner guarantees that no processing call runs any more.
    currentGraph.store (nullptr);
    hazardPointers.forceCleanupAll();
    ownedGraph.reset();
    {
        const juce::ScopedLock sl (retainedLock);
        retainedGraphs.clear();
    }
    callbackTimer.reset();
    masterReference.clear();
}

//==============================================================================
bool SafeNodePlayer::isValidSampleRate (double rate) noexcept
{
    return std::isfinite (rate) && rate >= 22050.0 && rate <= 192000.0;
}

bool SafeNodePlayer::isValidBlockSize (int size) noexcept
{
    return size >= 32 && size <= 8192;
}

double SafeNodePlayer::sanitiseSampleRate (double rate) noexcept
{
    if (! std::isfinite (rate))
        return 22050.0;
    return juce::jlimit (22050.0, 192000.0, rate);
}

int SafeNodePlayer::sanitiseBlockSize (int size) noexcept
{
    if (size < 1)
        size = 512;
    return juce::jlimit (32, 8192, size);
}

bool SafeNodePlayer::mayRunDirectly()
{
    return juce::MessageManager::getInstanceWithoutCreating() == nullptr || isMessageThreadNow()
        || sorvel::isOfflineRenderWorkerThread();
}

//==============================================================================
void SafeNodePlayer::setNode (std::unique_ptr<audioengine::graph::Node> root, double rate, int size)
{
    sampleRate = sanitiseSampleRate (rate);
    blockSize = sanitiseBlockSize (size);

    try
    {
        if (root != nullptr)
        {
            auto holder = std::make_unique<GraphHolder>();
            holder->graph = audioengine::graph::node_player_utils::prepareToPlay (std::move (root), nullptr, sampleRate, blockSize);

            if (holder->graph == nullptr)
                throw std::runtime_error ("the graph could not be prepared");

            // Publish the new graph before the old one is handed over: a scan
            // may delete the old one as soon as it is retired and unprotected.
            auto old = std::move (ownedGraph);
            ownedGraph = std::move (holder);
            currentGraph.store (ownedGraph.get(), std::memory_order_release);
            nodeInstalled.store (true);
            preparedSampleRate.store (sampleRate);

            disposeReplaced (std::move (old));
            return;
        }

        if (nodeInstalled.load())
        {
            currentGraph.store (nullptr, std::memory_order_release);
            nodeInstalled.store (false);
            disposeReplaced (std::move (ownedGraph));
        }
    }
    catch (const std::exception& e)
    {
        nodeInstalled.store (false);
        sorvel::logLine (sorvel::LogLevelError, "SafeNodePlayer", juce::String ("setNode failed: ") + e.what());
    }
    catch (...)
    {
        nodeInstalled.store (false);
        sorvel::logLine (sorvel::LogLevelError, "SafeNodePlayer", "setNode failed: unknown exception");
    }
}

void SafeNodePlayer::disposeReplaced (std::unique_ptr<GraphHolder> old)
{
    if (old == nullptr)
        return;

    auto* raw = old.get();
    if (hazardPointers.retire (raw, 0))
    {
        old.release(); // the hazard manager owns it now
        return;
    }

    park (std::move (old));
}

void SafeNodePlayer::park (std::unique_ptr<GraphHolder> old)
{
    {
        const juce::ScopedLock sl (retainedLock);
        retainedGraphs.push_back (std::move (old));
    }

    startTimerIfAllowed();
}

void SafeNodePlayer::startTimerIfAllowed()
{
    if (headlessMode || callbackTimer == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    if (! callbackTimer->isTimerRunning())
        callbackTimer->startTimer (GRACE_PERIOD_MS);
}

bool SafeNodePlayer::isCallbackTimerRunning() const
{
    return callbackTimer != nullptr && callbackTimer->isTimerRunning();
}

void SafeNodePlayer::clearNode()
{
    currentGraph.store (nullptr, std::memory_order_release);

    if (ownedGraph != nullptr)
        park (std::move (ownedGraph));

    nodeInstalled.store (false);
}

bool SafeNodePlayer::setNodeThreadSafe (std::unique_ptr<audioengine::graph::Node> root, double rate, int size, int timeoutMs)
{
    if (! isValidSampleRate (rate) || ! isValidBlockSize (size))
        return false; // root is deleted here

    if (mayRunDirectly())
    {
        setNode (std::move (root), rate, size);
        return true;
    }

    auto state = std::make_shared<ThreadSafeOpState>();
    state->pendingRoot = std::move (root);
    auto started = std::make_shared<std::atomic<bool>> (false);
    juce::WeakReference<SafeNodePlayer> weak (this);

    sorvel::MessageThreadInvoker::invokeAsync ([weak, state, started, rate, size]
    {
        started->store (true);
        auto* player = weak.get();
        if (player == nullptr)
            return;

        std::unique_ptr<audioengine::graph::Node> taken;
        {
            const std::lock_guard<std::mutex> lg (state->rootMutex);
            taken = std::move (state->pendingRoot);
            if (state->timedOut.load())
                return; // the late node is deleted with taken
        }

        try
        {
            player->setNode (std::move (taken), rate, size);
            state->success.store (true);
        }
        catch (const std::exception& e) { state->error = e.what(); }
        catch (...)                     { state->error = "Unknown exception"; }

        state->done.signal();
    });

    const int slices = timeoutMs > 0 ? (timeoutMs + 99) / 100 : 0;
    for (int i = 0; i < slices; ++i)
        if (state->done.wait (100))
            return state->success.load();

    std::unique_ptr<audioengine::graph::Node> leftover;
    {
        const std::lock_guard<std::mutex> lg (state->rootMutex);
        state->timedOut.store (true);
        leftover = std::move (state->pendingRoot);
    }

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        return false;

    if (leftover != nullptr)
        setNode (std::move (leftover), rate, size);
    return true;
}

void SafeNodePlayer::prepareToPlay (double rate, int size)
{
    sampleRate = sanitiseSampleRate (rate);
    blockSize = sanitiseBlockSize (size);
    preparedSampleRate.store (sampleRate);
}

bool SafeNodePlayer::prepareToPlayThreadSafe (double rate, int size, int timeoutMs)
{
    if (! isValidSampleRate (rate) || ! isValidBlockSize (size))
        return false;

    if (mayRunDirectly())
    {
        prepareToPlay (rate, size);
        return true;
    }

    auto state = std::make_shared<PrepareOpState>();
    auto started = std::make_shared<std::atomic<bool>> (false);
    juce::WeakReference<SafeNodePlayer> weak (this);

    sorvel::MessageThreadInvoker::invokeAsync ([weak, state, started, rate, size]
    {
        started->store (true);
        if (auto* player = weak.get(); player != nullptr && ! state->timedOut.load())
        {
            player->prepareToPlay (rate, size);
            state->success.store (true);
            state->done.signal();
        }
    });

    const int slices = timeoutMs > 0 ? (timeoutMs + 99) / 100 : 0;
    for (int i = 0; i < slices; ++i)
        if (state->done.wait (100))
            return state->success.load();

    state->timedOut.store (true);

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && started->load())
        return false;

    prepareToPlay (rate, size);
    return true;
}

//==============================================================================
void SafeNodePlayer::clearDestination (audioengine::graph::Node::ProcessContext& context) noexcept
{
    context.buffers.audio.clear();
    context.buffers.midi.clear();
}

void SafeNodePlayer::process (audioengine::graph::Node::ProcessContext& context) noexcept
{
    const auto startTicks = juce::Time::getHighResolutionTicks();

    if (processing.exchange (true))
    {
        reentrantSkips.fetch_add (1, std::memory_order_relaxed);
        clearDestination (context);
        return;
    }

    if (suspended.load())
    {
        clearDestination (context);
        processing.store (false, std::memory_order_release);
        return;
    }

    const auto held = hazardPointers.protect (currentGraph);

    if (held.pointer != nullptr && held.pointer->graph != nullptr)
    {
        audioengine::graph::node_player_utils::processGraph (*held.pointer->graph, context);
        processCount.fetch_add (1, std::memory_order_relaxed);
    }
    else
    {
        noPlayerCount.fetch_add (1, std::memory_order_relaxed);
        clearDestination (context);
    }

    const auto ticks = juce::Time::getHighResolutionTicks() - startTicks;
    const auto perSecond = (uint64_t) juce::Time::getHighResolutionTicksPerSecond();
    auto ns = perSecond > 0 ? (uint64_t) ((double) ticks * 1.0e9 / (double) perSecond) : 0;
    if (ns == 0)
        ns = 1;

    totalProcessingNs.fetch_add (ns, std::memory_order_relaxed);
    for (auto current = maxProcessingNs.load(); ns > current && ! maxProcessingNs.compare_exchange_weak (current, ns);)
    {
    }

    hazardPointers.release (held);
    processing.store (false, std::memory_order_release);
}

bool SafeNodePlayer::isValid() const noexcept
{
    return currentGraph.load() != nullptr && nodeInstalled.load();
}

void SafeNodePlayer::suspend() noexcept
{
    suspended.store (true);
    suspendedAtMs.store (juce::Time::getMillisecondCounter());
}

void SafeNodePlayer::resume() noexcept
{
    suspended.store (false);
}

//==============================================================================
bool SafeNodePlayer::prepareForAtomicSwap() noexcept
{
    swapPending.store (true);
    return isValid();
}

void SafeNodePlayer::completeAtomicSwap() noexcept
{
    swapPending.store (false);
    processCount.store (0);
    exceptionCount.store (0);
    consecutiveExceptions.store (0);
    bufferClears.store (0);
    reentrantSkips.store (0);
    totalProcessingNs.store (0);
    maxProcessingNs.store (0);
    processing.store (false);
}

void SafeNodePlayer::prepareForRetirement()
{
    swapPending.store (false);
    startTimerIfAllowed();
}

uint64_t SafeNodePlayer::getAverageProcessingTimeNs() const noexcept
{
    const auto count = processCount.load();
    return count > 0 ? totalProcessingNs.load() / count : 0;
}

int SafeNodePlayer::getRetainedGraphCount() const
{
    const juce::ScopedLock sl (retainedLock);
    return (int) retainedGraphs.size();
}

juce::String SafeNodePlayer::getDiagnosticInfo() const
{
    auto micro = [] (uint64_t ns) { return juce::String ((double) ns / 1000.0, 2) + " us"; };

    juce::String s;
    s << "SafeNodePlayer Instance " << juce::String ((juce::int64) instanceId) << ":\n"
      << "  Valid: " << (isValid() ? "YES" : "NO") << "\n"
      << "  Process Count: " << juce::String ((juce::int64) processCount.load()) << "\n"
      << "  Exceptions: " << juce::String ((juce::int64) exceptionCount.load()) << "\n"
      << "  Consecutive Exceptions: " << juce::String ((juce::int64) consecutiveExceptions.load()) << "\n"
      << "  Buffer Clears: " << juce::String ((juce::int64) bufferClears.load()) << "\n"
      << "  No Player Count: " << juce::String ((juce::int64) noPlayerCount.load()) << "\n"
      << "  Re-entrant Skips: " << juce::String ((juce::int64) reentrantSkips.load()) << "\n"
      << "  Avg Processing Time: " << micro (getAverageProcessingTimeNs()) << "\n"
      << "  Max Processing Time: " << micro (maxProcessingNs.load()) << "\n"
      << "  Old Players Retained: " << getRetainedGraphCount() << "\n";
    return s;
}

void SafeNodePlayer::onCallbackTimer()
{
    if (suspended.load() && juce::Time::getMillisecondCounter() - suspendedAtMs.load() > maxSuspensionMs)
        suspended.store (false);

    hazardPointers.scanRetired();

    std::unique_ptr<GraphHolder> oldest;
    {
        const juce::ScopedLock sl (retainedLock);

        // The oldest parked graph beyond the most recent five, unless a
        // processing call still holds it (it then waits for a later tick).
        if ((int) retainedGraphs.size() > maxRetainedGraphs && ! hazardPointers.isProtected (retainedGraphs.front().get()))
        {
            oldest = std::move (retainedGraphs.front());
            retainedGraphs.erase (retainedGraphs.begin());
        }
    }

    oldest.reset();
}
