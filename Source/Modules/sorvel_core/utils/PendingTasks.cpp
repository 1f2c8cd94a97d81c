#include "PendingTasks.h"
#include "MessageThreadInvoker.h"

#include <juce_events/juce_events.h>
#include <thread>

namespace sorvel::environment
{

std::shared_ptr<pending_task::Handle> PendingTaskQueue::post (std::function<void()> task)
{
    auto handle = std::make_shared<pending_task::Handle>();

    const std::lock_guard<std::mutex> lock (mutex);
    entries.push_back ({ std::move (task), handle });
    return handle;
}

bool PendingTaskQueue::drain()
{
    bool ran = false;

    for (;;)
    {
        Entry entry;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (entries.empty())
                return ran;

            entry = std::move (entries.front());
            entries.pop_front();
        }

        if (entry.handle != nullptr)
            entry.handle->started = true;

        if (entry.task && (entry.handle == nullptr || ! entry.handle->cancelled))
        {
            try
            {
                entry.task();
            }
            catch (...)
            {
                // The poster learns nothing more than "completed"; the drain goes on.
            }
        }

        if (entry.handle != nullptr)
            entry.handle->completed = true;

        ran = true;
    }
}

bool PendingTaskQueue::isEmpty() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return entries.empty();
}

PendingTaskQueue& PendingTaskQueue::getShared()
{
    // Never destroyed: tasks may still be posted while static objects go.
    static auto* queue = new PendingTaskQueue();
    return *queue;
}

bool drainPendingTasks()
{
    return PendingTaskQueue::getShared().drain();
}

namespace pending_task
{
std::shared_ptr<Handle> post (std::function<void()> task)
{
    return PendingTaskQueue::getShared().post (std::move (task));
}

bool waitForPendingTaskComplete (const std::shared_ptr<Handle>& handle, int timeoutMs)
{
    if (handle == nullptr)
        return false;

    const auto start = juce::Time::getMillisecondCounter();
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    const bool onMessageThread = mm != nullptr && mm->isThisTheMessageThread();

    if (mm != nullptr && ! onMessageThread)
        MessageThreadInvoker::invokeAsync ([] { drainPendingTasks(); });

    while (! handle->completed)
    {
        if (juce::Time::getMillisecondCounter() - start >= (juce::uint32) juce::jmax (0, timeoutMs))
        {
            handle->cancelled = true;
            return handle->completed;
        }

        if (onMessageThread)
        {
            if (! drainPendingTasks())
                mm->runDispatchLoopUntil (1);
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    return true;
}
} // namespace pending_task

} // namespace sorvel::environment
