#pragma once

namespace sorvel
{

/** The transport of a session as the node graph drives it around a graph
    swap. Every operation does nothing (false, 0) while no transport is bound. */
class ITransport
{
public:
    virtual ~ITransport() = default;

    /** Starts playback. */
    virtual void play() = 0;

    /** Stops playback; the position stays. */
    virtual void stop() = 0;

    /** True while playing. */
    virtual bool isPlaying() const = 0;

    /** Moves the play position. */
    virtual void seekToSeconds (double seconds) = 0;

    /** Starts playback even when a start is already under way. */
    virtual void playForce() = 0;
};

} // namespace sorvel
