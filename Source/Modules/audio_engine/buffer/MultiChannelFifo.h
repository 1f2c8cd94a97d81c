#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace audioengine::buffer
{

/**
    A first-in first-out queue of multi-channel audio frames: one
    juce::AbstractFifo shared by every channel, over a preallocated buffer.
    Real-time code queues what it cannot use at once (the input of a
    time-stretcher, its output waiting for the next block).

    setSize allocates; every other operation is allocation-free. The read and
    write positions are atomic, so one writer thread and one reader thread
    may share it; the usual use is a single processing thread.
*/
class MultiChannelFifo
{
public:
    MultiChannelFifo() = default;

    /** Sizes for numChannels × capacity frames and empties the queue. Allocates. */
    void setSize (int numChannels, int capacity)
    {
        const int frames = juce::jmax (1, capacity);
        buffer.setSize (juce::jmax (0, numChannels), frames + 1, false, true, false);
        buffer.clear();
        fifo.setTotalSize (frames + 1);
        fifo.reset();
    }

    /** Empties the queue. */
    void reset() noexcept { fifo.reset(); }

    int getNumChannels() const noexcept { return buffer.getNumChannels(); }
    int getCapacity() const noexcept    { return fifo.getTotalSize() - 1; }
    int getNumReady() const noexcept    { return fifo.getNumReady(); }
    int getFreeSpace() const noexcept   { return fifo.getFreeSpace(); }

    /** Appends numFrames frames of the first numChannels source channels;
        queue channels without a source get silence. False (nothing written)
        when there is not room for all of them. */
    bool write (const float* const* source, int numChannels, int numFrames) noexcept
    {
        return writeFrames (numFrames, [source, numChannels] (int c, int from, float* dest, int count)
        {
            if (c < numChannels && source != nullptr)
                std::copy_n (source[c] + from, count, dest);
            else
                std::fill_n (dest, count, 0.0f);
        });
    }

    /** Appends numFrames frames of silence; false when there is not room. */
    bool writeSilence (int numFrames) noexcept
    {
        return writeFrames (numFrames, [] (int, int, float* dest, int count) { std::fill_n (dest, count, 0.0f); });
    }

    /** Takes the oldest numFrames frames into the first numChannels
        destination channels. False (nothing taken) when fewer are queued. */
    bool read (float* const* dest, int numChannels, int numFrames) noexcept
    {
        if (numFrames < 0 || fifo.getNumReady() < numFrames)
            return false;

        const auto scope = fifo.read (numFrames);
        const int channels = juce::jmin (numChannels, buffer.getNumChannels());

        for (int c = 0; c < channels; ++c)
        {
            if (scope.blockSize1 > 0)
                std::copy_n (buffer.getReadPointer (c, scope.startIndex1), scope.blockSize1, dest[c]);
            if (scope.blockSize2 > 0)
                std::copy_n (buffer.getReadPointer (c, scope.startIndex2), scope.blockSize2, dest[c] + scope.blockSize1);
        }

        return true;
    }

    /** Drops the oldest numFrames frames (all that are queued when fewer). */
    void discard (int numFrames) noexcept
    {
        const auto scope = fifo.read (juce::jlimit (0, fifo.getNumReady(), numFrames));
        juce::ignoreUnused (scope);
    }

private:
    template <typename Fill>
    bool writeFrames (int numFrames, Fill&& fill) noexcept
    {
        if (numFrames < 0 || fifo.getFreeSpace() < numFrames)
            return false;

        const auto scope = fifo.write (numFrames);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            if (scope.blockSize1 > 0)
                fill (c, 0, buffer.getWritePointer (c, scope.startIndex1), scope.blockSize1);
            if (scope.blockSize2 > 0)
                fill (c, scope.blockSize1, buffer.getWritePointer (c, scope.startIndex2), scope.blockSize2);
        }

        return true;
    }

    juce::AudioBuffer<float> buffer;
    juce::AbstractFifo fifo { 2 };

    JUCE_DECLARE_NON_COPYABLE (MultiChannelFifo)
};

} // namespace audioengine::buffer
