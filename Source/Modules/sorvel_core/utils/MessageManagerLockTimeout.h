#pragma once

#include <juce_events/juce_events.h>
#include <memory>

namespace sorvel
{

/** Records the calling thread as the process's main thread unless one is
    recorded already. The process entry and the test runner call it early; acquireMessageManagerLockWithTimeout
    treats that thread specially while it has not yet become the message thread. */
void recordProcessMainThread();

/** The message-loop gate used by owners of message-thread objects.

    Returns null when no message manager exists or the caller already is the
    message thread (the caller may then act directly). On the recorded main
    thread that is not yet the message thread it first waits, in 10 ms steps
    for at most 2000 ms, for it to become one. Otherwise it builds a
    juce::MessageManagerLock: mode 1 cannot be aborted; any other mode gives up
    when the calling juce::Thread is asked to exit. The caller checks
    lockWasGained(). Never call it on the audio thread. */
std::unique_ptr<juce::MessageManagerLock> acquireMessageManagerLockWithTimeout (int mode);

/** Like acquireMessageManagerLockWithTimeout, but the wait for the lock also
    gives up after timeoutMs milliseconds, also for callers that are not a
    juce::Thread (a watchdog aborts the attempt), and as soon as a calling
    juce::Thread is asked to exit. Use it wherever a caller
    must not hang on a message thread that is itself waiting for the caller. */
std::unique_ptr<juce::MessageManagerLock> acquireMessageManagerLockWithDeadline (int timeoutMs);

} // namespace sorvel
