#pragma once

#include <sorvel_core/Models/NodeGraph/GraphChangeKinds.h>

#include <juce_core/juce_core.h>

#include <functional>

namespace sorvel
{

/**
    What the connection manager relies on of its graph. It carries its own
    weak-reference master, so that the manager's posted tasks can hold a
    juce::WeakReference to the host and find it gone.
*/
class IConnectionGraphHost
{
public:
    virtual ~IConnectionGraphHost() = default;

    /** True where graph work may run off the message thread (synchronous scope, headless, batch, render clone). */
    virtual bool allowsGraphWorkOffMessageThread() const = 0;

    /** Marks caches stale and bumps the graph revision. */
    virtual void invalidateGraphCaches() = 0;

    /** True while a preset apply suppresses rebuilds. */
    virtual bool isRebuildSuppressed() const = 0;

    /** True while a batch operation is open. */
    virtual bool isInBatchOperation() const = 0;

    /** True while graph operations must wait (loading, rendering, publishing). */
    virtual bool shouldDeferGraphOperations() const = 0;

    /** Records a rebuild to run once deferral ends. */
    virtual void markRebuildPending (int32_t reasonBits, ChangeOrigin origin) = 0;

    /** Posts work to the message thread, origin Internal. */
    virtual void postToMessageThread (std::function<void()> task) = 0;

    /** Asks for the rebuild that follows a connection change. */
    virtual void requestConnectionRebuild (GraphRebuildCoordinator::RebuildReason reason, ChangeOrigin origin) = 0;

    /** Notifies listeners of a connection change. */
    virtual void notifyConnectionChange (ChangeType type, ChangeOrigin origin) = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (IConnectionGraphHost)
};

} // namespace sorvel
