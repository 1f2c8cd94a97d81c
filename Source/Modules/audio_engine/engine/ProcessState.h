#pragma once

#include "audio_engine/graph/PlayHead.h"

#include <functional>

namespace audioengine
{

class TempoSequence;

/**
    The timeline state a playback graph runs against: the play-head state of
    the block and the edit time it starts at. Updated once per block on the
    audio thread by whoever drives the play head.
*/
class ProcessState
{
public:
    ProcessState (graph::PlayHeadState&, const TempoSequence*);

    enum class UpdateContinuityFlags
    {
        no,
        yes
    };

    /**
        Brings the state to the block: updates the play-head state for the range
        (unless it already was updated for exactly this range) and works out the
        timeline range. With UpdateContinuityFlags::yes it then calls
        onContinuityUpdated.
    */
    void update (double sampleRate, juce::Range<int64_t> referenceSampleRange, UpdateContinuityFlags);

    /** Called after a continuity update, on the audio thread. */
    std::function<void()> onContinuityUpdated;

    struct TimelineSnapshot
    {
        juce::Range<int64_t> referenceSampleRange;
        double editTimeSeconds = 0.0;
    };

    /** The latest block's reference range and the edit time it starts at. */
    TimelineSnapshot getTimelineSnapshot() const noexcept { return snapshot; }

    /** The timeline samples of the latest block (empty while stopped). */
    juce::Range<int64_t> getTimelineSampleRange() const noexcept { return playHeadState.getTimelineSampleRange(); }

    double getSampleRate() const noexcept { return sampleRate; }

    graph::PlayHeadState& playHeadState;
    const TempoSequence* const tempoSequence;

private:
    double sampleRate = 44100.0;
    TimelineSnapshot snapshot;
};

} // namespace audioengine
