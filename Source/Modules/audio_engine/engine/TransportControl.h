#pragma once

#include "audio_engine/engine/ResamplingQuality.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace audioengine
{

class Edit;
class EditPlaybackContext;

/**
    Play, stop, position and loop of one edit, and the edit's playback
    context.

    Control calls belong to the edit's thread (the message thread or the
    thread that owns the edit); isPlaying and getPosition may be read from any
    thread. The playback context reads the atomics below once per chunk and
    advances the position while playing. The transport never stops by itself
    at the edit's end: tails keep playing until someone stops it.

    Change messages (playing started or stopped) are sent synchronously when
    the calling thread holds the message manager, asynchronously when another
    thread does, and not at all without a message manager; Listener callbacks
    are always synchronous.
*/
class TransportControl : public juce::ChangeBroadcaster
{
public:
    explicit TransportControl (Edit&);
    ~TransportControl() override;

    Edit& edit;

    /** Starts playing at once (making a playback context when there is none). The flag never prevents it. */
    void play (bool justSendMMCIfEnabled);

    /** Stops at once, keeping the position. clearDevices also resets the playback graph (readers, resamplers). */
    void stop (bool discardRecordings, bool clearDevices, bool canSendMMCStop = true);

    bool isPlaying() const noexcept  { return playing.load (std::memory_order_acquire); }
    bool isStopping() const noexcept { return stopping.load (std::memory_order_acquire); }

    /** Moves playback to a time in seconds (not below 0; may lie past the edit's end). */
    void setPosition (double seconds);
    double getPosition() const noexcept { return position.load (std::memory_order_acquire); }

    void setLooping (bool shouldLoop);
    bool isLooping() const noexcept { return looping.load (std::memory_order_acquire); }

    /** While looping, playback wraps from the range's end to its start. */
    void setLoopRange (TimeRange);
    TimeRange getLoopRange() const noexcept;

    /** Makes the playback context when missing, or a new one when alwaysReallocate is set. */
    void ensureContextAllocated (bool alwaysReallocate = false);

    /** Stops using the device, deinitialises the plug-ins and deletes the context. */
    void freePlaybackContext();

    EditPlaybackContext* getCurrentPlaybackContext() const noexcept { return playbackContext.get(); }

    struct Listener
    {
        virtual ~Listener() = default;
        /** The playback context was made, remade or freed. */
        virtual void playbackContextChanged() {}
    };

    void addListener (Listener*);
    void removeListener (Listener*);

    /**
        While any inhibitor lives, structural edit changes do not rebuild the
        playback graph; the last one to go performs a rebuild that was asked for.
    */
    class ReallocationInhibitor
    {
    public:
        explicit ReallocationInhibitor (TransportControl&);
        ~ReallocationInhibitor();

    private:
        TransportControl& transport;
        JUCE_DECLARE_NON_COPYABLE (ReallocationInhibitor)
    };

    /** Called by the edit after a change that playback must follow. */
    void editStructureChanged();

    //==============================================================================
    /** Read and written by the playback context on the device thread. */
    struct PlaybackState
    {
        std::atomic<double> pendingSeek { -1.0 };   ///< seconds; below 0: none
        std::atomic<bool> pendingReset { false };
    };

    PlaybackState playbackState;

    /** The context writes the position it has reached (seconds). */
    void setPositionFromPlayback (double seconds) noexcept { position.store (seconds, std::memory_order_release); }

private:
    void sendPlayStateChange();
    void rebuildIfNeeded();

    std::atomic<bool> playing { false }, stopping { false }, looping { false };
    std::atomic<double> position { 0.0 }, loopStart { 0.0 }, loopEnd { 0.0 };
    std::unique_ptr<EditPlaybackContext> playbackContext;
    juce::ListenerList<Listener> listeners;
    int numInhibitors = 0;
    bool rebuildPending = false;

    JUCE_DECLARE_NON_COPYABLE (TransportControl)
};

} // namespace audioengine
