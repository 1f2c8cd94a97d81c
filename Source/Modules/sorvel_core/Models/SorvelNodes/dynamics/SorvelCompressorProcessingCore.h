#pragma once

#include "SorvelCompressorNode.h"
#include "SorvelDynamicsProcessingCore.h"

namespace SorvelNodes
{

/**
    The real-time half of the compressor: runs a SorvelCompressorNode on each
    block, in place, over up to 64 channels, with the dry/wet stage around it.

    Values are limited by id (SorvelCompressorParameters) before they are
    stored and handed to the node. The block path is the dynamics family's
    (SorvelDynamicsProcessingCore).
*/
class SorvelCompressorProcessingCore : public SorvelDynamicsProcessingCore<SorvelCompressorNode>
{
public:
    SorvelCompressorProcessingCore (int32_t nodeId, float initialThresholdDb = SorvelCompressorParameters::defaultThreshold);

    /** The compressor's parameters followed by "mix". */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Limits the value by id, stores it and sets it on the node. */
    void setParameterValue (const juce::String& id, float value) override;

    /** The stored value of a compressor id; 0 for every other id. */
    float getParameterValue (const juce::String& id) const override;

    /** Pushes every compressor value to the node; the switches as 0 or 1 and
        the detection mode truncated to a whole number. */
    void syncParametersToNode() override;

    juce::String getName() const override { return "Compressor"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMaxChannels() const override { return SorvelCompressorNode::maxChannels; }

protected:
    std::shared_ptr<SorvelCompressorNode> createNode() override { return std::make_shared<SorvelCompressorNode> (getNodeId()); }
    void processNodeBuffer (SorvelCompressorNode& node, juce::AudioBuffer<float>& buffer) override { node.processAudioBuffer (buffer); }
    bool processesInPlace() const override { return true; }
    void processNodeBlock (SorvelCompressorNode& node, const AudioView& channels) override { node.processAudioBlock (channels); }
};

} // namespace SorvelNodes
