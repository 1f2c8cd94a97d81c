#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelDelegatingProcessingCore.h>
#include "SorvelParametricEQNode.h"

namespace SorvelNodes
{

/**
    The real-time half of the parametric EQ: hands each block's first 64
    channels to its SorvelParametricEQNode (no dry path, no mix) and forwards
    band parameters to the node's band setters. Older saves with
    "band<n>_frequency"-style keys load into the current band parameters.
*/
class SorvelParametricEQProcessingCore : public SorvelDelegatingProcessingCore<SorvelParametricEQNode>
{
public:
    explicit SorvelParametricEQProcessingCore (int32_t nodeId);

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Equalises the block in place; unprepared, nodeless or bypassed cores
        leave it unchanged. Audio or render thread. */
    void processBuffer (const AudioView& block) noexcept override;

    /** Stores the value and, for a band id, calls the node's band setter. */
    void setParameterValue (const juce::String& id, float value) noexcept override;
    float getParameterValue (const juce::String& id) const noexcept override;

    /** Sets the core's bypass and the node's at once. */
    void setBypassed (bool shouldBeBypassed) override;

    void syncParametersToNode() override;

    juce::String getName() const override { return "ParametricEQ"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMaxChannels() const override { return SorvelParametricEQNode::maxChannels; }

protected:
    std::shared_ptr<SorvelParametricEQNode> createNode() override { return std::make_shared<SorvelParametricEQNode> (getNodeId()); }
    void processNodeBuffer (SorvelParametricEQNode& node, juce::AudioBuffer<float>& buffer) override { node.processAudioBuffer (buffer); }
    void onStateLoaded (const juce::ValueTree& state) override;
};

} // namespace SorvelNodes
