#include "audio_engine/graph/PlayHead.h"

namespace audioengine::graph
{

int64_t PlayHead::referenceSamplePositionToTimelinePosition (int64_t referenceSamplePosition) const noexcept
{
    const auto timeline = syncTimeline.load (std::memory_order_acquire);

    if (! playing.load (std::memory_order_acquire))
        return timeline;

    return timeline + (referenceSamplePosition - syncReference.load (std::memory_order_acquire));
}

int64_t PlayHead::getPosition() const noexcept
{
    return referenceSamplePositionToTimelinePosition (referenceEnd.load (std::memory_order_acquire));
}

void PlayHead::setPosition (int64_t timelineSample) noexcept
{
    const auto current = getPosition();
    syncReference.store (referenceEnd.load (std::memory_order_acquire), std::memory_order_release);
    syncTimeline.store (timelineSample, std::memory_order_release);

    if (timelineSample != current)
    {
        lastJumpTime.store (referenceEnd.load (std::memory_order_acquire), std::memory_order_release);
        numJumps.fetch_add (1, std::memory_order_acq_rel);
    }
}

void PlayHead::play() noexcept
{
    const auto current = getPosition();
    syncReference.store (referenceEnd.load (std::memory_order_acquire), std::memory_order_release);
    syncTimeline.store (current, std::memory_order_release);
    playing.store (true, std::memory_order_release);
}

void PlayHead::stop() noexcept
{
    const auto current = getPosition();
    playing.store (false, std::memory_order_release);
    syncReference.store (referenceEnd.load (std::memory_order_acquire), std::memory_order_release);
    syncTimeline.store (current, std::memory_order_release);
}

void PlayHead::setReferenceSampleRange (juce::Range<int64_t> range) noexcept
{
    referenceStart.store (range.getStart(), std::memory_order_release);
    referenceEnd.store (range.getEnd(), std::memory_order_release);
}

juce::Range<int64_t> PlayHead::getReferenceSampleRange() const noexcept
{
    return { referenceStart.load (std::memory_order_acquire), referenceEnd.load (std::memory_order_acquire) };
}

void PlayHeadState::update (juce::Range<int64_t> referenceSampleRange) noexcept
{
    const auto jumps = playHead.numJumps.load (std::memory_order_acquire);
    jumped = jumps != lastSeenJumps;
    lastSeenJumps = jumps;

    // The block's timeline range is measured against the play head's mapping
    // before its reference range moves on.
    const bool isPlaying = playHead.isPlaying();

    if (isPlaying)
    {
        const auto start = playHead.referenceSamplePositionToTimelinePosition (referenceSampleRange.getStart());
        timelineRange = { start, start + referenceSampleRange.getLength() };
    }
    else
    {
        const auto position = playHead.referenceSamplePositionToTimelinePosition (referenceSampleRange.getStart());
        timelineRange = { position, position };
    }

    playHead.setReferenceSampleRange (referenceSampleRange);

    started = isPlaying && ! wasPlaying;
    stopped = ! isPlaying && wasPlaying;
    contiguous = ! firstUpdate && ! jumped && ! started
                   && timelineRange.getStart() == previousTimelineRange.getEnd();

    wasPlaying = isPlaying;
    firstUpdate = false;
    previousTimelineRange = timelineRange;
}

} // namespace audioengine::graph
