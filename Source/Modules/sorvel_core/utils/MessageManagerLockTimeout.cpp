#include "MessageManagerLockTimeout.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sorvel
{
namespace
{
std::atomic<juce::Thread::ThreadID> recordedMainThread { nullptr };

/** Never started: it only carries the exit signal that aborts a lock attempt. */
class DeadlineThread final : public juce::Thread
{
public:
    DeadlineThread() : juce::Thread ("MessageManagerLock deadline") {}
    void run() override {}
};

bool lockTimeoutIsMessageThreadNow()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

/** Waits on the recorded main thread until it has become the message thread.
    True when it has. */
bool waitForMainThreadToBecomeMessageThread()
{
    const auto current = juce::Thread::getCurrentThreadId();
    const auto main = recordedMainThread.load();

    if (main == nullptr || current != main)
        return false;

    const auto start = juce::Time::getMillisecondCounter();

    while (juce::Time::getMillisecondCounter() - start < 2000)
    {
        if (lockTimeoutIsMessageThreadNow())
            return true;

        juce::Thread::sleep (10);
    }

    return lockTimeoutIsMessageThreadNow();
}
} // namespace

void recordProcessMainThread()
{
    // The first caller wins: the dispatcher and the test runner both record.
    juce::Thread::ThreadID expected = nullptr;
    recordedMainThread.compare_exchange_strong (expected, juce::Thread::getCurrentThreadId());
}

std::unique_ptr<juce::MessageManagerLock> acquireMessageManagerLockWithTimeout (int mode)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread())
        return nullptr;

    if (waitForMainThreadToBecomeMessageThread())
        return nullptr;

    try
    {
        auto* abortThread = mode == 1 ? nullptr : juce::Thread::getCurrentThread();
        return std::make_unique<juce::MessageManagerLock> (abortThread);
    }
    catch (...)
    {
        jassertfalse;
        return nullptr;
    }
}

std::unique_ptr<juce::MessageManagerLock> acquireMessageManagerLockWithDeadline (int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread())
        return nullptr;

    if (waitForMainThreadToBecomeMessageThread())
        return nullptr;

    DeadlineThread deadline;
    std::mutex mutex;
    std::condition_variable condition;
    bool finished = false;

    auto* caller = juce::Thread::getCurrentThread();

    // A caller already asked to exit gets a lock that was not gained, never
    // one that a quick message thread happened to grant before the watchdog's
    // first look.
    if (caller != nullptr && caller->threadShouldExit())
        deadline.signalThreadShouldExit();

    // Gives up at the deadline, or as soon as the calling juce::Thread is
    // asked to exit.
    std::thread watchdog ([&]
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));
        std::unique_lock<std::mutex> lock (mutex);

        while (! finished)
        {
            if (std::chrono::steady_clock::now() >= end || (caller != nullptr && caller->threadShouldExit()))
            {
                deadline.signalThreadShouldExit();
                return;
            }

            condition.wait_for (lock, std::chrono::milliseconds (5));
        }
    });

    std::unique_ptr<juce::MessageManagerLock> result;

    try
    {
        result = std::make_unique<juce::MessageManagerLock> (&deadline);
    }
    catch (...)
    {
        jassertfalse;
    }

    {
        const std::lock_guard<std::mutex> lock (mutex);
        finished = true;
    }

    condition.notify_all();
    watchdog.join();
    return result;
}

} // namespace sorvel
