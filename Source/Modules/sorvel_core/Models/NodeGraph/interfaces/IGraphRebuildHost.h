#pragma once

class RebuildGuardState;

namespace sorvel
{

/** What the rebuild guard reaches of its graph. */
class IGraphRebuildHost
{
public:
    virtual ~IGraphRebuildHost() = default;

    /** True where graph work may run off the message thread. */
    virtual bool allowsGraphWorkOffMessageThread() const = 0;

    /** True from the first step of the graph's destructor on. Any thread, lock-free. */
    virtual bool isShuttingDown() const = 0;

    /** True while a deferred rebuild is recorded. */
    virtual bool isDeferredRebuildPending() const = 0;

    /** Asks for a forced unified rebuild after a delay in milliseconds. Any thread. */
    virtual void requestForcedUnifiedRebuildAfterDelay (int delayMs) = 0;

    /** The guard's shared state; null once the graph released it. */
    virtual RebuildGuardState* getRebuildGuardState() = 0;
};

} // namespace sorvel
