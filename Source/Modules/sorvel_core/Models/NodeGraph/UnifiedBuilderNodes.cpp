#include "UnifiedBuilderNodes.h"

#include <algorithm>

using audioengine::graph::Node;
using audioengine::graph::NodeProperties;

namespace
{
/** Copies the channels and frames both buffers have, clears the rest of the output and copies the MIDI. */
void unifiedBuilderCopyInput (Node* input, Node::ProcessContext& context)
{
    auto out = context.buffers.audio;
    context.buffers.midi.clear();

    if (input == nullptr)
    {
        out.clear();
        return;
    }

    auto src = input->getProcessedOutput();
    out.clear();
    const auto channels = std::min (out.getNumChannels(), src.audio.getNumChannels());
    const auto frames = std::min (out.getNumFrames(), src.audio.getNumFrames());
    for (uint32_t c = 0; c < channels; ++c)
        std::copy_n (src.audio.getChannel (c), frames, out.getChannel (c));
    context.buffers.midi.mergeFrom (src.midi);
}
}

//==============================================================================
SorvelUnifiedOutputNode::SorvelUnifiedOutputNode (std::unique_ptr<Node> in, uint64_t nodeId)
    : input (std::move (in)), ownNodeId (nodeId)
{
}

SorvelUnifiedOutputNode::~SorvelUnifiedOutputNode()
{
    keptAlive.clear();
    input.reset();
}

void SorvelUnifiedOutputNode::keepAlive (std::unique_ptr<Node> node)
{
    if (node != nullptr)
        keptAlive.push_back (std::move (node));
}

NodeProperties SorvelUnifiedOutputNode::getNodeProperties()
{
    auto props = input != nullptr ? input->getNodeProperties() : NodeProperties {};
    if (props.numberOfChannels <= 0)
        props.numberOfChannels = 2;
    props.latencyNumSamples = std::max (props.latencyNumSamples, 0);
    props.hasAudio = true;
    props.nodeID = (size_t) ownNodeId;
    return props;
}

std::vector<Node*> SorvelUnifiedOutputNode::getDirectInputNodes()
{
    return input != nullptr ? std::vector<Node*> { input.get() } : std::vector<Node*> {};
}

bool SorvelUnifiedOutputNode::isReadyToProcess()
{
    return input == nullptr || input->hasProcessed();
}

void SorvelUnifiedOutputNode::process (ProcessContext& context)
{
    unifiedBuilderCopyInput (input.get(), context);
}

//==============================================================================
SeriesConnectionNode::SeriesConnectionNode (std::unique_ptr<Node> src, std::unique_ptr<Node> ch, uint64_t nodeId)
    : source (std::move (src)), chain (std::move (ch)), ownNodeId (nodeId)
{
}

SeriesConnectionNode::~SeriesConnectionNode()
{
    chain.reset();
    source.reset();
}

Node::AudioAndMidiBuffer SeriesConnectionNode::getProcessedOutput()
{
    if (chain != nullptr)  return chain->getProcessedOutput();
    if (source != nullptr) return source->getProcessedOutput();
    return Node::getProcessedOutput();
}

NodeProperties SeriesConnectionNode::getNodeProperties()
{
    auto* inner = chain != nullptr ? chain.get() : source.get();
    auto props = inner != nullptr ? inner->getNodeProperties() : NodeProperties {};
    props.nodeID = (size_t) ownNodeId;
    return props;
}

std::vector<Node*> SeriesConnectionNode::getDirectInputNodes()
{
    // The chain reaches the source through its own inputs.
    if (chain != nullptr)  return { chain.get() };
    if (source != nullptr) return { source.get() };
    return {};
}

bool SeriesConnectionNode::isReadyToProcess()
{
    return (source == nullptr || source->hasProcessed()) && (chain == nullptr || chain->hasProcessed());
}

//==============================================================================
NonOwningEditSourceNode::NonOwningEditSourceNode (Node* w, uint64_t nodeId) : wrapped (w), ownNodeId (nodeId) {}

NodeProperties NonOwningEditSourceNode::getNodeProperties()
{
    auto props = wrapped != nullptr ? wrapped->getNodeProperties() : NodeProperties {};
    props.nodeID = (size_t) ownNodeId;
    return props;
}

std::vector<Node*> NonOwningEditSourceNode::getDirectInputNodes()
{
    return wrapped != nullptr ? std::vector<Node*> { wrapped } : std::vector<Node*> {};
}

bool NonOwningEditSourceNode::isReadyToProcess()
{
    return wrapped == nullptr || wrapped->hasProcessed();
}

void NonOwningEditSourceNode::process (ProcessContext& context)
{
    unifiedBuilderCopyInput (wrapped, context);
}

//==============================================================================
SilentNode::SilentNode (int channels, uint64_t nodeId) : numChannels (channels > 0 ? channels : 2), ownNodeId (nodeId) {}

NodeProperties SilentNode::getNodeProperties()
{
    return { true, false, numChannels, 0, (size_t) ownNodeId };
}

void SilentNode::process (ProcessContext& context)
{
    context.buffers.audio.clear();
    context.buffers.midi.clear();
}
