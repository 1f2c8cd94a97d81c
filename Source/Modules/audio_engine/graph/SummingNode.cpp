#include "audio_engine/graph/SummingNode.h"
#include "audio_engine/graph/LatencyNode.h"

namespace audioengine::graph
{

SummingNode::SummingNode (std::vector<Node*> nodes)
    : inputs (std::move (nodes))
{
    inputs.erase (std::remove (inputs.begin(), inputs.end(), nullptr), inputs.end());
}

SummingNode::SummingNode (std::vector<std::unique_ptr<Node>> nodes)
{
    for (auto& node : nodes)
    {
        if (node == nullptr)
            continue;

        inputs.push_back (node.get());
        ownedNodes.push_back (std::move (node));
    }
}

// Latency nodes are destroyed before the inputs they reference: they were
// appended after the original owned inputs.
SummingNode::~SummingNode()
{
    while (! ownedNodes.empty())
        ownedNodes.pop_back();
}

void SummingNode::setDoubleProcessingPrecision (bool shouldSumInDoublePrecision)
{
    useDoublePrecision = shouldSumInDoublePrecision;
}

NodeProperties SummingNode::getNodeProperties()
{
    NodeProperties props;
    size_t hash = 0x5f3759df;

    for (auto* input : inputs)
    {
        const auto inputProps = input->getNodeProperties();
        props.hasAudio = props.hasAudio || inputProps.hasAudio;
        props.hasMidi = props.hasMidi || inputProps.hasMidi;
        props.numberOfChannels = juce::jmax (props.numberOfChannels, inputProps.numberOfChannels);
        props.latencyNumSamples = juce::jmax (props.latencyNumSamples, inputProps.latencyNumSamples);
        hash = hash * 131u + inputProps.nodeID;
    }

    props.nodeID = hash;
    return props;
}

std::vector<Node*> SummingNode::getDirectInputNodes()
{
    return inputs;
}

bool SummingNode::transform (Node&)
{
    if (hasTransformed)
        return false;

    hasTransformed = true;

    int maxLatency = 0;

    for (auto* input : inputs)
        maxLatency = juce::jmax (maxLatency, input->getNodeProperties().latencyNumSamples);

    bool changed = false;

    for (auto& input : inputs)
    {
        const auto latency = input->getNodeProperties().latencyNumSamples;

        if (latency < maxLatency)
        {
            auto latencyNode = std::make_unique<LatencyNode> (input, maxLatency - latency);
            input = latencyNode.get();
            ownedNodes.push_back (std::move (latencyNode));
            changed = true;
        }
    }

    return changed;
}

void SummingNode::prepareToPlay (const PlaybackInitialisationInfo& info)
{
    if (useDoublePrecision && inputs.size() > 1)
        doubleBuffer.resize ((buffer::ChannelCount) juce::jmax (0, getNodeProperties().numberOfChannels),
                             (buffer::FrameCount) juce::jmax (0, info.blockSize));
    else
        doubleBuffer.resize (0, 0);
}

void SummingNode::process (ProcessContext& context)
{
    const auto& dest = context.buffers.audio;
    const bool sumInDouble = doubleBuffer.getNumChannels() > 0 && inputs.size() > 1;

    if (sumInDouble)
    {
        const auto sumView = doubleBuffer.getView().getStart (context.numSamples);
        sumView.clear();

        for (auto* input : inputs)
        {
            auto output = input->getProcessedOutput();
            const auto numChannels = juce::jmin (sumView.getNumChannels(), output.audio.getNumChannels());
            const auto numFrames = juce::jmin (sumView.getNumFrames(), output.audio.getNumFrames());

            for (buffer::ChannelCount c = 0; c < numChannels; ++c)
            {
                auto* sum = sumView.getChannel (c);
                const auto* in = output.audio.getChannel (c);

                for (buffer::FrameCount i = 0; i < numFrames; ++i)
                    sum[i] += (double) in[i];
            }
        }

        const auto numChannels = juce::jmin (sumView.getNumChannels(), dest.getNumChannels());
        const auto numFrames = juce::jmin (sumView.getNumFrames(), dest.getNumFrames());

        for (buffer::ChannelCount c = 0; c < numChannels; ++c)
        {
            const auto* sum = sumView.getChannel (c);
            auto* out = dest.getChannel (c);

            for (buffer::FrameCount i = 0; i < numFrames; ++i)
                out[i] += (float) sum[i];
        }
    }
    else
    {
        for (auto* input : inputs)
            buffer::add (dest, input->getProcessedOutput().audio);
    }

    for (auto* input : inputs)
        context.buffers.midi.mergeFrom (input->getProcessedOutput().midi);
}

size_t SummingNode::getAllocatedBytes() const
{
    return Node::getAllocatedBytes() + doubleBuffer.getAllocatedBytes();
}

} // namespace audioengine::graph
