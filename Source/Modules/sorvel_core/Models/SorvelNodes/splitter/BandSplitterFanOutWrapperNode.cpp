#include "BandSplitterFanOutWrapperNode.h"

namespace SorvelNodes
{

BandSplitterFanOutWrapperNode::BandSplitterFanOutWrapperNode (audioengine::graph::Node* splitterNode,
                                                              std::shared_ptr<SorvelBandSplitterProcessingCore> c, int b,
                                                              int channels, uint64_t id)
    : source (splitterNode), core (std::move (c)), band (b), numChannels (juce::jmax (1, channels)), ownNodeId (id)
{
}

audioengine::graph::NodeProperties BandSplitterFanOutWrapperNode::getNodeProperties()
{
    return { true, false, numChannels, source != nullptr ? source->getNodeProperties().latencyNumSamples : 0, (size_t) ownNodeId };
}

std::vector<audioengine::graph::Node*> BandSplitterFanOutWrapperNode::getDirectInputNodes()
{
    return source != nullptr ? std::vector<audioengine::graph::Node*> { source } : std::vector<audioengine::graph::Node*> {};
}

bool BandSplitterFanOutWrapperNode::isReadyToProcess()
{
    return source == nullptr || source->hasProcessed();
}

void BandSplitterFanOutWrapperNode::process (ProcessContext& context)
{
    auto out = context.buffers.audio;
    context.buffers.midi.clear();
    out.clear();

    if (core == nullptr || ! core->areBandOutputsValid() || band >= core->getBandCount())
        return;

    const auto& buffer = core->getBandBuffer (band);
    const int frames = juce::jmin ((int) out.getNumFrames(), core->getLastSplitFrames(), buffer.getNumSamples());
    const int channels = juce::jmin ((int) out.getNumChannels(), core->getNumChannelsSetting(), buffer.getNumChannels());

    for (int c = 0; c < channels; ++c)
        std::copy_n (buffer.getReadPointer (c), frames, out.getChannel ((uint32_t) c));
}

} // namespace SorvelNodes
