#pragma once

#include <memory>
#include <mutex>

/**
    Lets work the graph posts to the message thread use the graph only while
    it lives. A posted task runs inside the gate; the graph's destructor
    closes it, which waits for a task running at that moment and turns away
    every later one. A weak reference alone cannot do this when the graph is
    destroyed on another thread: the task could pass its check and then run
    on a graph being torn down.

    Recursive, so a task that ends up destroying the graph may close the gate
    from inside.
*/
class GraphPostGate
{
public:
    /** Runs fn while the gate is open; false, without running it, once closed. */
    template <typename Fn>
    bool runIfOpen (Fn&& fn)
    {
        const std::lock_guard<std::recursive_mutex> lock (mutex);
        if (! open)
            return false;
        fn();
        return true;
    }

    /** Waits for a running task, then turns every later one away. */
    void close()
    {
        const std::lock_guard<std::recursive_mutex> lock (mutex);
        open = false;
    }

private:
    std::recursive_mutex mutex;
    bool open = true;
};
