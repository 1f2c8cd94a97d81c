#include "MessageThreadRequest.h"

#include <mutex>
#include <thread>
#include <vector>

namespace sorvel
{
namespace
{
constexpr int serviceIntervalMs = 20;

/** The requests of the process and the timer that services them. It is never
    destroyed (timer callbacks may still be queued at exit); its timer runs
    only while requests exist. */
class RequestRegistry : private juce::Timer
{
public:
    static RequestRegistry& get()
    {
        static auto* registry = new RequestRegistry();
        return *registry;
    }

    void add (std::shared_ptr<MessageThreadRequest::State> state)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        states.push_back (std::move (state));
        updateTimerLocked();
    }

    void remove (const MessageThreadRequest::State* state)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        states.erase (std::remove_if (states.begin(), states.end(), [state] (auto& s) { return s.get() == state; }), states.end());
        updateTimerLocked();
    }

    int service()
    {
        std::vector<std::shared_ptr<MessageThreadRequest::State>> raised;

        {
            const std::lock_guard<std::mutex> lock (mutex);

            for (auto& s : states)
            {
                if (s->raised.exchange (false))
                {
                    s->running.fetch_add (1);
                    raised.push_back (s);
                }
            }
        }

        int ran = 0;

        for (auto& s : raised)
        {
            // An earlier handler may have destroyed this request meanwhile.
            if (! s->removed.load() && s->handler != nullptr)
            {
                s->handler();
                ++ran;
            }

            s->running.fetch_sub (1);
        }

        return ran;
    }

private:
    void timerCallback() override { service(); }

    void updateTimerLocked()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();

        if (states.empty())
            stopTimer();
        else if (mm != nullptr && ! isTimerRunning())
            startTimer (serviceIntervalMs);
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<MessageThreadRequest::State>> states;
};
} // namespace

MessageThreadRequest::MessageThreadRequest (std::function<void()> handler)
    : state (std::make_shared<State>())
{
    state->handler = std::move (handler);
    RequestRegistry::get().add (state);
}

MessageThreadRequest::~MessageThreadRequest()
{
    state->removed = true;
    RequestRegistry::get().remove (state.get());

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    const bool onMessageThread = mm != nullptr && mm->isThisTheMessageThread();

    // A handler running on the message thread finishes before its request's
    // owner goes, unless the owner is being destroyed by that very thread.
    if (! onMessageThread)
        while (state->running.load() != 0)
            std::this_thread::yield();
}

int MessageThreadRequest::serviceRaisedRequests()
{
    return RequestRegistry::get().service();
}

} // namespace sorvel
