#pragma once

#include "audio_engine/graph/Node.h"

namespace audioengine::graph
{

/**
    Delays its input's audio and MIDI by a fixed number of samples, so that
    paths of different latency arrive aligned. Reports the input's latency
    plus the delay. The input is referenced, not owned.
*/
class LatencyNode final : public Node
{
public:
    LatencyNode (Node* input, int delaySamples);

    /** The delay this node adds, in samples. */
    int getDelaySamples() const noexcept { return delaySamples; }

    NodeProperties getNodeProperties() override;
    std::vector<Node*> getDirectInputNodes() override;
    void prepareToPlay (const PlaybackInitialisationInfo&) override;
    void process (ProcessContext&) override;
    size_t getAllocatedBytes() const override;

private:
    Node* input;
    const int delaySamples;
    double sampleRate = 44100.0;
    buffer::ChannelArrayBuffer<float> delayLine;
    int writePosition = 0;
    MidiMessageArray pendingMidi;
};

} // namespace audioengine::graph
