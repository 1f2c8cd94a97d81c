#pragma once

#include <juce_events/juce_events.h>
#include <functional>
#include <memory>

namespace sorvel::tests
{

/** Runs the body on the framework's message thread (where timers and
    callAsync messages are delivered) and waits for it, at most timeoutMs. The
    suites run on a worker thread; a body that must watch messages arrive
    turns the loop itself with pumpMessagesUntil. False when the body did not
    finish in time or no message thread exists. */
inline bool callOnJuceMessageThread (std::function<void()> body, int timeoutMs = 120000)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return false;

    if (mm->isThisTheMessageThread())
    {
        body();
        return true;
    }

    auto done = std::make_shared<juce::WaitableEvent>();
    auto shared = std::make_shared<std::function<void()>> (std::move (body));
    if (! juce::MessageManager::callAsync ([shared, done] { (*shared)(); done->signal(); }))
        return false;

    return done->wait (timeoutMs);
}

/** On the message thread: dispatches messages until the condition holds,
    at most maxRounds turns of 5 ms. Returns the condition. */
inline bool pumpMessagesUntil (const std::function<bool()>& condition, int maxRounds = 6000)
{
    auto* mm = juce::MessageManager::getInstance();
    jassert (mm->isThisTheMessageThread());

    for (int i = 0; i < maxRounds && ! condition(); ++i)
        mm->runDispatchLoopUntil (5);

    return condition();
}

} // namespace sorvel::tests
