#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace audioengine::graph
{

/**
    Maps the reference sample clock (the blocks as they are processed) to the
    timeline (the position being played).

    The play head's current reference sample is the end of the last reference
    range it was given, i.e. the next sample to be played, so a position set
    to the start of the next contiguous block is not a jump.

    Fields are atomics: one thread (normally the audio thread) drives it, other
    threads may read it.
*/
class PlayHead
{
public:
    /** Stopped at timeline position 0. */
    PlayHead() = default;

    /** Moves the timeline position of the current reference sample; records a jump when it differs. */
    void setPosition (int64_t timelineSample) noexcept;

    /** Timeline position of the current reference sample. */
    int64_t getPosition() const noexcept;

    /** Starts (speed 1) from the current position. */
    void play() noexcept;

    /** Stops (speed 0) at the current position. */
    void stop() noexcept;

    bool isPlaying() const noexcept { return playing.load (std::memory_order_acquire); }

    /** The reference range of the block about to be processed. */
    void setReferenceSampleRange (juce::Range<int64_t> referenceSampleRange) noexcept;

    juce::Range<int64_t> getReferenceSampleRange() const noexcept;

    /** The timeline position a reference sample maps to (constant while stopped). */
    int64_t referenceSamplePositionToTimelinePosition (int64_t referenceSamplePosition) const noexcept;

    /** The reference sample at which the position last jumped (-1 when it never did). */
    int64_t getLastJumpTime() const noexcept { return lastJumpTime.load (std::memory_order_acquire); }

private:
    friend class PlayHeadState;

    std::atomic<int64_t> referenceStart { 0 }, referenceEnd { 0 };
    std::atomic<int64_t> syncReference { 0 }, syncTimeline { 0 };
    std::atomic<bool> playing { false };
    std::atomic<int64_t> lastJumpTime { -1 };
    std::atomic<uint64_t> numJumps { 0 };
};

/**
    Per-block view of a PlayHead for the nodes that play a timeline: whether
    the position jumped, whether playback started or stopped, and whether the
    block continues the previous one. Updated once per block on the audio
    thread.
*/
class PlayHeadState
{
public:
    explicit PlayHeadState (PlayHead& playHeadToUse) noexcept : playHead (playHeadToUse) {}

    PlayHead& playHead;

    /** Sets the play head's reference range for this block and works out the flags. */
    void update (juce::Range<int64_t> referenceSampleRange) noexcept;

    /** The timeline range this block plays (empty while stopped). */
    juce::Range<int64_t> getTimelineSampleRange() const noexcept { return timelineRange; }

    bool didPlayheadJump() const noexcept              { return jumped; }
    bool isContiguousWithPreviousBlock() const noexcept { return contiguous; }
    bool didPlaybackStart() const noexcept             { return started; }
    bool didPlaybackStop() const noexcept              { return stopped; }

private:
    juce::Range<int64_t> timelineRange, previousTimelineRange;
    uint64_t lastSeenJumps = 0;
    bool wasPlaying = false, firstUpdate = true;
    bool jumped = false, contiguous = false, started = false, stopped = false;
};

} // namespace audioengine::graph
