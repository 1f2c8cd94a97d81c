#include "DryDelayLine.h"

namespace SorvelNodes
{

void DryDelayLine::prepare (int channels, int newDelay)
{
    if (newDelay <= 0)
    {
        delay = 0;
        return;
    }

    if (ring.getNumChannels() < channels || ring.getNumSamples() < newDelay)
    {
        ring.setSize (channels, newDelay, false, false, false);
        ring.clear();
    }

    activeChannels = channels;
    writePosition = 0;
    delay = 0;
}

void DryDelayLine::setDelay (int newDelay)
{
    writePosition = 0;
    delay = juce::jmax (newDelay, 0);

    if (delay > 0 && delay <= ring.getNumSamples())
        for (int c = 0; c < juce::jmin (ring.getNumChannels(), activeChannels); ++c)
            ring.clear (c, 0, delay);
}

int DryDelayLine::channelsInUse (int requested) const noexcept
{
    return juce::jmin (ring.getNumChannels(), activeChannels, juce::jmin (requested, maxChannels));
}

void DryDelayLine::write (const audioengine::buffer::ChannelArrayView<float>& block, int frames) noexcept
{
    if (! isUsable())
        return;

    const int channels = channelsInUse ((int) block.getNumChannels());

    for (int c = 0; c < channels; ++c)
    {
        auto* r = ring.getWritePointer (c);
        const auto* in = block.getChannel ((uint32_t) c);
        int p = writePosition;

        for (int i = 0; i < frames; ++i)
        {
            r[p] = in[i];
            if (++p == delay) p = 0;
        }
    }

    advance (frames);
}

void DryDelayLine::process (const float* const* sources, float* const* destinations, int count, int frames) noexcept
{
    if (! isUsable())
        return;

    const int channels = channelsInUse (count);

    for (int c = 0; c < channels; ++c)
    {
        auto* r = ring.getWritePointer (c);
        const auto* in = sources[c];
        auto* out = destinations[c];
        int p = writePosition;

        for (int i = 0; i < frames; ++i)
        {
            const float delayed = r[p];
            r[p] = in[i]; // read before write: in and out may be the same samples
            out[i] = delayed;
            if (++p == delay) p = 0;
        }
    }

    advance (frames);
}

void DryDelayLine::processInPlace (const audioengine::buffer::ChannelArrayView<float>& block, int frames) noexcept
{
    if (! isUsable())
        return;

    const int channels = channelsInUse ((int) block.getNumChannels());

    for (int c = 0; c < channels; ++c)
    {
        auto* r = ring.getWritePointer (c);
        auto* samples = block.getChannel ((uint32_t) c);
        int p = writePosition;

        for (int i = 0; i < frames; ++i)
        {
            std::swap (samples[i], r[p]);
            if (++p == delay) p = 0;
        }
    }

    advance (frames);
}

} // namespace SorvelNodes
