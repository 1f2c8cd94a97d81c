#pragma once

#include "LatencyAlignedInputs.h"
#include "SorvelChannelMixerNode.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace SorvelNodes
{

/**
    The engine-graph node that stands for a channel mixer: adds the sources
    connected to each of up to 16 mixer pins into one output, each pin scaled
    by its smoothed gain (20 ms linear ramps) from the mixer node; a bypassed
    mixer ramps every pin to unity. Inputs are latency-aligned first. A mono
    source feeds every output channel.

    Threads: prepareToPlay on the preparing thread; process on the audio
    thread (no allocation, no lock; the first warning of a pin whose source
    had not processed builds its text once).
*/
class ChannelMixerDSPAdapter : public audioengine::graph::Node
{
public:
    /** One mixer pin and the sources connected to it. */
    struct PinInput
    {
        int pin = 0;
        std::vector<audioengine::graph::Node*> sources;
    };

    ChannelMixerDSPAdapter (std::vector<PinInput> pins, std::shared_ptr<SorvelChannelMixerNode> node);

    std::vector<audioengine::graph::Node*> getDirectInputNodes() override { return uniqueInputs; }
    audioengine::graph::NodeProperties getNodeProperties() override;
    bool isReadyToProcess() override;
    void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info) override;
    void process (ProcessContext& context) override;
    using audioengine::graph::Node::process;

    const std::vector<PinInput>& getPinInputs() const noexcept { return pinInputs; }

private:
    static constexpr int maxPins = SorvelChannelMixerNode::maxInputs;
    float pinTarget (int pin) const noexcept;

    std::vector<PinInput> pinInputs;
    std::vector<audioengine::graph::Node*> uniqueInputs;
    std::shared_ptr<SorvelChannelMixerNode> mixerNode;
    std::array<juce::LinearSmoothedValue<float>, maxPins> pinGains;
    std::array<bool, maxPins> unprocessedWarned {};
    LatencyAlignedInputs aligned;
};

} // namespace SorvelNodes
