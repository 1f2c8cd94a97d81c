#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <vector>

namespace sorvel
{

/** A list of change callbacks that any thread may add to, remove from and
    notify. Each callback gets a subscription id (from 1 up) that removes it
    again. notifyAll copies the list under the lock and calls the copies
    after leaving it, so a callback may add or remove subscriptions (its own
    included) without deadlocking, and a slow callback never blocks others
    from subscribing. */
class CallbackRegistry
{
public:
    using Callback = std::function<void()>;

    /** Appends the callback; returns its subscription id (0 for an empty one,
        which is not added). */
    juce::int64 add (Callback callback);

    /** Removes the subscription; an unknown id changes nothing. */
    void remove (juce::int64 id);

    /** Calls every callback on the calling thread, in the order added. */
    void notifyAll() const;

    int size() const;

private:
    struct Entry
    {
        juce::int64 id;
        Callback callback;
    };

    juce::CriticalSection lock;
    std::vector<Entry> entries;
    juce::int64 nextId = 1;
};

} // namespace sorvel
