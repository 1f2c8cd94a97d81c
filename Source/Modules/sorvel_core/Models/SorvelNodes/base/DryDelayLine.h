#pragma once

#include <audio_engine/audio_engine.h>

namespace SorvelNodes
{

/**
    Delays the dry signal of an effect by the effect's latency so that dry and
    wet stay sample-aligned when they are blended. One ring per channel, one
    write position shared by all channels, at most 64 channels. With a delay
    of 0 every operation does nothing.

    prepare allocates (never on the audio thread); write, process and
    processInPlace run on the audio thread without locks or allocation.
*/
class DryDelayLine
{
public:
    static constexpr int maxChannels = 64;

    /** Sizes the ring for channels × delay (a large enough ring is kept) and
        resets the line; the owner calls setDelay right after. A delay of 0 or
        less only sets the delay to 0. */
    void prepare (int channels, int delay);

    /** Sets the delay and clears its part of the ring. */
    void setDelay (int delay);

    int getDelay() const noexcept { return delay; }

    /** Records frames of the block into the ring without changing the block. */
    void write (const audioengine::buffer::ChannelArrayView<float>& block, int frames) noexcept;

    /** Writes the sources delayed by the delay into the destinations. */
    void process (const float* const* sources, float* const* destinations, int count, int frames) noexcept;

    /** Replaces the block by itself delayed by the delay. */
    void processInPlace (const audioengine::buffer::ChannelArrayView<float>& block, int frames) noexcept;

private:
    bool isUsable() const noexcept { return delay >= 1 && ring.getNumSamples() >= delay; }
    int channelsInUse (int requested) const noexcept;
    void advance (int frames) noexcept { writePosition = (writePosition + frames) % delay; }

    juce::AudioBuffer<float> ring;
    int writePosition = 0;
    int delay = 0;
    int activeChannels = 0;
};

} // namespace SorvelNodes
