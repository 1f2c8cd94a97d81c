#include "DryWetStage.h"

#include <cmath>

namespace SorvelNodes
{

void DryWetStage::prepare (double sampleRate, int channels, int frames, float initialMix)
{
    if (dryBuffer.getNumChannels() != channels || dryBuffer.getNumSamples() != frames)
        dryBuffer.setSize (channels, frames, false, false, true);

    smoother.reset ((int) std::floor (0.02 * sampleRate));
    smoother.setCurrentAndTargetValue (initialMix);
}

void DryWetStage::setDryDelay (int channels, int latencySamples)
{
    dryDelay.prepare (channels, latencySamples);
    dryDelay.setDelay (latencySamples);
}

void DryWetStage::processBypassed (const AudioView& block, bool delayDry, std::optional<float> mixToFollow) noexcept
{
    const int frames = (int) block.getNumFrames();

    if (mixToFollow.has_value())
        setTargetAndSkip (smoother, *mixToFollow, frames);

    if (delayDry)
        dryDelay.processInPlace (block, frames);
}

int DryWetStage::takeDryCopy (const AudioView& block) noexcept
{
    const int channels = (int) block.getNumChannels();
    const int frames = (int) block.getNumFrames();

    if (dryBuffer.getNumChannels() < channels || dryBuffer.getNumSamples() < frames)
    {
        // Only a block larger than prepared gets here with a reallocation.
        ++growthCount;
        dryBuffer.setSize (juce::jmax (dryBuffer.getNumChannels(), channels), juce::jmax (dryBuffer.getNumSamples(), frames));
    }

    const int k = juce::jmin (channels, DryDelayLine::maxChannels);
    const float* sources[DryDelayLine::maxChannels];
    float* dry[DryDelayLine::maxChannels];

    for (int c = 0; c < k; ++c)
    {
        sources[c] = block.getChannel ((uint32_t) c);
        dry[c] = dryBuffer.getWritePointer (c);
    }

    if (dryDelay.getDelay() > 0)
        dryDelay.process (sources, dry, k, frames);
    else
        for (int c = 0; c < k; ++c)
            std::copy_n (sources[c], frames, dry[c]);

    return k;
}

void DryWetStage::blend (const AudioView& block, int channels, float mix, bool equalPower) noexcept
{
    const int frames = (int) block.getNumFrames();
    const float* dry[DryDelayLine::maxChannels];
    float* wet[DryDelayLine::maxChannels];

    for (int c = 0; c < channels; ++c)
    {
        dry[c] = dryBuffer.getReadPointer (c);
        wet[c] = block.getChannel ((uint32_t) c);
    }

    if (equalPower)
        mixDryWetEqualPower (dry, wet, channels, frames, smoother, mix);
    else
        mixDryWetLinear (dry, wet, channels, frames, smoother, mix);
}

} // namespace SorvelNodes
