#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>

namespace audioengine::buffer
{

/** Frame and channel counts of engine buffers are unsigned 32-bit. */
using FrameCount = uint32_t;
using ChannelCount = uint32_t;

/** The extent of a buffer: channels × frames. */
struct Size
{
    ChannelCount numChannels = 0;
    FrameCount numFrames = 0;
};

/** A table of channel pointers plus a start frame applied to every channel. */
template <typename SampleType>
struct SeparateChannelLayout
{
    SampleType* const* channels = nullptr;
    uint32_t offset = 0;
};

/**
    A non-owning view of sample data laid out by Layout. Cheap to copy; never
    allocates. Writing through a const view is allowed (the view does not own
    the samples), which is what the audio thread does with block views.
*/
template <typename SampleType, template <typename> class Layout>
struct BufferView
{
    Layout<SampleType> data;
    Size size;

    ChannelCount getNumChannels() const noexcept { return size.numChannels; }
    FrameCount getNumFrames() const noexcept   { return size.numFrames; }
    bool isEmpty() const noexcept              { return size.numChannels == 0 || size.numFrames == 0; }

    /** The first sample of channel c (the view's start frame applied). */
    SampleType* getChannel (ChannelCount c) const noexcept
    {
        jassert (c < size.numChannels);
        return data.channels[c] + data.offset;
    }

    /** The first numFrames frames (clamped to the view). */
    BufferView getStart (FrameCount numFrames) const noexcept
    {
        return { data, { size.numChannels, std::min (numFrames, size.numFrames) } };
    }

    /** Frames [start, end) of every channel (clamped to the view). */
    BufferView getFrameRange (FrameCount start, FrameCount end) const noexcept
    {
        end = std::min (end, size.numFrames);
        start = std::min (start, end);
        return { { data.channels, data.offset + start }, { size.numChannels, end - start } };
    }

    /** Channels [first, end) over all frames (clamped to the view). */
    BufferView getChannelRange (ChannelCount first, ChannelCount end) const noexcept
    {
        end = std::min (end, size.numChannels);
        first = std::min (first, end);
        return { { data.channels != nullptr ? data.channels + first : nullptr, data.offset },
                 { end - first, size.numFrames } };
    }

    /** Writes zeros into every frame of every channel. */
    void clear() const noexcept
    {
        for (ChannelCount c = 0; c < size.numChannels; ++c)
            std::fill_n (getChannel (c), size.numFrames, SampleType());
    }
};

/** The engine's audio block type: separate channels, a start frame and a size. */
template <typename SampleType>
using ChannelArrayView = BufferView<SampleType, SeparateChannelLayout>;

/** Copies the common channels and frames of src into dest. */
template <typename SampleType>
void copy (const ChannelArrayView<SampleType>& dest, const ChannelArrayView<SampleType>& src) noexcept
{
    const auto numChannels = std::min (dest.getNumChannels(), src.getNumChannels());
    const auto numFrames = std::min (dest.getNumFrames(), src.getNumFrames());

    for (ChannelCount c = 0; c < numChannels; ++c)
        std::copy_n (src.getChannel (c), numFrames, dest.getChannel (c));
}

/** Adds the common channels and frames of src into dest. */
template <typename SampleType>
void add (const ChannelArrayView<SampleType>& dest, const ChannelArrayView<SampleType>& src) noexcept
{
    const auto numChannels = std::min (dest.getNumChannels(), src.getNumChannels());
    const auto numFrames = std::min (dest.getNumFrames(), src.getNumFrames());

    for (ChannelCount c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::add (dest.getChannel (c), src.getChannel (c), (int) numFrames);
}

/** Multiplies every sample of the view by gain. */
template <typename SampleType>
void applyGain (const ChannelArrayView<SampleType>& view, SampleType gain) noexcept
{
    for (ChannelCount c = 0; c < view.getNumChannels(); ++c)
        juce::FloatVectorOperations::multiply (view.getChannel (c), gain, (int) view.getNumFrames());
}

/** A juce::AudioBuffer that refers to the view's samples (no copy). */
template <typename SampleType>
juce::AudioBuffer<SampleType> toAudioBuffer (const ChannelArrayView<SampleType>& view)
{
    if (view.getNumChannels() == 0)
        return {};

    return juce::AudioBuffer<SampleType> (view.data.channels, (int) view.getNumChannels(),
                                          (int) view.data.offset, (int) view.getNumFrames());
}

/** A view of a juce::AudioBuffer's samples (no copy). */
template <typename SampleType>
ChannelArrayView<SampleType> toView (juce::AudioBuffer<SampleType>& buffer) noexcept
{
    return { { buffer.getArrayOfWritePointers(), 0 },
             { (ChannelCount) std::max (0, buffer.getNumChannels()),
               (FrameCount) std::max (0, buffer.getNumSamples()) } };
}

} // namespace audioengine::buffer
