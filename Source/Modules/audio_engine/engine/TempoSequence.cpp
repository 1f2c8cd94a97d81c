#include "audio_engine/engine/TempoSequence.h"

namespace audioengine
{

TempoSequence::TempoSequence (juce::ValueTree sequenceState) : state (std::move (sequenceState)) {}

int TempoSequence::getNumTempos() const
{
    int count = 0;

    for (const auto& child : state)
        if (child.hasType ("TEMPO"))
            ++count;

    return count;
}

void TempoSequence::insertTempo (double beat, double bpm, float curve)
{
    juce::ValueTree tempo ("TEMPO");
    tempo.setProperty ("startBeat", beat, nullptr);
    tempo.setProperty ("bpm", bpm, nullptr);
    tempo.setProperty ("curve", curve, nullptr);
    state.appendChild (tempo, nullptr);
}

double TempoSequence::getBpm() const
{
    const auto tempo = state.getChildWithName ("TEMPO");
    const auto bpm = tempo.isValid() ? (double) tempo.getProperty ("bpm", 120.0) : 120.0;
    return bpm > 0.0 ? bpm : 120.0;
}

} // namespace audioengine
