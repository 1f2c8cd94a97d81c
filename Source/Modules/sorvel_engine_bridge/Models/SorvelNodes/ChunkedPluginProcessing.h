#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace SorvelNodes
{

/**
    Runs a hosted plug-in over numSamples of channels in calls of at most
    maxBlockSize samples: a plug-in is only ever handed blocks up to the size
    it was prepared for (a longer block crashes some of them). MIDI goes with
    the first call only. Allocates nothing for up to 32 channels; audio thread.
*/
void processPluginInChunks (juce::AudioProcessor& plugin, float* const* channels, int numChannels,
                            int numSamples, int maxBlockSize, juce::MidiBuffer& midi);

} // namespace SorvelNodes
