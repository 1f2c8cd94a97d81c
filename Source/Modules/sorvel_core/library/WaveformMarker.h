#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** One marker drawn over a waveform. In the library's view an emphasised
    marker is a seam: a cue point stored in the file, as opposed to a
    transient the detector found. */
struct WaveformMarker
{
    double sourceTime = 0.0;   ///< seconds of the source file
    juce::String label;
    bool emphasised = false;
};

} // namespace sorvel
