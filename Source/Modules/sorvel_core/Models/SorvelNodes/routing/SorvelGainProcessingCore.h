#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelDelegatingProcessingCore.h>
#include "SorvelGainNode.h"

namespace SorvelNodes
{

/** The real-time half of the gain node: runs a SorvelGainNode on each block
    (processGain). It takes up to 64 channels, so every channel of a wide
    file gets the gain. */
class SorvelGainProcessingCore : public SorvelDelegatingProcessingCore<SorvelGainNode>
{
public:
    SorvelGainProcessingCore (int32_t nodeId, float initialGainDb = 0.0f);

    /** The gain node's parameters (SorvelGainParameters). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Stores the value (the parameter's range limits "gainDb" to −60 … +12);
        "gainDb" is then set on the node as stored. */
    void setParameterValue (const juce::String& id, float value) override;

    /** "gainDb" answers the stored value; every other id 0. */
    float getParameterValue (const juce::String& id) const override;

    /** Also accepts the older "SorvelGainCore" tree type. */
    bool loadState (const juce::ValueTree& state) override;

    void syncParametersToNode() override;

    juce::String getName() const override { return "Gain"; }
    juce::String getDisplayName() const override;
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMaxChannels() const override { return 64; }

protected:
    std::shared_ptr<SorvelGainNode> createNode() override { return std::make_shared<SorvelGainNode> (getNodeId(), 0.0f); }
    void processNodeBuffer (SorvelGainNode& node, juce::AudioBuffer<float>& buffer) override { node.processGain (buffer); }

    // The gain works sample by sample on each channel: it runs on the block itself.
    bool processesInPlace() const override { return true; }
    void processNodeBlock (SorvelGainNode& node, const AudioView& channels) override { node.processGain (channels); }
};

} // namespace SorvelNodes
