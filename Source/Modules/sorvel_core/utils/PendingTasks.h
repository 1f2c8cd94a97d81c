#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace sorvel::environment
{

namespace pending_task
{
/** Shared by the poster and the queue entry. The flags only ever go from
    false to true: started when a drain takes the task, completed when it has
    run (or was skipped because the poster cancelled it first). */
struct Handle
{
    std::atomic<bool> completed { false };
    std::atomic<bool> started { false };
    std::atomic<bool> cancelled { false };
};
} // namespace pending_task

/**
    A first-in-first-out queue of tasks that waiting code runs on its own
    thread: the test harness drains the process-wide queue around every
    millisecond of message dispatching, and a message thread that waits for
    one of its own tasks drains it itself.

    The mutex is held only while an entry is appended or taken, never while a
    task runs, so a task may post further tasks or drain again. Several
    threads may drain at once; each entry is taken by exactly one of them.
*/
class PendingTaskQueue
{
public:
    /** Appends the task at the back; returns its handle. */
    std::shared_ptr<pending_task::Handle> post (std::function<void()> task);

    /** Takes the entries one by one from the front and runs each task unless
        its handle was cancelled; an exception from a task is dropped. Tasks
        posted meanwhile run in the same call. True when at least one entry
        was taken. */
    bool drain();

    /** True when nothing is queued (a task being run is not counted). */
    bool isEmpty() const;

    /** The queue of the process, made on first use (thread-safe), never destroyed. */
    static PendingTaskQueue& getShared();

private:
    struct Entry
    {
        std::function<void()> task;
        std::shared_ptr<pending_task::Handle> handle;
    };

    mutable std::mutex mutex;
    std::deque<Entry> entries;
};

/** Drains the process-wide queue on the calling thread (PendingTaskQueue::drain). */
bool drainPendingTasks();

namespace pending_task
{
/** Appends the task to the process-wide queue. */
std::shared_ptr<Handle> post (std::function<void()> task);

/** Waits until the handle's task has been taken and run (or skipped). On
    the framework's message thread the wait drains the queue itself and lets
    the message loop run in 1 ms steps; elsewhere it asks the message thread
    to drain and polls every 1 ms. When timeoutMs passes first it cancels the
    task (one not yet taken will not run) and returns false. */
bool waitForPendingTaskComplete (const std::shared_ptr<Handle>& handle, int timeoutMs);
} // namespace pending_task

} // namespace sorvel::environment
