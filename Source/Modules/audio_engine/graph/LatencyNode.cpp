#include "audio_engine/graph/LatencyNode.h"

namespace audioengine::graph
{

namespace
{
    constexpr int pendingMidiCapacity = 512;
}

LatencyNode::LatencyNode (Node* inputNode, int delay)
    : input (inputNode), delaySamples (juce::jmax (0, delay))
{
    jassert (input != nullptr);
}

NodeProperties LatencyNode::getNodeProperties()
{
    auto props = input->getNodeProperties();
    props.latencyNumSamples += delaySamples;
    props.nodeID = props.nodeID * 31u + (size_t) delaySamples + 1u;
    return props;
}

std::vector<Node*> LatencyNode::getDirectInputNodes()
{
    return { input };
}

void LatencyNode::prepareToPlay (const PlaybackInitialisationInfo& info)
{
    sampleRate = info.sampleRate > 0.0 ? info.sampleRate : 44100.0;
    const auto numChannels = (buffer::ChannelCount) juce::jmax (0, input->getNodeProperties().numberOfChannels);
    delayLine.resize (0, 0);
    delayLine.resize (numChannels, (buffer::FrameCount) delaySamples);
    writePosition = 0;
    pendingMidi.clear();
    pendingMidi.reserve (pendingMidiCapacity);
}

void LatencyNode::process (ProcessContext& context)
{
    auto source = input->getProcessedOutput();
    const auto numFrames = (int) context.numSamples;
    const auto& dest = context.buffers.audio;

    if (delaySamples == 0)
    {
        buffer::copy (dest, source.audio);
    }
    else
    {
        const auto numChannels = juce::jmin (dest.getNumChannels(), delayLine.getNumChannels());
        const auto sourceFrames = (int) source.audio.getNumFrames();
        int position = writePosition;

        for (buffer::ChannelCount c = 0; c < numChannels; ++c)
        {
            auto* line = delayLine.getChannel (c);
            auto* out = dest.getChannel (c);
            const float* in = c < source.audio.getNumChannels() ? source.audio.getChannel (c) : nullptr;
            position = writePosition;

            for (int i = 0; i < numFrames; ++i)
            {
                out[i] = line[position];
                line[position] = (in != nullptr && i < sourceFrames) ? in[i] : 0.0f;

                if (++position == delaySamples)
                    position = 0;
            }
        }

        writePosition = (int) ((writePosition + numFrames) % delaySamples);
    }

    // MIDI: shift by the delay, hand out what falls inside this block, keep the rest.
    const double delaySeconds = delaySamples / sampleRate;
    const double blockSeconds = numFrames / sampleRate;

    for (auto& message : source.midi)
        if (pendingMidi.size() < pendingMidi.getCapacity())
            pendingMidi.addMidiMessage (message, message.getTimeStamp() + delaySeconds);

    for (auto& message : pendingMidi)
    {
        if (message.getTimeStamp() < blockSeconds)
            context.buffers.midi.addMidiMessage (message, message.getTimeStamp());
    }

    pendingMidi.removeIf ([blockSeconds] (const juce::MidiMessage& m) { return m.getTimeStamp() < blockSeconds; });

    for (auto& message : pendingMidi)
        message.setTimeStamp (message.getTimeStamp() - blockSeconds);

    context.buffers.midi.isAllNotesOff = source.midi.isAllNotesOff;
}

size_t LatencyNode::getAllocatedBytes() const
{
    return Node::getAllocatedBytes() + delayLine.getAllocatedBytes();
}

} // namespace audioengine::graph
