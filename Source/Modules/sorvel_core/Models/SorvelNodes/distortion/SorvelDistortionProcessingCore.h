#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelDelegatingProcessingCore.h>
#include "SorvelDistortionNode.h"

namespace SorvelNodes
{

/**
    The real-time half of the distortion: runs a SorvelDistortionNode on each
    block, in place, over up to 36 channels, with the dry/wet stage around
    it (delayed by the oversampler's latency).

    Each parameter goes to the node's own setter; the choice indexes are
    rounded (halves to even) and limited first. "type" is the older name of
    "mode".
*/
class SorvelDistortionProcessingCore : public SorvelDelegatingProcessingCore<SorvelDistortionNode>
{
public:
    explicit SorvelDistortionProcessingCore (int32_t nodeId);

    /** The distortion's parameters followed by a continuous "mix". */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Stores the value ("type" under "mode") and hands it to the node's setter. */
    void setParameterValue (const juce::String& id, float value) override;

    /** "type" answers as "mode". */
    float getParameterValue (const juce::String& id) const override;

    juce::String getName() const override { return "Distortion"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMaxChannels() const override { return SorvelDistortionNode::maxChannels; }

protected:
    std::shared_ptr<SorvelDistortionNode> createNode() override
    {
        return std::make_shared<SorvelDistortionNode> (getNodeId(), SorvelDistortionParameters::softClip, SorvelDistortionParameters::defaultDrive);
    }
    void processNodeBuffer (SorvelDistortionNode& node, juce::AudioBuffer<float>& buffer) override { node.processAudioBuffer (buffer); }
};

} // namespace SorvelNodes
