#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelDelegatingProcessingCore.h>
#include "SorvelPannerNode.h"

namespace SorvelNodes
{

/** The real-time half of the panner: hands each block to a SorvelPannerNode
    through a scratch buffer as wide as the output layout (at most 12
    channels). Channels of a block beyond 12 come out silent. */
class SorvelPannerProcessingCore : public SorvelDelegatingProcessingCore<SorvelPannerNode>
{
public:
    explicit SorvelPannerProcessingCore (int32_t nodeId);

    using SorvelDelegatingProcessingCore<SorvelPannerNode>::prepareProcessing;
    bool prepareProcessing (double sampleRate, int blockSize, int numChannels) override;

    /** Stores the value (limited by the parameter's range) and sets the node's
        parameter of the same id to the stored value. */
    void setParameterValue (const juce::String& id, float value) override;

    /** Also accepts the older "2DPannerCore" tree type. */
    bool loadState (const juce::ValueTree& state) override;

    juce::String getName() const override { return "Panner"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override;
    int getMaxChannels() const override { return SorvelPannerNode::maxChannels; }

protected:
    std::shared_ptr<SorvelPannerNode> createNode() override { return std::make_shared<SorvelPannerNode> (getNodeId()); }
    void processNodeBuffer (SorvelPannerNode& node, juce::AudioBuffer<float>& buffer) override { node.processAudioBuffer (buffer); }
    void processWithNode (const AudioView& block, int channelCount, SorvelPannerNode& node) override;

private:
    juce::AudioBuffer<float> scratch;
};

} // namespace SorvelNodes
