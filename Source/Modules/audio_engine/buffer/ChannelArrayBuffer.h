#pragma once

#include "audio_engine/buffer/ChannelArrayView.h"

#include <memory>

namespace audioengine::buffer
{

/**
    An owning buffer of separate channels. All samples live in one block that
    is allocated on construction or resize and freed on destruction; a size with
    zero channels or zero frames has no storage. New samples are zero.

    Allocates: construct and resize it off the audio thread.
*/
template <typename SampleType>
class ChannelArrayBuffer
{
public:
    ChannelArrayBuffer() = default;

    ChannelArrayBuffer (ChannelCount numChannels, FrameCount numFrames)
    {
        resize (numChannels, numFrames);
    }

    explicit ChannelArrayBuffer (Size newSize) : ChannelArrayBuffer (newSize.numChannels, newSize.numFrames) {}

    ChannelArrayBuffer (const ChannelArrayBuffer& other)
    {
        resize (other.getNumChannels(), other.getNumFrames());
        copy (getView(), other.getView());
    }

    ChannelArrayBuffer& operator= (const ChannelArrayBuffer& other)
    {
        if (this != &other)
        {
            ChannelArrayBuffer copied (other);
            *this = std::move (copied);
        }

        return *this;
    }

    ChannelArrayBuffer (ChannelArrayBuffer&&) noexcept = default;
    ChannelArrayBuffer& operator= (ChannelArrayBuffer&&) noexcept = default;

    ChannelCount getNumChannels() const noexcept { return size.numChannels; }
    FrameCount getNumFrames() const noexcept     { return size.numFrames; }
    Size getSize() const noexcept                { return size; }

    /** The whole buffer as a view. */
    ChannelArrayView<SampleType> getView() const noexcept
    {
        return { { channelTable.get(), 0 }, size };
    }

    /** The first sample of channel c. */
    SampleType* getChannel (ChannelCount c) const noexcept { return getView().getChannel (c); }

    /** Writes zeros into every sample. */
    void clear() const noexcept { getView().clear(); }

    /**
        Changes the size: samples where the old and the new size overlap are
        kept, the rest is zero. Zero channels or frames frees the storage.
    */
    void resize (ChannelCount newChannels, FrameCount newFrames)
    {
        if (newChannels == size.numChannels && newFrames == size.numFrames)
            return;

        const Size newSize { newChannels, newFrames };

        if (newChannels == 0 || newFrames == 0)
        {
            samples.reset();
            channelTable.reset();
            size = newSize;
            return;
        }

        const auto total = (size_t) newChannels * (size_t) newFrames;
        std::unique_ptr<SampleType[]> newSamples (new SampleType[total]());
        std::unique_ptr<SampleType*[]> newTable (new SampleType*[newChannels]);

        for (ChannelCount c = 0; c < newChannels; ++c)
            newTable[c] = newSamples.get() + (size_t) c * newFrames;

        const ChannelArrayView<SampleType> newView { { newTable.get(), 0 }, newSize };
        copy (newView, getView());

        samples = std::move (newSamples);
        channelTable = std::move (newTable);
        size = newSize;
    }

    void resize (Size newSize) { resize (newSize.numChannels, newSize.numFrames); }

    /** Bytes of sample storage held. */
    size_t getAllocatedBytes() const noexcept
    {
        return samples != nullptr ? (size_t) size.numChannels * size.numFrames * sizeof (SampleType) : 0;
    }

private:
    std::unique_ptr<SampleType[]> samples;
    std::unique_ptr<SampleType*[]> channelTable;
    Size size;
};

} // namespace audioengine::buffer
