#include "ChunkedPluginProcessing.h"

namespace SorvelNodes
{

void processPluginInChunks (juce::AudioProcessor& plugin, float* const* channels, int numChannels,
                            int numSamples, int maxBlockSize, juce::MidiBuffer& midi)
{
    const int chunk = juce::jmax (1, maxBlockSize);

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int length = juce::jmin (chunk, numSamples - start);
        // Refers to the caller's samples: no copy, no allocation up to 32 channels.
        juce::AudioBuffer<float> view (channels, numChannels, start, length);
        plugin.processBlock (view, midi);

        if (start == 0)
            midi.clear();
    }
}

} // namespace SorvelNodes
