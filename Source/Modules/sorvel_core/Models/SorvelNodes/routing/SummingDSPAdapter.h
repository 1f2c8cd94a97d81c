#pragma once

#include "LatencyAlignedInputs.h"
#include "SorvelSummingNode.h"

#include <array>
#include <memory>
#include <vector>

namespace SorvelNodes
{

/**
    The engine-graph node that stands for a summing node: adds up to 16
    latency-aligned inputs with the node's per-input gain, pan, mute and solo,
    its output gain and optional automatic gain (1/√heard with more than one
    input heard). Input j uses the node's input index j; every change of a
    gain, pan or of the automatic gain ramps linearly over 20 ms.

    Channel 0 of an input is scaled by its left pan gain and every further
    channel by its right pan gain; a mono input feeds every output channel
    (left scaled by L, the others by R), so a mono input panned hard right is
    heard on the right.

    Threads: prepareToPlay on the preparing thread; process on the audio
    thread (no allocation, no lock: the node's mix state is built whole for
    each block).
*/
class SummingDSPAdapter : public audioengine::graph::Node
{
public:
    SummingDSPAdapter (std::vector<audioengine::graph::Node*> inputs, std::shared_ptr<SorvelSummingNode> node);

    std::vector<audioengine::graph::Node*> getDirectInputNodes() override;
    audioengine::graph::NodeProperties getNodeProperties() override;
    bool isReadyToProcess() override;
    void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info) override;
    void process (ProcessContext& context) override;
    using audioengine::graph::Node::process;

    const std::vector<audioengine::graph::Node*>& getInputs() const noexcept { return inputs; }
    SorvelSummingNode* getSummingNode() const noexcept { return summingNode.get(); }

private:
    using Ramp = juce::LinearSmoothedValue<float>;
    static constexpr int maxInputs = SorvelSummingNode::maxInputs;

    std::vector<audioengine::graph::Node*> inputs;
    std::shared_ptr<SorvelSummingNode> summingNode;
    std::array<Ramp, maxInputs> inputGains, inputPanLefts, inputPanRights;
    Ramp autoGain, outputGain;
    LatencyAlignedInputs aligned;
};

} // namespace SorvelNodes
