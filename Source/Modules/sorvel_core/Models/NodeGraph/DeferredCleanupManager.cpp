#include "DeferredCleanupManager.h"

#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <mutex>

namespace
{
    std::mutex instanceMutex;
    DeferredCleanupManager* instance = nullptr;
    std::atomic<int64_t> cleanupTickCount { 0 };

    int64_t nowMs() { return juce::Time::currentTimeMillis(); }
}

DeferredCleanupManager::DeferredCleanupManager (bool immediate) : runImmediately (immediate) {}

DeferredCleanupManager::~DeferredCleanupManager()
{
    shuttingDown.store (true);
    stopTimer();
    flushAll();
}

DeferredCleanupManager& DeferredCleanupManager::getInstance()
{
    return getInstance (false);
}

DeferredCleanupManager& DeferredCleanupManager::getInstance (bool immediate)
{
    const std::lock_guard<std::mutex> lg (instanceMutex);
    if (instance == nullptr)
        instance = new DeferredCleanupManager (immediate);
    return *instance;
}

void DeferredCleanupManager::deleteInstance()
{
    DeferredCleanupManager* old = nullptr;
    {
        const std::lock_guard<std::mutex> lg (instanceMutex);
        old = std::exchange (instance, nullptr);
    }
    delete old;
}

bool DeferredCleanupManager::isHeadlessOrTestRun()
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return true;

    if (sorvel::isEnvFlagEnabled ("SORVEL_ENABLE_UI_TESTS") || sorvel::isEnvFlagEnabled ("SORVEL_GUI_ONLY"))
        return false;

    return sorvel::isEnvFlagEnabled ("SORVEL_RUN_UNITTESTS") || sorvel::isEnvFlagEnabled ("SORVEL_FORCE_HEADLESS_TESTS")
        || sorvel::isEnvFlagEnabled ("SORVEL_HEADLESS") || sorvel::isEnvFlagEnabled ("SORVEL_HEADLESS_REQUESTED");
}

int64_t DeferredCleanupManager::getCleanupTickCount() noexcept { return cleanupTickCount.load(); }

bool DeferredCleanupManager::isImmediate() const
{
    return runImmediately || sorvel::threading::HeadlessMessageThread::isRunning() || isHeadlessOrTestRun()
        || sorvel::isEnvFlagEnabled ("SORVEL_RUN_UNITTESTS");
}

void DeferredCleanupManager::runCatching (const std::function<void()>& fn)
{
    if (! fn)
        return;

    try { fn(); }
    catch (...) {}
}

void DeferredCleanupManager::scheduleCleanup (std::weak_ptr<std::atomic<int>> readers, std::function<void()> callback, uint64_t generationId)
{
    if (shuttingDown.load())
        return;

    if (isImmediate())
    {
        runCatching (callback);
        return;
    }

    const juce::ScopedLock sl (lock);
    queue.push_back ({ std::move (readers), std::move (callback), nowMs(), 0, generationId });

    if (isHeadlessOrTestRun())
    {
        for (auto& e : queue)
            tryRunEntry (e, true);
        queue.clear();
        return;
    }

    if (! isTimerRunning())
    {
        // The timer is a message-thread object; other threads start it there.
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
            startTimer (tickIntervalMs);
        else
            juce::MessageManager::callAsync ([] { const std::lock_guard<std::mutex> lg (instanceMutex);
                                                  if (instance != nullptr && ! instance->isTimerRunning() && instance->hasPendingCleanups())
                                                      instance->startTimer (tickIntervalMs); });
    }
}

void DeferredCleanupManager::timerCallback()
{
    const juce::ScopedLock sl (lock);

    if (queue.empty())
    {
        stopTimer();
        return;
    }

    std::vector<Entry> keep;
    for (auto& e : queue)
        if (! tryRunEntry (e, false))
            keep.push_back (std::move (e));

    queue = std::move (keep);

    if (queue.empty())
        stopTimer();
    else
        cleanupTickCount.fetch_add (1);
}

bool DeferredCleanupManager::tryRunEntry (Entry& entry, bool force)
{
    auto counter = entry.readers.lock();
    if (counter == nullptr)
        return true;

    if (force || isHeadlessOrTestRun() || counter->load() == 0)
    {
        runCatching (entry.callback);
        return true;
    }

    ++entry.attempts;
    if (entry.attempts >= maxAttempts || nowMs() - entry.enqueuedAtMs >= maxWaitMs)
    {
        runEntryNow (entry);
        return true;
    }

    return false;
}

void DeferredCleanupManager::runEntryNow (Entry& entry)
{
    if (entry.readers.lock() != nullptr)
        runCatching (entry.callback);
}

void DeferredCleanupManager::shutdown()
{
    shuttingDown.store (true);
    stopTimer();
    flushAll();
}

void DeferredCleanupManager::flushAll()
{
    std::vector<Entry> taken;
    {
        const juce::ScopedLock sl (lock);
        taken.swap (queue);
    }

    for (auto& e : taken)
        runEntryNow (e);
}

bool DeferredCleanupManager::hasPendingCleanups() const
{
    return getPendingCleanupCount() > 0;
}

int DeferredCleanupManager::getPendingCleanupCount() const
{
    if (isImmediate())
        return 0;

    const juce::ScopedLock sl (lock);
    return (int) queue.size();
}
