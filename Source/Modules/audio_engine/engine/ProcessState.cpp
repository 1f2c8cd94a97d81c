#include "audio_engine/engine/ProcessState.h"

namespace audioengine
{

ProcessState::ProcessState (graph::PlayHeadState& state, const TempoSequence* tempo)
    : playHeadState (state), tempoSequence (tempo)
{
}

void ProcessState::update (double rate, juce::Range<int64_t> referenceSampleRange, UpdateContinuityFlags flags)
{
    if (rate > 0.0)
        sampleRate = rate;

    if (playHeadState.playHead.getReferenceSampleRange() != referenceSampleRange)
        playHeadState.update (referenceSampleRange);

    const auto timeline = playHeadState.getTimelineSampleRange();
    snapshot = { referenceSampleRange, (double) timeline.getStart() / sampleRate };

    if (flags == UpdateContinuityFlags::yes && onContinuityUpdated != nullptr)
        onContinuityUpdated();
}

} // namespace audioengine
