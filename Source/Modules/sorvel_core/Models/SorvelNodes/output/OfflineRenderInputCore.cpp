#include "OfflineRenderInputCore.h"

namespace SorvelNodes
{

OfflineRenderInputCore::OfflineRenderInputCore (int32_t id, const OfflineRenderSourceBlock& sourceBlock,
                                                const std::atomic<int>& valid, const std::atomic<bool>& readyFlag)
    : SorvelProcessingCore (id), source (sourceBlock), validSamples (valid), ready (readyFlag)
{
}

OfflineRenderInputCore::~OfflineRenderInputCore()
{
    waitForProcessingIdle();
}

bool OfflineRenderInputCore::prepareProcessing (double sampleRate, int blockSize)
{
    storePrepareSettings (sampleRate, blockSize);
    return true;
}

void OfflineRenderInputCore::processBuffer (const AudioView& block)
{
    const int frames = (int) block.getNumFrames();

    if (! ready.load() || source.channels == nullptr)
    {
        block.clear();
        return;
    }

    const int n = juce::jmin ((int) block.getNumChannels(), juce::jmax (0, source.numChannels));
    const int k = juce::jlimit (0, frames, validSamples.load());

    for (int c = 0; c < n; ++c)
    {
        auto* out = block.getChannel ((uint32_t) c);

        if (const float* in = source.channels[c]; in != nullptr)
            std::copy_n (in + source.startSample, k, out);
        else
            std::fill_n (out, k, 0.0f);

        std::fill (out + k, out + frames, 0.0f);
    }

    for (auto c = (uint32_t) n; c < block.getNumChannels(); ++c)
        std::fill_n (block.getChannel (c), frames, 0.0f);
}

} // namespace SorvelNodes
