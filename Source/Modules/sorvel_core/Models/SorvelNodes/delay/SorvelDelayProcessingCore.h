#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelDelegatingProcessingCore.h>
#include "SorvelDelayNode.h"

namespace SorvelNodes
{

/**
    The real-time half of the delay: runs a SorvelDelayNode on each block, in
    place, over up to 16 channels, with the dry/wet stage around it.

    Values are limited by id (SorvelDelayParameters) before they are stored
    and handed to the node. Like the dynamics cores it first pulls linked
    source parameters, then runs the delegating core's block.
*/
class SorvelDelayProcessingCore : public SorvelDelegatingProcessingCore<SorvelDelayNode>
{
public:
    SorvelDelayProcessingCore (int32_t nodeId, float initialDelayTime = SorvelDelayParameters::defaultDelayTime);

    /** delayTime, feedback, highPass, lowPass, highPassQ, lowPassQ, mix, stereoWidth. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Limits the value by id, stores it and sets it on the node. */
    void setParameterValue (const juce::String& id, float value) override;

    /** The stored value of a delay id; 0 for every other id. */
    float getParameterValue (const juce::String& id) const override;

    /** Pulls linked source values, then runs the node with the dry/wet stage. */
    void processBuffer (const AudioView& block) override;

    /** Pushes every finite delay value to the node, in layout order. */
    void syncParametersToNode() override;

    juce::String getName() const override { return "Delay"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMaxChannels() const override { return SorvelDelayNode::maxChannels; }

protected:
    std::shared_ptr<SorvelDelayNode> createNode() override { return std::make_shared<SorvelDelayNode> (getNodeId()); }
    void processNodeBuffer (SorvelDelayNode& node, juce::AudioBuffer<float>& buffer) override { node.processAudioBuffer (buffer); }
    bool processesInPlace() const override { return true; }
    void processNodeBlock (SorvelDelayNode& node, const AudioView& channels) override { node.processAudioBlock (channels); }
};

} // namespace SorvelNodes
