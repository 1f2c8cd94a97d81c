#include "RobustForwardingBridgeNode.h"

#include <atomic>

namespace
{
    std::atomic<uint32_t> bridgeNodeCounter { 0 };
}

RobustForwardingBridgeNode::RobustForwardingBridgeNode (std::unique_ptr<audioengine::graph::Node> src, int target, uint32_t graphNodeId)
    : source (std::move (src)),
      targetChannels (target),
      ownNodeId (0x00BF1D6E00000000ULL | ((uint64_t) (graphNodeId & 0xFFFFu) << 16)
                 | (uint64_t) ((bridgeNodeCounter.fetch_add (1) + 1u) & 0xFFFFu))
{
}

audioengine::graph::NodeProperties RobustForwardingBridgeNode::getNodeProperties()
{
    if (source == nullptr)
        return { true, false, juce::jmax (1, targetChannels), 0, (size_t) ownNodeId };

    auto props = source->getNodeProperties();
    if (targetChannels > 0)
        props.numberOfChannels = juce::jmax (props.numberOfChannels, targetChannels);
    if (props.numberOfChannels <= 0)
        props.numberOfChannels = 2;
    props.numberOfChannels = juce::jmin (props.numberOfChannels, maxChannels);
    props.latencyNumSamples = 0;
    props.nodeID = (size_t) ownNodeId;
    return props;
}

std::vector<audioengine::graph::Node*> RobustForwardingBridgeNode::getDirectInputNodes()
{
    if (source != nullptr)
        return { source.get() };
    return {};
}

bool RobustForwardingBridgeNode::isReadyToProcess()
{
    return source == nullptr || source->hasProcessed();
}

void RobustForwardingBridgeNode::prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info)
{
    // An unusable rate or size from a misconfigured host is pulled into a range
    // the scratch buffer can serve.
    sampleRate = juce::jlimit (minSampleRate, maxSampleRate, info.sampleRate);
    blockSize = juce::jlimit (1, maxBlockSize, info.blockSize);

    int channels = targetChannels;
    if (source != nullptr)
        channels = juce::jmax (channels, source->getNodeProperties().numberOfChannels);
    scratch.setSize (juce::jlimit (1, maxChannels, channels), blockSize, false, true, false);
    scratch.clear();
}

void RobustForwardingBridgeNode::process (ProcessContext& context)
{
    auto out = context.buffers.audio;
    auto clearAll = [&] { out.clear(); context.buffers.midi.clear(); };

    if (source == nullptr)
        return clearAll();

    try
    {
        auto processed = source->getProcessedOutput();
        const int srcChannels = (int) processed.audio.getNumChannels();
        const int srcFrames = (int) processed.audio.getNumFrames();
        const int outChannels = (int) out.getNumChannels();
        const int outFrames = (int) out.getNumFrames();

        if (srcChannels == 0 || srcFrames == 0 || outChannels == 0 || outFrames == 0)
            return clearAll();

        const int k = juce::jmin (scratch.getNumChannels(), srcChannels);
        const int frames = juce::jmin (srcFrames, scratch.getNumSamples());
        for (int c = 0; c < k; ++c)
            scratch.copyFrom (c, 0, processed.audio.getChannel ((uint32_t) c), frames);

        const int n = juce::jmin (outFrames, frames);
        if (k == 1 && outChannels >= 2)
        {
            std::copy_n (scratch.getReadPointer (0), n, out.getChannel (0));
            std::copy_n (scratch.getReadPointer (0), n, out.getChannel (1));
            for (int c = 2; c < outChannels; ++c)
                std::fill_n (out.getChannel ((uint32_t) c), n, 0.0f);
        }
        else
        {
            const int copied = juce::jmin (outChannels, k);
            for (int c = 0; c < copied; ++c)
                std::copy_n (scratch.getReadPointer (c), n, out.getChannel ((uint32_t) c));
            for (int c = copied; c < outChannels; ++c)
                std::fill_n (out.getChannel ((uint32_t) c), n, 0.0f);
        }

        context.buffers.midi.clear();
        if (! processed.midi.isEmpty())
            context.buffers.midi.mergeFrom (processed.midi);
    }
    catch (...)
    {
        // A failing source must never take the audio callback down: silence for this block.
        clearAll();
    }
}
