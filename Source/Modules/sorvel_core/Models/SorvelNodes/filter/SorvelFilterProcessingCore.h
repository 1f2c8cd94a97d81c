#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelDelegatingProcessingCore.h>
#include "SorvelFilterNode.h"

namespace SorvelNodes
{

/**
    The real-time half of the filter: runs a SorvelFilterNode on each block,
    in place, over up to 64 channels, with the dry/wet stage around it.
    "frequency" is the older name of "cutoff" (stored as "cutoff").
*/
class SorvelFilterProcessingCore : public SorvelDelegatingProcessingCore<SorvelFilterNode>
{
public:
    explicit SorvelFilterProcessingCore (int32_t nodeId);

    /** cutoff, resonance, filterType, mix. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Stores the value ("frequency" under "cutoff") and hands it to the node,
        limited to the node's range. */
    void setParameterValue (const juce::String& id, float value) override;

    juce::String getName() const override { return "Filter"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMaxChannels() const override { return SorvelFilterNode::maxChannels; }

protected:
    std::shared_ptr<SorvelFilterNode> createNode() override { return std::make_shared<SorvelFilterNode> (getNodeId()); }
    void processNodeBuffer (SorvelFilterNode& node, juce::AudioBuffer<float>& buffer) override { node.processAudioBuffer (buffer); }
    bool processesInPlace() const override { return true; }
    void processNodeBlock (SorvelFilterNode& node, const AudioView& channels) override { node.processAudioBlock (channels); }

    /** A tree with "frequency" and no "cutoff" loads the older key as "cutoff". */
    void onStateLoaded (const juce::ValueTree& state) override;
};

} // namespace SorvelNodes
