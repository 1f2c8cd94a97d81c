#pragma once

#include "MessageThreadInvoker.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace sorvel::threading
{

/**
    Lets an object that lives on the message thread receive callbacks from
    other threads, and start detached workers, without any of them running
    against freed memory, and without its destructor deadlocking.

    The owner keeps a QuiesceState in a shared pointer. Posts reach the owner
    only through a weak reference (the owner must be weak-referenceable with
    juce::WeakReference, and should create its weak-reference master in its
    constructor) and are counted while in flight. The owner's destructor:
      1. sets isBeingDestroyed (rejects new posts; queued ones skip their body),
      2. waits, with a deadline, for its detached workers,
      3. unless it runs on the dispatch thread, waits with a deadline for
         callbacks in flight,
      4. drops its reference to the state.
*/
struct WeakRefDispatchHelper
{
    struct QuiesceState
    {
        std::atomic<bool> isBeingDestroyed { false };
        std::atomic<int> inFlightDispatches { 0 };
        std::atomic<int> pendingDetachedWorkers { 0 };
        std::mutex mutex;
        std::condition_variable condition;
        int blockedWaiters = 0; ///< threads inside one of the waits below (guarded by mutex)

        void wakeAll()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            condition.notify_all();
        }
    };

    using StatePtr = std::shared_ptr<QuiesceState>;

    /** Held by one posted callback; lowers the in-flight count when the callback is gone. */
    class SharedCounterGuard
    {
    public:
        explicit SharedCounterGuard (StatePtr s) : state (std::move (s)) {}
        ~SharedCounterGuard()
        {
            state->inFlightDispatches.fetch_sub (1);
            state->wakeAll();
        }

    private:
        StatePtr state;
        JUCE_DECLARE_NON_COPYABLE (SharedCounterGuard)
    };

    /** Held by a detached worker that uses the owner. */
    class SharedWorkerGuard
    {
    public:
        explicit SharedWorkerGuard (StatePtr s) : state (std::move (s)) { state->pendingDetachedWorkers.fetch_add (1); }
        ~SharedWorkerGuard()
        {
            state->pendingDetachedWorkers.fetch_sub (1);
            state->wakeAll();
        }

    private:
        StatePtr state;
        JUCE_DECLARE_NON_COPYABLE (SharedWorkerGuard)
    };

    /** Hands callable (taking the owner) to the message thread. False, with the
        callable dropped, when either pointer is null, destruction has begun,
        or no message thread accepts it. The callable never runs after
        destruction began or once the owner is gone. */
    template <typename Owner, typename Callable>
    static bool postWeakRefAsync (Owner* owner, const StatePtr& state, Callable&& callable)
    {
        if (owner == nullptr || state == nullptr)
            return false;

        state->inFlightDispatches.fetch_add (1); // before the check: a destructor that starts now sees us

        if (state->isBeingDestroyed.load())
        {
            state->inFlightDispatches.fetch_sub (1);
            state->wakeAll();
            return false;
        }

        juce::WeakReference<Owner> weak (owner);
        auto guard = std::make_shared<SharedCounterGuard> (state);

        return MessageThreadInvoker::invokeAsync ([weak, state, guard, fn = std::forward<Callable> (callable)]() mutable
        {
            if (state->isBeingDestroyed.load())
                return;

            if (auto* target = weak.get())
                fn (*target);
        });
    }

    /** What the caller's thread is, for isDispatchTarget. */
    struct CallerThreadFacts
    {
        bool isHeadlessWorker = false;        ///< the headless message thread's worker
        bool hasMessageManager = false;       ///< a framework message manager exists
        bool isFrameworkMessageThread = false;
        bool holdsMessageManagerLock = false;
        bool headlessThreadRunning = false;
        bool uiTestMode = false;
    };

    /** The decision behind isCurrentThreadDispatchTarget, as a pure function.
        The framework's thread is the target only while the framework runs the
        dispatched work: while the headless thread runs it, a body may be
        executing there right now, so an owner destroyed on the framework's
        thread must still wait for its in-flight callbacks. */
    static bool isDispatchTarget (const CallerThreadFacts& facts)
    {
        if (facts.isHeadlessWorker)
            return true;

        if (! facts.hasMessageManager)
            return false;

        const bool frameworkDispatches = ! facts.headlessThreadRunning || facts.uiTestMode;

        return frameworkDispatches
            && (facts.isFrameworkMessageThread || facts.holdsMessageManagerLock);
    }

    /** True when the caller is the thread that runs dispatched work. */
    static bool isCurrentThreadDispatchTarget()
    {
        CallerThreadFacts facts;
        facts.isHeadlessWorker = HeadlessMessageThread::isCurrentThreadMessageThread();

        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        {
            facts.hasMessageManager = true;
            facts.isFrameworkMessageThread = mm->isThisTheMessageThread();
            facts.holdsMessageManagerLock = mm->currentThreadHasLockedMessageManager();
        }

        facts.headlessThreadRunning = HeadlessMessageThread::isRunning();
        facts.uiTestMode = isUiTestModeEnabled();
        return isDispatchTarget (facts);
    }

    using Deadline = std::chrono::steady_clock::time_point;

    static bool cvWaitUntilWorkersZero (QuiesceState& state, std::unique_lock<std::mutex>& lock, Deadline deadline)
    {
        return waitCounted (state, lock, deadline, [&] { return state.pendingDetachedWorkers.load() == 0; });
    }

    static bool cvWaitUntilInFlightZero (QuiesceState& state, std::unique_lock<std::mutex>& lock, Deadline deadline)
    {
        return waitCounted (state, lock, deadline, [&] { return state.inFlightDispatches.load() == 0; });
    }

    static bool cvWaitUntilBothZero (QuiesceState& state, std::unique_lock<std::mutex>& lock, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));
        return waitCounted (state, lock, deadline, [&]
        {
            return state.pendingDetachedWorkers.load() == 0 && state.inFlightDispatches.load() == 0;
        });
    }

    /** The number of threads blocked in one of the waits: one seen under the
        state's mutex has released it inside the wait and not yet returned. */
    static int countBlockedWaiters (QuiesceState& state)
    {
        const std::lock_guard<std::mutex> lock (state.mutex);
        return state.blockedWaiters;
    }

private:
    // The count changes only with the mutex held, so an observer that takes
    // the mutex never sees a waiter that has not reached the condition yet.
    template <typename Predicate>
    static bool waitCounted (QuiesceState& state, std::unique_lock<std::mutex>& lock, Deadline deadline, Predicate&& isDone)
    {
        ++state.blockedWaiters;
        const bool done = state.condition.wait_until (lock, deadline, std::forward<Predicate> (isDone));
        --state.blockedWaiters;
        return done;
    }
};

} // namespace sorvel::threading
