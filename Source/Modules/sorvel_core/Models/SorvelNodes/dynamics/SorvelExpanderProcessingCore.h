#pragma once

#include "SorvelDynamicsProcessingCore.h"
#include "SorvelExpanderNode.h"

namespace SorvelNodes
{

/**
    The real-time half of the downward expander: runs a SorvelExpanderNode
    on each block, in place, with the dry/wet stage around it. Values are
    limited by id (SorvelExpanderParameters) before they are stored and
    handed to the node; the block path is the dynamics family's.
*/
class SorvelExpanderProcessingCore : public SorvelDynamicsProcessingCore<SorvelExpanderNode>
{
public:
    SorvelExpanderProcessingCore (int32_t nodeId, float initialThresholdDb = SorvelExpanderParameters::defaultThreshold);

    /** The expander's parameters followed by "mix". */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Limits the value by id, stores it and sets it on the node. */
    void setParameterValue (const juce::String& id, float value) override;

    /** The stored value of an expander id; 0 for every other id. */
    float getParameterValue (const juce::String& id) const override;

    /** Pushes every finite expander value to the node. */
    void syncParametersToNode() override;

    juce::String getName() const override { return "Expander"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMaxChannels() const override { return 64; }

protected:
    std::shared_ptr<SorvelExpanderNode> createNode() override { return std::make_shared<SorvelExpanderNode> (getNodeId()); }
    void processNodeBuffer (SorvelExpanderNode& node, juce::AudioBuffer<float>& buffer) override { node.processAudioBuffer (buffer); }
    bool processesInPlace() const override { return true; }
    void processNodeBlock (SorvelExpanderNode& node, const AudioView& channels) override { node.processAudioBlock (channels); }
};

} // namespace SorvelNodes
