#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelDelegatingProcessingCore.h>
#include "SorvelTiltEQNode.h"

namespace SorvelNodes
{

/**
    The real-time half of the tilt EQ: runs a SorvelTiltEQNode on each block,
    in place, over up to 64 channels. Its own output gain is "gain" (the
    node's is "outputGain"); "tiltAmount", "pivotFrequency" and "outputGain"
    are accepted as older names, and older saved gain keys (in dB or as a
    linear factor) are mapped onto "gain" after a state load.

    A node that cannot prepare (a rate outside 8 … 192 kHz) fails the core's
    preparation, so a render at such a rate is refused with the node named.
*/
class SorvelTiltEQProcessingCore : public SorvelDelegatingProcessingCore<SorvelTiltEQNode>
{
public:
    explicit SorvelTiltEQProcessingCore (int32_t nodeId);

    /** tilt, pivot, gain (no "mix"). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Stores the value under its current name and sets the node's value,
        limited to the node's range. */
    void setParameterValue (const juce::String& id, float value) override;

    /** The stored tilt, pivot or gain (by any of their names); 0 otherwise. */
    float getParameterValue (const juce::String& id) const override;

    juce::String getName() const override { return "TiltEQ"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMaxChannels() const override { return SorvelTiltEQNode::maxChannels; }

    /** The current name of an id ("tiltAmount" → "tilt", …); others unchanged. */
    static juce::String canonicalId (const juce::String& id);

protected:
    std::shared_ptr<SorvelTiltEQNode> createNode() override { return std::make_shared<SorvelTiltEQNode> (getNodeId()); }
    void processNodeBuffer (SorvelTiltEQNode& node, juce::AudioBuffer<float>& buffer) override { node.processAudioBuffer (buffer); }
    bool processesInPlace() const override { return true; }
    void processNodeBlock (SorvelTiltEQNode& node, const AudioView& channels) override { node.processAudioBlock (channels); }

    /** Maps the older keys of a saved state onto tilt, pivot and gain. */
    void onStateLoaded (const juce::ValueTree& state) override;
};

} // namespace SorvelNodes
