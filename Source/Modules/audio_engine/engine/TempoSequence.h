#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace audioengine
{

/**
    The tempo of an edit. Only a constant tempo is modelled: the first tempo
    inserted is the edit's tempo. Tempos are "TEMPO" children (properties
    "startBeat", "bpm", "curve") of the edit's "TEMPOSEQUENCE".
*/
class TempoSequence
{
public:
    explicit TempoSequence (juce::ValueTree sequenceState);

    int getNumTempos() const;
    void insertTempo (double beat, double bpm, float curve);

    /** The tempo in beats per minute (120 when none is set). */
    double getBpm() const;

    double timeToBeats (double seconds) const  { return seconds * getBpm() / 60.0; }
    double beatsToTime (double beats) const    { return beats * 60.0 / getBpm(); }

    juce::ValueTree state;
};

} // namespace audioengine
