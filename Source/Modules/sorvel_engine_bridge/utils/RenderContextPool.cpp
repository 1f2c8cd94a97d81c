#include "RenderContextPool.h"

#include "RenderContextDispatch.h"

#include <sorvel_core/utils/FileNamingUtility.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/TraceSwitches.h>

#include <iostream>

namespace sorvel
{

namespace
{
void poolShutdownTrace (const juce::String& line)
{
    if (isDtorTraceEnabled())
        std::cerr << line << std::endl;
}

/** Keeps a context alive until the process ends: it could not be destroyed
    where its engine objects may go. */
void poolLeakContext (std::shared_ptr<RenderContext> context)
{
    static std::mutex lock;
    static auto* holders = new std::vector<std::shared_ptr<RenderContext>>();
    const std::lock_guard<std::mutex> guard (lock);
    holders->push_back (std::move (context));
}

RenderContextTestHook& poolDispatchHook()
{
    static RenderContextTestHook hook;
    return hook;
}

void invokeDispatchDestroyHook()
{
    poolDispatchHook().invoke();
}

/** The destruction step: runs on the dispatch thread; the context's
    destructor runs here when the holder had the last reference. */
void poolDestroyStep (std::shared_ptr<RenderContext>& holder)
{
    invokeDispatchDestroyHook();
    holder.reset();
}

bool destroyRenderContextOnDispatchThread (const std::shared_ptr<std::shared_ptr<RenderContext>>& holder, int timeoutMs)
{
    return MessageThreadInvoker::invokeBlocking ([holder]
    {
        poolDestroyStep (*holder);
        return true;
    }, timeoutMs, "RenderContextPool::shutdown destroy RenderContext");
}
} // namespace

//==============================================================================
RenderContextPool::ContextLease::ContextLease (std::shared_ptr<LeaseControl> c, std::shared_ptr<RenderContext> ctx)
    : control (std::move (c)), context (std::move (ctx))
{
    if (control != nullptr && context != nullptr)
        control->outstandingLeases.fetch_add (1);
}

RenderContextPool::ContextLease::~ContextLease()
{
    release();
}

RenderContextPool::ContextLease::ContextLease (ContextLease&& other) noexcept
    : control (std::move (other.control)), context (std::move (other.context))
{
}

RenderContextPool::ContextLease& RenderContextPool::ContextLease::operator= (ContextLease&& other) noexcept
{
    if (this != &other)
    {
        release();
        control = std::move (other.control);
        context = std::move (other.context);
    }
    return *this;
}

void RenderContextPool::ContextLease::release()
{
    if (context != nullptr && control != nullptr)
    {
        std::unique_lock<std::mutex> lock (control->mutex);
        control->outstandingLeases.fetch_sub (1);

        if (control->poolAlive && control->pool != nullptr)
        {
            context->markAvailable();
            control->available.notify_one();
            context.reset();
        }
        else
        {
            // The pool is gone or shut down: nobody will destroy this context
            // on the dispatch thread, so it must not be destroyed here either.
            lock.unlock();
            poolLeakContext (std::move (context));
        }
    }

    context.reset();
    control.reset();
}

void RenderContextPool::ContextLease::setActiveFiles (const juce::String& inputPath, const juce::String& outputPath)
{
    if (context == nullptr || control == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (control->mutex);
    if (! control->poolAlive)
        return;

    context->currentInputFile = inputPath;
    context->currentOutputFile = outputPath;
}

//==============================================================================
RenderContextPool::RenderContextPool (audioengine::Engine& e, PresetManager* presets, size_t initialContexts,
                                      size_t maximum, SorvelCoreContext* core)
    : engine (e), presetManager (presets), coreContext (core), maxContexts (maximum), cacheOwnedContexts (false),
      leaseControl (std::make_shared<LeaseControl>())
{
    leaseControl->pool = this;
    createInitialContexts (initialContexts);
}

RenderContextPool::RenderContextPool (audioengine::Engine& e, size_t initialContexts, size_t maximum,
                                      bool cacheOwned, SorvelCoreContext* core)
    : engine (e), coreContext (core), maxContexts (maximum), cacheOwnedContexts (cacheOwned),
      leaseControl (std::make_shared<LeaseControl>())
{
    leaseControl->pool = this;
    createInitialContexts (initialContexts);
}

void RenderContextPool::createInitialContexts (size_t count)
{
    const std::lock_guard<std::mutex> lock (leaseControl->mutex);
    for (size_t i = 0; i < count; ++i)
        if (auto context = createNewContext())
            m_contexts.push_back (std::move (context));
}

RenderContextPool::~RenderContextPool()
{
    shutdown (15000);
    m_contexts.clear();
    leaseControl.reset();
}

bool RenderContextPool::mayCreateMoreLocked() const
{
    return maxContexts == 0 || m_contexts.size() < maxContexts;
}

RenderContextPool::ContextLease RenderContextPool::acquire (int timeoutMs)
{
    if (shuttingDown.load())
        return {};

    auto control = leaseControl;
    std::unique_lock<std::mutex> lock (control->mutex);

    waitingAcquirers.fetch_add (1);
    struct WaitingCount
    {
        std::atomic<uint64_t>& count;
        ~WaitingCount() { count.fetch_sub (1); }
    } waitingCount { waitingAcquirers };

    const bool hasDeadline = timeoutMs >= 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));

    auto anyFree = [this]
    {
        for (auto& context : m_contexts)
            if (! context->inUse.load())
                return true;
        return false;
    };
    auto ready = [&] { return shuttingDown.load() || anyFree() || mayCreateMoreLocked(); };

    for (;;)
    {
        if (hasDeadline)
            control->available.wait_until (lock, deadline, ready);
        else
            control->available.wait (lock, ready);

        if (shuttingDown.load() || ! ready())
            return {};

        for (auto& context : m_contexts)
        {
            if (! context->inUse.load())
            {
                context->markLeased();
                return ContextLease (control, context);
            }
        }

        if (! mayCreateMoreLocked())
            continue;

        lock.unlock();
        auto created = createNewContext();
        lock.lock();

        if (created == nullptr)
            return {};

        if (! shuttingDown.load() && mayCreateMoreLocked())
        {
            if (sharedCounterEnabled.load() && created->fileNaming != nullptr)
                created->fileNaming->setSharedCounter (&sharedCounter);
            m_contexts.push_back (created);
            created->markLeased();
            control->available.notify_one();
            return ContextLease (control, created);
        }

        // Another thread filled the last place meanwhile. The context goes
        // where its engine objects may go.
        control->available.notify_one();
        lock.unlock();
        destroyContext (created, RenderContextWaits::get().messageThreadMs);
        lock.lock();
    }
}

bool RenderContextPool::hasFileConflict (const juce::String& inputPath, const juce::String& outputPath)
{
    const std::lock_guard<std::mutex> lock (leaseControl->mutex);
    for (auto& context : m_contexts)
    {
        if (! context->inUse.load())
            continue;

        if (context->currentInputFile == inputPath || context->currentInputFile == outputPath
            || context->currentOutputFile == outputPath || context->currentOutputFile == inputPath)
            return true;
    }
    return false;
}

RenderContextPool::PoolStats RenderContextPool::getStats()
{
    const std::lock_guard<std::mutex> lock (leaseControl->mutex);
    PoolStats stats;
    stats.totalContexts = m_contexts.size();
    for (auto& context : m_contexts)
        ++(context->inUse.load() ? stats.inUseContexts : stats.availableContexts);
    stats.waitingAcquirers = waitingAcquirers.load();
    stats.outstandingLeases = leaseControl->outstandingLeases.load();
    stats.shuttingDown = shuttingDown.load();
    return stats;
}

size_t RenderContextPool::forceReleaseAllContexts()
{
    const std::lock_guard<std::mutex> lock (leaseControl->mutex);
    size_t held = 0;
    for (auto& context : m_contexts)
        held += context->inUse.load() ? 1 : 0;

    if (held > 0)
        juce::Logger::writeToLog ("RenderContextPool: " + juce::String ((int) held)
                                  + " context(s) still leased; they return to the pool when their leases release them");

    leaseControl->available.notify_all();
    return held;
}

void RenderContextPool::enableSharedCounter (int startValue)
{
    const std::lock_guard<std::mutex> lock (leaseControl->mutex);
    sharedCounter.store (startValue);
    sharedCounterEnabled.store (true);
    for (auto& context : m_contexts)
        if (context->fileNaming != nullptr)
            context->fileNaming->setSharedCounter (&sharedCounter);
}

void RenderContextPool::disableSharedCounter()
{
    const std::lock_guard<std::mutex> lock (leaseControl->mutex);
    sharedCounterEnabled.store (false);
    for (auto& context : m_contexts)
        if (context->fileNaming != nullptr)
            context->fileNaming->clearSharedCounter();
}

void RenderContextPool::resetSharedCounter (int value)
{
    const std::lock_guard<std::mutex> lock (leaseControl->mutex);
    for (auto& context : m_contexts)
        if (context->fileNaming != nullptr)
            context->fileNaming->resetCounter (value);
    if (sharedCounterEnabled.load())
        sharedCounter.store (value);
}

//==============================================================================
bool RenderContextPool::shutdown (int timeoutMs)
{
    poolShutdownTrace ("[POOL_SHUTDOWN] shutdown() entry, timeout=" + juce::String (timeoutMs) + "ms");

    auto control = leaseControl;
    {
        const std::lock_guard<std::mutex> wake (control->mutex);
        shuttingDown.store (true);
    }
    control->available.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));

    poolShutdownTrace ("[POOL_SHUTDOWN] About to acquire pool mutex");
    std::unique_lock<std::mutex> lock (control->mutex);

    auto countHeld = [this]
    {
        int held = 0;
        for (auto& context : m_contexts)
            held += context->inUse.load() ? 1 : 0;
        return held;
    };
    poolShutdownTrace ("[POOL_SHUTDOWN] Acquired lock, m_contexts.size()=" + juce::String ((int) m_contexts.size()));
    poolShutdownTrace ("[POOL_SHUTDOWN] Before wait: " + juce::String (countHeld()) + " contexts unavailable");

    const bool allAvailable = control->available.wait_until (lock, deadline, [&] { return countHeld() == 0; });
    poolShutdownTrace ("[POOL_SHUTDOWN] wait_until returned, allAvailable=" + juce::String (allAvailable ? "true" : "false"));

    if (! allAvailable)
        juce::Logger::writeToLog ("RenderContextPool: Shutdown timeout - forcing cleanup");

    poolShutdownTrace ("[POOL_SHUTDOWN] About to move m_contexts for dispatch-thread destruction");
    control->poolAlive = false;
    control->pool = nullptr;
    auto contexts = std::move (m_contexts);
    m_contexts.clear();

    if (sharedCounterEnabled.load())
    {
        for (auto& context : contexts)
            if (context->fileNaming != nullptr)
                context->fileNaming->clearSharedCounter();
        sharedCounterEnabled.store (false);
    }

    if (! allAvailable)
        juce::Logger::writeToLog ("RenderContextPool: leases outstanding at shutdown; late ContextLease release will leak its context safely");

    lock.unlock();

    bool allDestroyed = true;
    for (auto it = contexts.rbegin(); it != contexts.rend(); ++it)
    {
        allDestroyed = destroyContext (*it, timeoutMs) && allDestroyed;

        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm != nullptr && mm->isThisTheMessageThread())
            for (int i = 0; i < 3; ++i)
                mm->runDispatchLoopUntil (5);
    }
    contexts.clear();
    poolShutdownTrace ("[POOL_SHUTDOWN] m_contexts cleared");

    const bool graceful = allAvailable && allDestroyed;
    if (graceful && (globalLogLevel.load() > 2 || isEnvFlagEnabled ("SORVEL_RENDER_TRACE")
                     || isEnvFlagEnabled ("SORVEL_TRACE_LOGS") || isEnvFlagEnabled ("SORVEL_VERBOSE_LOGS")))
        logLine (LogLevelTrace, "RenderContextPool", "Graceful shutdown completed");

    poolShutdownTrace ("[POOL_SHUTDOWN] shutdown() returning " + juce::String (graceful ? "true" : "false"));
    return graceful;
}

bool RenderContextPool::destroyContext (std::shared_ptr<RenderContext>& context, int timeoutMs)
{
    return destroyContextForTesting (context, timeoutMs);
}

bool RenderContextPool::destroyContextForTesting (std::shared_ptr<RenderContext>& context, int timeoutMs)
{
    if (context == nullptr)
        return true;

    // The holder keeps the context alive for a step posted to another thread.
    auto holder = std::make_shared<std::shared_ptr<RenderContext>> (std::move (context));
    context.reset();

    if (isOnDispatchThread())
    {
        poolDestroyStep (*holder);
        return true;
    }

    const bool destroyed = destroyRenderContextOnDispatchThread (holder, timeoutMs);
    if (! destroyed && *holder != nullptr)
    {
        juce::Logger::writeToLog ("RenderContextPool: failed to destroy RenderContext on dispatch thread; "
                                  "intentionally leaking context to avoid unsafe AudioEngine teardown");
        poolLeakContext (std::move (*holder));
    }
    return destroyed;
}

bool RenderContextPool::isOnDispatchThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
        return true;

    const bool guiRequested = juce::SystemStats::getEnvironmentVariable ("SORVEL_GUI_ONLY", {}).trim() == "1"
                           || juce::SystemStats::getEnvironmentVariable ("SORVEL_ENABLE_UI_TESTS", {}).trim() == "1";
    if (! guiRequested && threading::HeadlessMessageThread::isRunning())
        return threading::HeadlessMessageThread::isCurrentThreadMessageThread();

    return mm == nullptr;
}

void RenderContextPool::setDispatchDestroyHookForTesting (std::function<void()> hook)
{
    poolDispatchHook().set (std::move (hook));
}

void RenderContextPool::clearDispatchDestroyHookForTesting()
{
    setDispatchDestroyHookForTesting ({});
}

} // namespace sorvel
