#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace sorvel::threading
{

/** A plain worker thread with a first-in-first-out task queue that plays the
    role of "the message thread" in runs without a JUCE message loop (the
    command-line batch mode, the headless pass of the built-in suites).

    One running instance at a time is published process-wide; most code asks
    getRunningInstance() instead of holding a pointer. Any thread may post.
    In a headless test environment with a JUCE MessageManager the idle worker
    also pumps JUCE's own queue, so that timers and async callbacks fire.

    Never destroy an instance from one of its own tasks: the destructor then
    cannot join the worker; it detaches it instead and reports an assertion. */
class HeadlessMessageThread
{
public:
    /** Starts a thread running the given body and returns it. */
    using WorkerThreadFactory = std::function<std::thread (std::function<void()>)>;

    /** Starts the worker (through the factory, or a plain std::thread when the
        factory is empty) and waits up to readyTimeoutMs for it to run. Only an
        instance whose worker became ready is published, and only when no other
        instance is published. An exception from the factory propagates. */
    explicit HeadlessMessageThread (WorkerThreadFactory workerThreadFactory = {}, int readyTimeoutMs = 5000);

    /** Stops accepting work, resolves queued tasks with false without running
        them, joins the worker and unpublishes this instance if it still is the
        published one. */
    ~HeadlessMessageThread();

    /** Runs fn on the worker and waits for its result. An empty fn gives true.
        Called on the worker itself it runs fn inline. With timeoutMs > 0 a wait
        that runs out marks the task abandoned (it will not run) and gives
        false; timeoutMs <= 0 waits without limit. A throwing fn gives false
        and an assertion report. */
    bool invokeBlocking (std::function<bool()> fn, int timeoutMs);

    /** Runs fn at once when called on the worker, else queues it. True when
        run or queued; false for an empty fn or a stopped instance. */
    bool invokeAsync (std::function<void()> fn);

    /** Always queues fn, also when called on the worker (it then runs after
        the current task). True when queued. */
    bool invokeAsyncQueued (std::function<void()> fn);

    /** Waits (polling every 1 ms, at most timeoutMs, at least 1 ms) until no
        task is pending; afterwards, on the JUCE message thread, runs JUCE's
        dispatch loop for timeoutMs. */
    void waitForQueueToDrain (int timeoutMs);

    /** Polls every 1 ms until the worker runs; false when timeoutMs passes first. */
    bool waitUntilReady (int timeoutMs) const;

    /** True when no task is queued (a task being run is not counted). */
    bool isQueueEmpty() const;

    /** Removes every queued task without running it; each waiter receives false. */
    void dropQueuedTasks();

    /** True while the worker's loop runs. */
    bool isWorkerRunning() const noexcept { return running.load(); }

    //==============================================================================
    /** The published instance while its worker runs, else null. */
    static HeadlessMessageThread* getRunningInstance();

    /** True when a published instance runs. */
    static bool isRunning();

    /** True when the calling thread is the published instance's worker. */
    static bool isCurrentThreadMessageThread();

    /** Returns a running published instance, creating one in the caller's slot
        when none runs. An instance that did not become ready in time (or that
        lost the race to be published) is neither returned nor kept. */
    static HeadlessMessageThread* ensureActiveInSlot (std::unique_ptr<HeadlessMessageThread>& slot,
                                                      WorkerThreadFactory workerThreadFactory,
                                                      int readyTimeoutMs);

    /** ensureActiveInSlot on a process-wide slot with the default factory and
        a 5000 ms start-up limit. Thread-safe. */
    static HeadlessMessageThread* getShared();

    /** Stores the pointer as the published instance unconditionally (tests only). */
    static void setInstanceForTesting (HeadlessMessageThread* instance);

private:
    struct QueuedTask
    {
        std::function<bool()> fn;
        std::promise<bool> result;
        std::atomic<bool> abandoned { false };
    };

    void workerBody();
    void workerLoop();
    bool enqueue (std::shared_ptr<QueuedTask> task);
    bool isWorkerThread() const noexcept;

    std::atomic<bool> accepting { false };
    std::atomic<bool> running { false };
    std::thread worker;
    std::deque<std::shared_ptr<QueuedTask>> queue;
    mutable std::mutex queueMutex;
    std::condition_variable wakeUp;
    std::atomic<int> pendingCount { 0 };
    std::atomic<juce::Thread::ThreadID> workerThreadId { nullptr };
    std::atomic<bool> workerIdReady { false };

    static std::atomic<HeadlessMessageThread*> activeInstance;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadlessMessageThread)
};

} // namespace sorvel::threading
