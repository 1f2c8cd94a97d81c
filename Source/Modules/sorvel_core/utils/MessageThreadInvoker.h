#pragma once

#include "HeadlessMessageThread.h"
#include "PendingTasks.h"
#include "RunMode.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

namespace sorvel
{

/**
    The one way to get work run on "the message thread" from any thread:
    the headless message thread when one runs and UI test mode is off, else
    the framework's message thread.

    - invokeAsync runs the callable at once when the caller already is that
      thread, else posts it;
    - invokeAsyncQueued always posts;
    - invokeBlocking runs the callable there and waits for its result, at most
      timeoutMs (a negative value waits without limit; 0 does not wait).

    Every operation returns false, dropping the callable, when no message
    thread of either kind exists. A caller that is the message thread or
    holds the framework's message-manager lock never waits on a message.
    Callables are moved into shared holders, so a posted message may outlive
    its caller; a timed-out blocking call never returns while its callable is
    still running, so the callable may refer to the caller's stack.

    Posting allocates: never call these on the audio thread in the steady state.
*/
struct MessageThreadInvoker
{
    template <typename Callable>
    static bool invokeAsync (Callable&& callable)
    {
        if (auto* headless = usableHeadlessThread())
            return headless->invokeAsync (wrapVoid (std::forward<Callable> (callable)));

        auto* mm = juce::MessageManager::getInstanceWithoutCreating();

        if (mm == nullptr)
            return false;

        if (mm->isThisTheMessageThread())
        {
            callable();
            return true;
        }

        return juce::MessageManager::callAsync (wrapVoid (std::forward<Callable> (callable)));
    }

    template <typename Callable>
    static bool invokeAsyncQueued (Callable&& callable)
    {
        if (auto* headless = usableHeadlessThread())
            return headless->invokeAsyncQueued (wrapVoid (std::forward<Callable> (callable)));

        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return false;

        return juce::MessageManager::callAsync (wrapVoid (std::forward<Callable> (callable)));
    }

    template <typename Callable>
    static bool invokeBlocking (Callable&& callable, int timeoutMs, const juce::String& label = {})
    {
        juce::ignoreUnused (label);
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();

        if (mm == nullptr)
        {
            if (auto* headless = threading::HeadlessMessageThread::getRunningInstance())
                return headless->invokeBlocking (wrapBool (std::forward<Callable> (callable)), timeoutMs);

            return false;
        }

        const bool onFrameworkThread = mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager();

        if (! onFrameworkThread)
            if (auto* headless = usableHeadlessThread())
                return headless->invokeBlocking (wrapBool (std::forward<Callable> (callable)), timeoutMs);

        if (onFrameworkThread || (! isUiTestModeEnabled() && threading::HeadlessMessageThread::isCurrentThreadMessageThread()))
            return runCatching (callable);

        return invokeBlockingOnFrameworkThread (std::forward<Callable> (callable), timeoutMs);
    }

    /** Like invokeBlocking, but always the framework's message thread, never
        the headless one: for objects whose framework code asserts that thread
        or takes the message-manager lock (hosted plug-in instances). */
    template <typename Callable>
    static bool invokeBlockingOnFrameworkThread (Callable&& callable, int timeoutMs)
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();

        if (mm == nullptr)
            return false;

        if (mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager())
            return runCatching (callable);

        auto state = std::make_shared<InvokeState>();
        auto holder = std::make_shared<std::decay_t<Callable>> (std::forward<Callable> (callable));

        const bool posted = juce::MessageManager::callAsync ([state, holder]
        {
            {
                const std::lock_guard<std::mutex> lock (state->mutex);

                if (! state->abandoned)
                {
                    state->result = runCatching (*holder);
                    state->completed = true;
                }
            }

            state->done.signal();
        });

        if (! posted)
            return false;

        if (timeoutMs != 0 && state->done.wait (timeoutMs < 0 ? -1.0 : (double) timeoutMs))
            return state->completed && state->result;

        // Timed out: a callable that has started is waited for, one that has
        // not will never run.
        const std::lock_guard<std::mutex> lock (state->mutex);
        state->abandoned = true;
        return state->completed && state->result;
    }

    /** Makes the process-wide pending-task queue be drained where its tasks
        must run: on the framework's message thread at once (true); from
        another thread by queueing a drain on the headless message thread
        (when one runs and UI test mode is off) or posting one to the message
        queue, returning whether it was placed; false with neither. */
    static bool waitForPendingTaskComplete()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();

        if (mm != nullptr && mm->isThisTheMessageThread())
        {
            environment::drainPendingTasks();
            return true;
        }

        if (auto* headless = usableHeadlessThread())
            return headless->invokeAsyncQueued ([] { environment::drainPendingTasks(); });

        if (mm == nullptr)
            return false;

        return juce::MessageManager::callAsync ([] { environment::drainPendingTasks(); });
    }

private:
    struct InvokeState
    {
        juce::WaitableEvent done;
        std::mutex mutex;
        bool abandoned = false;
        bool completed = false;
        bool result = false;
    };

    static threading::HeadlessMessageThread* usableHeadlessThread()
    {
        if (isUiTestModeEnabled())
            return nullptr;

        return threading::HeadlessMessageThread::getRunningInstance();
    }

    template <typename Callable>
    static bool runCatching (Callable& callable)
    {
        try
        {
            if constexpr (std::is_convertible_v<decltype (callable()), bool>)
                return callable();
            else
            {
                callable();
                return true;
            }
        }
        catch (...)
        {
            jassertfalse; // an exception escaped work run for another thread
            return false;
        }
    }

    template <typename Callable>
    static std::function<void()> wrapVoid (Callable&& callable)
    {
        auto holder = std::make_shared<std::decay_t<Callable>> (std::forward<Callable> (callable));
        return [holder] { (*holder)(); };
    }

    template <typename Callable>
    static std::function<bool()> wrapBool (Callable&& callable)
    {
        auto holder = std::make_shared<std::decay_t<Callable>> (std::forward<Callable> (callable));
        return [holder] { return runCatching (*holder); };
    }
};

} // namespace sorvel
