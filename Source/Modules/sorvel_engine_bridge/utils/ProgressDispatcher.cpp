#include "ProgressDispatcher.h"

#include <sorvel_core/utils/GuiMessageLoop.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>

#include <chrono>
#include <cstdio>
#include <vector>

using Clock = std::chrono::steady_clock;

/** Everything the dispatch thread and queued message-thread calls touch. A
    detached dispatch thread keeps it alive, never the dispatcher itself. */
struct ProgressDispatcher::Shared
{
    explicit Shared (const Config& c) : config (c), intervalMs ((int) (1000.0 / c.updateRateHz)) {}

    const Config config;
    const int intervalMs;
    Callback callback;
    std::atomic<bool> running { false }, stopRequested { false };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<ProgressInfo> queue;
    Clock::time_point lastDelivery {};
    bool deliveredOnce = false;
    std::atomic<uint64_t> posted { 0 }, delivered { 0 }, dropped { 0 }, callbackFailures { 0 };
    std::shared_ptr<sorvel::threading::WeakRefDispatchHelper::QuiesceState> quiesce
        = std::make_shared<sorvel::threading::WeakRefDispatchHelper::QuiesceState>();
};

//==============================================================================
ProgressDispatcher::Config ProgressDispatcher::validateConfig (const Config& c)
{
    if (! (c.updateRateHz > 0.0 && c.updateRateHz <= 100.0) || c.maxQueueSize <= 0)
        return Config {};
    return c;
}

ProgressDispatcher::ProgressDispatcher (const Config& c)
    : config (validateConfig (c)), shared (std::make_shared<Shared> (config))
{
}

ProgressDispatcher::~ProgressDispatcher()
{
    shared->quiesce->isBeingDestroyed.store (true);
    stop (5000);

    if (! sorvel::isGuiMessageLoopAvailable())
    {
        std::unique_lock<std::mutex> lock (shared->quiesce->mutex);
        const bool quiet = sorvel::threading::WeakRefDispatchHelper::cvWaitUntilInFlightZero (
            *shared->quiesce, lock, Clock::now() + std::chrono::milliseconds (2000));
        jassert (quiet); // deliveries to the message thread still in flight
        juce::ignoreUnused (quiet);
    }

    const std::lock_guard<std::mutex> lg (shared->mutex);
    shared->queue.clear();
}

bool ProgressDispatcher::isRunning() const noexcept
{
    return shared->running.load();
}

bool ProgressDispatcher::start (Callback callback)
{
    const std::lock_guard<std::mutex> lifecycle (lifecycleMutex);

    if (shared->running.load() || ! callback || dispatchThread != nullptr)
        return false;

    {
        const std::lock_guard<std::mutex> lg (shared->mutex);
        shared->callback = std::move (callback);
    }

    shared->stopRequested.store (false);
    shared->running.store (true);
    dispatchThread = std::make_unique<std::thread> (dispatchThreadMain, shared);
    return true;
}

bool ProgressDispatcher::stop (int timeoutMs)
{
    const std::lock_guard<std::mutex> lifecycle (lifecycleMutex);

    if (dispatchThread == nullptr)
    {
        shared->running.store (false);
        return true;
    }

    {
        const std::lock_guard<std::mutex> lg (shared->mutex);
        shared->stopRequested.store (true);
    }
    shared->wake.notify_all();

    const auto deadline = Clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));
    while (shared->running.load() && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    bool ended = ! shared->running.load();

    if (ended)
        dispatchThread->join();
    else
        dispatchThread->detach(); // a consumer that does not answer: never block on it

    dispatchThread.reset();

    if (! ended)
    {
        // The detached thread stays a dispatcher of a stopped queue: a later
        // start gets a fresh shared state.
        auto fresh = std::make_shared<Shared> (config);
        fresh->posted.store (shared->posted.load());
        fresh->delivered.store (shared->delivered.load());
        fresh->dropped.store (shared->dropped.load());
        fresh->callbackFailures.store (shared->callbackFailures.load());
        fresh->quiesce = shared->quiesce;
        shared = std::move (fresh);
    }

    shared->running.store (false);
    return ended;
}

//==============================================================================
void ProgressDispatcher::post (const ProgressInfo& info)
{
    auto s = shared;
    if (! s->running.load())
        return;

    s->posted.fetch_add (1);
    {
        const std::lock_guard<std::mutex> lg (s->mutex);
        if ((int) s->queue.size() >= s->config.maxQueueSize)
        {
            s->queue.pop_front();
            s->dropped.fetch_add (1);
        }
        s->queue.push_back (info);
    }
    s->wake.notify_one();
}

void ProgressDispatcher::postProgress (const juce::String& operation, int completed, int total, const juce::String& currentItem)
{
    ProgressInfo info;
    info.operation = operation;
    info.completedItems = completed;
    info.totalItems = total;
    info.currentItem = currentItem;
    info.progress = total > 0 ? (double) completed / (double) total : 0.0;
    post (info);
}

void ProgressDispatcher::postProgress (const juce::String& operation, double fraction, const juce::String& message)
{
    ProgressInfo info;
    info.operation = operation;
    info.progress = fraction;
    info.message = message;
    post (info);
}

void ProgressDispatcher::postError (const juce::String& operation, const juce::String& error)
{
    ProgressInfo info;
    info.operation = operation;
    info.isError = true;
    info.errorMessage = error;
    post (info);
}

void ProgressDispatcher::postComplete (const juce::String& operation)
{
    ProgressInfo info;
    info.operation = operation;
    info.isComplete = true;
    info.progress = 1.0;
    post (info);
}

ProgressDispatcher::Statistics ProgressDispatcher::getStatistics() const
{
    auto s = shared;
    Statistics stats;
    bool deliveredOnce = false;
    {
        const std::lock_guard<std::mutex> lg (s->mutex);
        stats.queueSize = (int) s->queue.size();
        deliveredOnce = s->deliveredOnce;
    }
    stats.posted = s->posted.load();
    stats.delivered = s->delivered.load();
    stats.dropped = s->dropped.load();
    stats.callbackFailures = s->callbackFailures.load();
    stats.intervalMs = deliveredOnce ? (int) (1000.0 / s->config.updateRateHz) : 0;
    return stats;
}

//==============================================================================
void ProgressDispatcher::dispatchThreadMain (std::shared_ptr<Shared> shared)
{
    auto& s = *shared;

    while (! s.stopRequested.load())
    {
        {
            std::unique_lock<std::mutex> lock (s.mutex);

            // Wait for work; with work queued, wait until the next delivery is due.
            auto until = Clock::now() + std::chrono::milliseconds (s.intervalMs);
            if (! s.queue.empty() && s.deliveredOnce)
                until = s.lastDelivery + std::chrono::milliseconds (s.intervalMs);

            s.wake.wait_until (lock, until, [&]
            {
                if (s.stopRequested.load())
                    return true;
                if (s.queue.empty())
                    return false;
                return ! s.deliveredOnce || Clock::now() >= s.lastDelivery + std::chrono::milliseconds (s.intervalMs);
            });
        }

        if (s.stopRequested.load())
            break;

        runPass (shared);
    }

    s.running.store (false);
}

void ProgressDispatcher::runPass (const std::shared_ptr<Shared>& sharedPtr)
{
    auto& s = *sharedPtr;
    std::vector<ProgressInfo> taken;
    {
        const std::lock_guard<std::mutex> lg (s.mutex);
        if (s.queue.empty())
            return;

        if (s.config.coalesceUpdates)
        {
            taken.assign (s.queue.begin(), s.queue.end());
            s.queue.clear();
        }
        else
        {
            taken.push_back (s.queue.front());
            s.queue.pop_front();
        }
    }

    for (size_t i = 0; i < taken.size(); ++i)
    {
        if (s.stopRequested.load())
            return;

        bool due = false;
        {
            const std::lock_guard<std::mutex> lg (s.mutex);
            due = ! s.deliveredOnce || Clock::now() >= s.lastDelivery + std::chrono::milliseconds (s.intervalMs);
        }

        if (! due)
        {
            // Not yet due: this record and the ones behind it go back to the
            // front in their order, so nothing taken is lost; the queue's
            // capacity still holds (the oldest are dropped and counted).
            const std::lock_guard<std::mutex> lg (s.mutex);
            for (size_t j = taken.size(); j-- > i;)
                s.queue.push_front (taken[j]);
            while ((int) s.queue.size() > s.config.maxQueueSize)
            {
                s.queue.pop_front();
                s.dropped.fetch_add (1);
            }
            return;
        }

        deliver (sharedPtr, taken[i]);
        s.delivered.fetch_add (1);

        const std::lock_guard<std::mutex> lg (s.mutex);
        s.lastDelivery = Clock::now();
        s.deliveredOnce = true;
    }
}

void ProgressDispatcher::callConsumer (Shared& s, const ProgressInfo& info)
{
    try
    {
        if (s.callback)
            s.callback (info);
    }
    catch (const std::exception& e)
    {
        s.callbackFailures.fetch_add (1);
        juce::Logger::writeToLog (juce::String ("ProgressDispatcher: Callback exception - ") + e.what());
    }
    catch (...)
    {
        s.callbackFailures.fetch_add (1);
        juce::Logger::writeToLog ("ProgressDispatcher: Unknown callback exception");
    }
}

void ProgressDispatcher::deliver (const std::shared_ptr<Shared>& sharedPtr, const ProgressInfo& info)
{
    auto& s = *sharedPtr;
    if (s.callback)
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();

        if (! s.config.deliverOnMessageThread || (mm != nullptr && mm->isThisTheMessageThread()))
        {
            callConsumer (s, info);
        }
        else
        {
            auto quiesce = s.quiesce;
            quiesce->inFlightDispatches.fetch_add (1);

            if (quiesce->isBeingDestroyed.load())
            {
                quiesce->inFlightDispatches.fetch_sub (1);
                quiesce->wakeAll();
            }
            else
            {
                // The queued call reaches the shared state only while it exists
                // and does nothing once the dispatcher is being destroyed.
                auto guard = std::make_shared<sorvel::threading::WeakRefDispatchHelper::SharedCounterGuard> (quiesce);
                std::weak_ptr<Shared> weak = sharedPtr;

                const bool queued = sorvel::MessageThreadInvoker::invokeAsync ([weak, quiesce, guard, info]
                {
                    if (quiesce->isBeingDestroyed.load())
                        return;
                    if (auto state = weak.lock())
                        callConsumer (*state, info);
                });
                juce::ignoreUnused (queued);
            }
        }
    }

    if (s.config.consoleOutput)
        printToConsole (s.config, info);
}

//==============================================================================
juce::String ProgressDispatcher::formatConsoleText (const ProgressInfo& info)
{
    if (info.isError)
        return info.operation + ": Error - " + info.errorMessage;

    if (info.isComplete)
        return info.operation + ": Complete";

    juce::String text = info.operation;

    if (info.currentItem.isNotEmpty())
        text << " - " << info.currentItem;

    char buffer[64] = {};
    if (info.totalItems > 0)
        std::snprintf (buffer, sizeof (buffer), " [%d/%d]", info.completedItems, info.totalItems);
    else
        std::snprintf (buffer, sizeof (buffer), " [%.1f%%]", info.progress * 100.0);
    text << buffer;

    if (info.etaSeconds > 0.0)
    {
        const auto total = (long long) info.etaSeconds;
        const auto hours = (int) (total / 3600), minutes = (int) ((total % 3600) / 60), seconds = (int) (total % 60);

        if (hours > 0)
            std::snprintf (buffer, sizeof (buffer), "%02d:%02d:%02d", hours, minutes, seconds);
        else
            std::snprintf (buffer, sizeof (buffer), "%02d:%02d", minutes, seconds);

        text << " ETA: " << buffer;
    }

    return text;
}

void ProgressDispatcher::printToConsole (const Config& config, const ProgressInfo& info)
{
    const auto text = formatConsoleText (info);

    if (info.isError)
    {
        std::fprintf (stderr, "[ERROR] %s\n", text.toRawUTF8());
        std::fflush (stderr);
        return;
    }

    if (config.consoleLineMode)
        std::fprintf (stdout, "[PROGRESS] %s\n", text.toRawUTF8());
    else
        std::fprintf (stdout, "\r%s%s", text.toRawUTF8(), info.isComplete ? "\n" : "");

    std::fflush (stdout);
}
