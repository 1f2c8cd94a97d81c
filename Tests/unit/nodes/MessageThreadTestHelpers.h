#pragma once

#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/MessageThreadRequest.h>
#include <sorvel_core/utils/RunMode.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <thread>

namespace sorvel::tests
{

/** Makes sure posted work has a thread that runs it while the suite waits:
    off the framework's message thread (which may be blocked waiting for the
    suite) the shared headless message thread takes it. */
inline void ensureDispatchThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || ! mm->isThisTheMessageThread())
        sorvel::threading::HeadlessMessageThread::getShared();
}

/** Returns once work posted to the message thread before the call has run,
    requests raised from the audio thread (MessageThreadRequest) included,
    with what their handlers posted in turn. */
inline void letPostedWorkRun()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm != nullptr && mm->isThisTheMessageThread() && (sorvel::isUiTestModeEnabled() || ! sorvel::threading::HeadlessMessageThread::isRunning()))
    {
        MessageThreadRequest::serviceRaisedRequests();
        mm->runDispatchLoopUntil (50);
        return;
    }

    // Both message threads run their work in order: a blocking call returns
    // after everything queued before it, and the second one after what the
    // raised requests' handlers posted.
    MessageThreadInvoker::invokeBlocking ([] { MessageThreadRequest::serviceRaisedRequests(); return true; }, 5000);
    MessageThreadInvoker::invokeBlocking ([] { return true; }, 5000);
}

/** Waits until condition holds (dispatching framework messages when this is
    the framework's message thread), at most limitMs. True when it held. */
inline bool waitUntil (const std::function<bool()>& condition, int limitMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        auto* mm = juce::MessageManager::getInstanceWithoutCreating();

        if (mm != nullptr && mm->isThisTheMessageThread())
            mm->runDispatchLoopUntil (1);
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

} // namespace sorvel::tests
