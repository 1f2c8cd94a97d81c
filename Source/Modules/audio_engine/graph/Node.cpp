#include "audio_engine/graph/Node.h"

namespace audioengine::graph
{

namespace
{
    constexpr int midiEventsReservedPerNode = 128;
}

Node::Node() = default;
Node::~Node() = default;

void Node::initialise (const PlaybackInitialisationInfo& info)
{
    prepareToPlay (info);

    const auto props = getNodeProperties();
    const auto numChannels = (buffer::ChannelCount) juce::jmax (0, props.numberOfChannels);
    const auto numFrames = (buffer::FrameCount) juce::jmax (0, info.blockSize);

    outputBuffer.resize (numChannels, numFrames);
    outputBuffer.clear();
    outputMidi.clear();
    outputMidi.reserve (midiEventsReservedPerNode);
    processedAudio = {};
    cachedDirectInputs = getDirectInputNodes();
    processed.store (false, std::memory_order_relaxed);
}

void Node::prepareToPlay (const PlaybackInitialisationInfo&) {}

void Node::prepareForNextBlock (juce::Range<int64_t> referenceSampleRange)
{
    processed.store (false, std::memory_order_relaxed);
    prefetchBlock (referenceSampleRange);
}

void Node::prefetchBlock (juce::Range<int64_t>) {}

void Node::process (buffer::FrameCount numSamples, juce::Range<int64_t> referenceSampleRange)
{
    const auto view = outputBuffer.getView().getStart (numSamples);
    view.clear();
    outputMidi.clear();

    ProcessContext context { view.getNumFrames(), referenceSampleRange, { view, outputMidi } };
    process (context);

    processedAudio = view;
    processed.store (true, std::memory_order_release);
}

Node::AudioAndMidiBuffer Node::getProcessedOutput()
{
    return { processedAudio, outputMidi };
}

bool Node::hasProcessed() const noexcept
{
    return processed.load (std::memory_order_acquire);
}

std::vector<Node*> Node::getDirectInputNodes() { return {}; }

bool Node::isReadyToProcess()
{
    for (auto* input : cachedDirectInputs)
        if (! input->hasProcessed())
            return false;

    return true;
}

std::vector<Node*> Node::getInternalNodes() { return {}; }

bool Node::transform (Node&) { return false; }

size_t Node::getAllocatedBytes() const
{
    return outputBuffer.getAllocatedBytes();
}

void NodeAccess::skipBlock (Node& node, buffer::FrameCount numSamples) noexcept
{
    const auto view = node.outputBuffer.getView().getStart (numSamples);
    view.clear();
    node.outputMidi.clear();
    node.processedAudio = view;
}

} // namespace audioengine::graph
