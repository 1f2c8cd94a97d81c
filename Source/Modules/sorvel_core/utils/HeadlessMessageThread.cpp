#include "HeadlessMessageThread.h"

#include "FrameworkMessagePump.h"
#include "RunMode.h"
#include <juce_events/juce_events.h>
#include <chrono>

namespace sorvel::threading
{

std::atomic<HeadlessMessageThread*> HeadlessMessageThread::activeInstance { nullptr };

namespace
{
// Set on a worker whose instance was destroyed by one of its own tasks: the
// worker then leaves its loop without touching the freed instance.
thread_local bool instanceDestroyedByOwnTask = false;

bool isMessageManagerThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

HeadlessMessageThread::HeadlessMessageThread (WorkerThreadFactory workerThreadFactory, int readyTimeoutMs)
{
    accepting = true;

    if (! workerThreadFactory)
        workerThreadFactory = [] (std::function<void()> body) { return std::thread (std::move (body)); };

    worker = workerThreadFactory ([this] { workerBody(); });

    if (waitUntilReady (readyTimeoutMs))
    {
        HeadlessMessageThread* expected = nullptr;
        activeInstance.compare_exchange_strong (expected, this);
    }
}

HeadlessMessageThread::~HeadlessMessageThread()
{
    accepting = false;
    running = false;
    wakeUp.notify_all();

    if (worker.joinable())
    {
        if (worker.get_id() == std::this_thread::get_id())
        {
            // Destroyed from one of its own tasks: joining would wait for ever,
            // so the worker is let go and ends as soon as that task returns.
            jassertfalse;
            instanceDestroyedByOwnTask = true;
            worker.detach();
        }
        else
        {
            try
            {
                auto joiner = std::async (std::launch::async, [this] { worker.join(); });
                joiner.wait();
                joiner.get();
            }
            catch (...)
            {
                try
                {
                    if (worker.joinable())
                        worker.join();
                }
                catch (...)
                {
                    if (worker.joinable())
                        worker.detach();
                }
            }
        }
    }

    // Unpublished only after the join, so the worker's identity stays valid
    // for isCurrentThreadMessageThread until it has really ended.
    HeadlessMessageThread* expected = this;
    activeInstance.compare_exchange_strong (expected, nullptr);

    const std::lock_guard<std::mutex> lock (queueMutex);
    for (auto& t : queue)
    {
        t->result.set_value (false);
        --pendingCount;
    }
    queue.clear();
}

void HeadlessMessageThread::workerBody()
{
    try
    {
        workerLoop();
    }
    catch (...)
    {
        running = false;
    }
}

void HeadlessMessageThread::workerLoop()
{
    bool pump = isHeadlessTestEnvironment() && juce::MessageManager::getInstanceWithoutCreating() != nullptr;

    workerThreadId = juce::Thread::getCurrentThreadId();
    workerIdReady = true;

    if (juce::SystemStats::getEnvironmentVariable ("SORVEL_RUN_UNITTESTS", {}).isNotEmpty())
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
            if (! mm->isThisTheMessageThread())
                mm->setCurrentThreadAsMessageThread();

    running = true;

    for (;;)
    {
        if (! accepting)
        {
            const std::lock_guard<std::mutex> lock (queueMutex);
            while (! queue.empty())
            {
                queue.front()->result.set_value (false);
                queue.pop_front();
                --pendingCount;
            }
            running = false;
            return;
        }

        std::shared_ptr<QueuedTask> task;
        {
            const std::lock_guard<std::mutex> lock (queueMutex);
            if (! queue.empty())
            {
                task = std::move (queue.front());
                queue.pop_front();
            }
        }

        if (task != nullptr)
        {
            bool result = false;
            if (! task->abandoned)
            {
                try
                {
                    result = task->fn ? task->fn() : true;
                }
                catch (...)
                {
                    result = false;
                }

                if (instanceDestroyedByOwnTask)
                {
                    task->result.set_value (result);
                    return;
                }
            }
            task->result.set_value (result);
            --pendingCount;
            continue;
        }

        if (pump && sorvel::pumpFrameworkMessagesIfOwner (1) == sorvel::FrameworkPumpResult::notOwner)
            pump = false;

        std::unique_lock<std::mutex> lock (queueMutex);
        if (queue.empty() && accepting)
            wakeUp.wait_for (lock, std::chrono::milliseconds (5));
    }
}

bool HeadlessMessageThread::isWorkerThread() const noexcept
{
    return workerIdReady && workerThreadId.load() == juce::Thread::getCurrentThreadId();
}

bool HeadlessMessageThread::enqueue (std::shared_ptr<QueuedTask> task)
{
    ++pendingCount;
    // Notified under the lock: a queued task may destroy this instance, and its
    // destructor takes the lock before the condition variable goes away.
    const std::lock_guard<std::mutex> lock (queueMutex);
    queue.push_back (std::move (task));
    wakeUp.notify_one();
    return true;
}

bool HeadlessMessageThread::invokeAsyncQueued (std::function<void()> fn)
{
    if (! fn || ! accepting)
        return false;

    auto task = std::make_shared<QueuedTask>();
    task->fn = [f = std::move (fn)] { f(); return true; };
    return enqueue (std::move (task));
}

bool HeadlessMessageThread::invokeAsync (std::function<void()> fn)
{
    if (! fn || ! accepting)
        return false;

    if (isCurrentThreadMessageThread())
    {
        try
        {
            fn();
        }
        catch (...)
        {
            jassertfalse;
        }
        return true;
    }

    return invokeAsyncQueued (std::move (fn));
}

bool HeadlessMessageThread::invokeBlocking (std::function<bool()> fn, int timeoutMs)
{
    if (! fn)
        return true;

    if (! accepting)
        return false;

    if (isCurrentThreadMessageThread())
    {
        try
        {
            return fn();
        }
        catch (...)
        {
            jassertfalse;
            return false;
        }
    }

    auto task = std::make_shared<QueuedTask>();
    task->fn = std::move (fn);
    auto future = task->result.get_future();
    enqueue (task);

    if (accepting)
    {
        if (timeoutMs > 0)
        {
            if (future.wait_for (std::chrono::milliseconds (timeoutMs)) != std::future_status::ready)
            {
                task->abandoned = true;
                return false;
            }
            return future.get();
        }

        return future.get();
    }

    if (future.wait_for (std::chrono::milliseconds (100)) == std::future_status::ready)
        return future.get();

    return false;
}

void HeadlessMessageThread::waitForQueueToDrain (int timeoutMs)
{
    if (! accepting)
        return;

    const int t = timeoutMs > 0 ? timeoutMs : 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (t);

    while (std::chrono::steady_clock::now() < deadline)
    {
        if (pendingCount.load() == 0 && isQueueEmpty())
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    if (isMessageManagerThread())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (t);
}

bool HeadlessMessageThread::waitUntilReady (int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));

    for (;;)
    {
        if (running)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

bool HeadlessMessageThread::isQueueEmpty() const
{
    const std::lock_guard<std::mutex> lock (queueMutex);
    return queue.empty();
}

void HeadlessMessageThread::dropQueuedTasks()
{
    const std::lock_guard<std::mutex> lock (queueMutex);
    while (! queue.empty())
    {
        queue.front()->result.set_value (false);
        queue.pop_front();
        --pendingCount;
    }
}

HeadlessMessageThread* HeadlessMessageThread::getRunningInstance()
{
    auto* instance = activeInstance.load();
    return instance != nullptr && instance->running ? instance : nullptr;
}

bool HeadlessMessageThread::isRunning()
{
    return getRunningInstance() != nullptr;
}

bool HeadlessMessageThread::isCurrentThreadMessageThread()
{
    auto* instance = activeInstance.load();
    return instance != nullptr && instance->isWorkerThread();
}

HeadlessMessageThread* HeadlessMessageThread::ensureActiveInSlot (std::unique_ptr<HeadlessMessageThread>& slot,
                                                                  WorkerThreadFactory workerThreadFactory,
                                                                  int readyTimeoutMs)
{
    if (auto* active = getRunningInstance())
        return active;

    if (slot != nullptr && ! slot->running)
        slot.reset();

    if (slot == nullptr)
        slot = std::make_unique<HeadlessMessageThread> (std::move (workerThreadFactory), readyTimeoutMs);

    auto* r = getRunningInstance();
    if (r != slot.get())
    {
        slot.reset();
        return r;
    }

    return slot.get();
}

HeadlessMessageThread* HeadlessMessageThread::getShared()
{
    static std::mutex sharedLock;
    static std::unique_ptr<HeadlessMessageThread> sharedSlot;

    const std::lock_guard<std::mutex> lock (sharedLock);
    return ensureActiveInSlot (sharedSlot, {}, 5000);
}

void HeadlessMessageThread::setInstanceForTesting (HeadlessMessageThread* instance)
{
    activeInstance = instance;
}

} // namespace sorvel::threading
