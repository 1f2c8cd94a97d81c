#include "BufferSourceNode.h"

namespace sorvel::engine_bridge::internal
{
namespace
{
    std::atomic<uint32_t> bufferSourceDeliveredBlocks { 0 };

    int bufferSourceChannelCount (int requested) noexcept
    {
        if (requested <= 0)
            return BufferSourceNode::defaultChannels;
        return juce::jmin (requested, BufferSourceNode::maxSupportedChannels);
    }
}

BufferSourceNode::BufferSourceNode (int requestedChannels, uint64_t nodeId)
    : numChannels (bufferSourceChannelCount (requestedChannels)), ownNodeId (nodeId)
{
    // Every buffer is sized for the largest block here, so neither side
    // allocates once the node is playing.
    output.setSize (numChannels, maxFrames);
    output.clear();
    for (auto& slot : slots)
    {
        slot.audio.setSize (numChannels, maxFrames);
        slot.audio.clear();
    }
}

BufferSourceNode::~BufferSourceNode()
{
    if (registration != nullptr)
    {
        auto* self = this;
        registration->compare_exchange_strong (self, nullptr);
    }
}

void BufferSourceNode::registerIn (Registration place) noexcept
{
    registration = std::move (place);
    if (registration != nullptr)
        registration->store (this);
}

uint32_t BufferSourceNode::getDeliveredBlockCount() noexcept
{
    return bufferSourceDeliveredBlocks.load();
}

void BufferSourceNode::publish (const juce::AudioBuffer<float>* source, int numFrames, double sampleRate) noexcept
{
    auto& slot = slots[(size_t) writeIndex];

    if (source != nullptr && numFrames >= 1 && numFrames <= maxFrames)
    {
        const int channels = juce::jmin (source->getNumChannels(), numChannels);
        const int frames = juce::jmin (numFrames, slot.audio.getNumSamples(), source->getNumSamples());
        if (channels > 0 && frames > 0)
        {
            for (int c = 0; c < channels; ++c)
                slot.audio.copyFrom (c, 0, *source, c, 0, frames);
            for (int c = channels; c < numChannels; ++c)
                slot.audio.clear (c, 0, frames);
        }
        slot.frames.store (juce::jmax (0, frames));
        slot.sampleRate.store (sampleRate);
        slot.hasData.store (true);
    }
    else
    {
        slot.hasData.store (false);
    }

    // The filled slot becomes the ready one; the slot parked there before is ours now.
    writeIndex = readyIndex.exchange (writeIndex, std::memory_order_acq_rel);
}

void BufferSourceNode::process (ProcessContext& context)
{
    readIndex = readyIndex.exchange (readIndex, std::memory_order_acq_rel);
    consumeCount.fetch_add (1);

    auto& slot = slots[(size_t) readIndex];
    int frames = 0;
    if (slot.hasData.load())
    {
        consumedWithData.fetch_add (1);
        frames = juce::jmin (slot.frames.load(), output.getNumSamples());
        if (frames > 0)
        {
            bufferSourceDeliveredBlocks.fetch_add (1);
            const int channels = juce::jmin (slot.audio.getNumChannels(), numChannels);
            for (int c = 0; c < channels; ++c)
                output.copyFrom (c, 0, slot.audio, c, 0, frames);
            for (int c = channels; c < output.getNumChannels(); ++c)
                output.clear (c, 0, frames);
        }
    }
    if (frames <= 0)
        output.clear();

    auto out = context.buffers.audio;
    const int outChannels = juce::jmin ((int) out.getNumChannels(), output.getNumChannels());
    const int outFrames = juce::jmin ((int) out.getNumFrames(), output.getNumSamples());
    for (int c = 0; c < outChannels; ++c)
        std::copy_n (output.getReadPointer (c), outFrames, out.getChannel ((uint32_t) c));
    context.buffers.midi.clear();
}

audioengine::graph::NodeProperties BufferSourceNode::getNodeProperties()
{
    return { true, false, numChannels, 0, (size_t) ownNodeId };
}

void BufferSourceNode::prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info)
{
    blockSize = juce::jmax (1, info.blockSize);
    if (output.getNumSamples() < blockSize)
    {
        output.setSize (numChannels, blockSize);
        output.clear();
    }
    blockSize = juce::jmin (blockSize, maxFrames);
}
} // namespace sorvel::engine_bridge::internal
