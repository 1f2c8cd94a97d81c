#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelDelegatingProcessingCore.h>
#include "SorvelLimiterNode.h"

namespace SorvelNodes
{

/**
    The real-time half of the limiter: runs a SorvelLimiterNode on each
    block, in place, over up to 64 channels, with the dry/wet stage around
    it (delayed by the limiter's latency).

    setParameterValue passes values on unclamped (adapter and node each keep
    their own range); syncParametersToNode limits them first, the switches as
    0 or 1. A node that cannot prepare fails the core's preparation.
*/
class SorvelLimiterProcessingCore : public SorvelDelegatingProcessingCore<SorvelLimiterNode>
{
public:
    explicit SorvelLimiterProcessingCore (int32_t nodeId);

    /** The limiter's parameters followed by "mix". */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Stores the value and sets it on the node, both unchanged. */
    void setParameterValue (const juce::String& id, float value) override;

    /** Pushes ceiling, release, attack, knee, autoGain, truePeak and mix, each limited to its range. */
    void syncParametersToNode() override;

    juce::String getName() const override { return "Limiter"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMaxChannels() const override { return SorvelLimiterNode::maxChannels; }

protected:
    std::shared_ptr<SorvelLimiterNode> createNode() override { return std::make_shared<SorvelLimiterNode> (getNodeId()); }
    void processNodeBuffer (SorvelLimiterNode& node, juce::AudioBuffer<float>& buffer) override { node.processAudioBuffer (buffer); }
};

} // namespace SorvelNodes
