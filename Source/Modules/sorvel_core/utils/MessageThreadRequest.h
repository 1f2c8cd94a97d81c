#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace sorvel
{

/**
    A request that audio-thread code raises and the message thread carries
    out. Raising only sets an atomic flag: it never allocates, locks or posts
    a message, so it is safe on the audio thread. A process-wide timer on the
    message thread (every 20 ms) runs the handler of every raised request
    once; raising it again before then still runs it once.

    The handler runs on the message thread and may do anything there
    (allocate, post, rebuild a graph, destroy other requests). A request that
    is destroyed is never run afterwards; its destructor waits for a handler
    that is running on another thread.
*/
class MessageThreadRequest
{
public:
    /** Registers the request. Any thread but the audio thread. */
    explicit MessageThreadRequest (std::function<void()> handler);

    /** Unregisters; waits for a running handler unless called on the message thread. Never on the audio thread. */
    ~MessageThreadRequest();

    /** Asks for the handler to run on the message thread. Any thread, audio thread included. */
    void raise() noexcept { state->raised.store (true); }

    bool isRaised() const noexcept { return state->raised.load(); }

    /** Runs every raised request's handler on the calling thread, which must
        be the message thread (the timer calls it; tests and code that wants
        the requests carried out before it goes on may call it too). Returns
        how many handlers ran. */
    static int serviceRaisedRequests();

    struct State
    {
        std::function<void()> handler;
        std::atomic<bool> raised { false }, removed { false };
        std::atomic<int> running { 0 };
    };

private:
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadRequest)
};

} // namespace sorvel
