#pragma once

#include "ITransport.h"

#include <cstdint>
#include <functional>

namespace sorvel
{

/**
    The preview or offline session as the node graph, its transport context
    manager and the tests see it: whether it has an engine Edit, whether its
    playback is ready, its transport, and change notification.
*/
class IAudioSession
{
public:
    virtual ~IAudioSession() = default;

    /** Sessions are opened by their owner; false here. */
    virtual bool openSession() = 0;

    /** Sessions are closed by their owner; does nothing here. */
    virtual void closeSession() = 0;

    /** True while the session has an Edit. */
    virtual bool isOpen() const = 0;

    /** The session's generation; 0 is the invalid sentinel. */
    virtual int64_t currentGeneration() const = 0;

    /** Runs fn with the session held open; false when it cannot (fn not called). */
    virtual bool withSession (const std::function<void()>& fn) = 0;

    /** True while the session has an Edit. */
    virtual bool hasEdit() const = 0;

    /** Makes the Edit when it is missing; force makes it also where the run
        environment would leave the session without one. */
    virtual bool ensureEditExists (bool force) = 0;

    /** True when the graph may rely on an allocated playback context. */
    virtual bool isPlaybackContextReady() const = 0;

    /** True when the graph may rely on the Edit having a length. */
    virtual bool hasNonZeroEditLength() const = 0;

    /** Allocates the Edit's playback context when there is an Edit. */
    virtual void ensurePlaybackContext() = 0;

    /** The transport's playing flag; false without an Edit. */
    virtual bool isTransportPlaying() const = 0;

    /** True while the transport is inside a stop; false without an Edit. */
    virtual bool isTransportStopping() const = 0;

    /** The transport position in seconds; 0 without an Edit. */
    virtual double getTransportPositionSeconds() const = 0;

    /** The transport as the graph drives it (never null). */
    virtual ITransport* getTransportInterface() = 0;

    /** Remembers the last known playing flag (ignored offline). */
    virtual void setCachedTransportPlaying (bool playing) = 0;

    /** Puts playback back as it was before the graph swapped its engine graph. */
    virtual void restoreTransportAfterGraphSwap() = 0;

    /** True when the session renders offline: no device playback. */
    virtual bool isOfflineRenderingMode() const = 0;

    /** True while a file load is changing the Edit. */
    virtual bool isInScopedLoading() const = 0;

    /** Asks for a playback speed; false when refused. */
    virtual bool setPlaybackSpeed (double ratio) = 0;

    /** The applied speed ratio. */
    virtual double getCurrentPlaybackSpeed() const = 0;

    /** Adds a callback run after a file load, a playback-context change or a
        speed change; returns its id. */
    virtual int64_t addChangedCallback (std::function<void()> callback) = 0;

    /** Removes the callback with that id. */
    virtual void removeChangedCallback (int64_t id) = 0;
};

} // namespace sorvel
