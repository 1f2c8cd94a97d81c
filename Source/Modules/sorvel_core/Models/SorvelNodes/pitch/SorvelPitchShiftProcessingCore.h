#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelDelegatingProcessingCore.h>
#include "IPitchShiftProcessingNode.h"
#include "SorvelPitchShiftParameters.h"

namespace SorvelNodes
{

/**
    The real-time half of the pitch shifter. It makes no node of its own: the
    node comes from the audio engine bridge (attached with setDelegateNode)
    and is driven through sorvel::IPitchShiftProcessingNode. The core stores
    the parameters, hands the node its blocks (at most 15 channels) and runs
    the dry/wet stage with the dry path delayed by the node's latency.
*/
class SorvelPitchShiftProcessingCore : public SorvelDelegatingProcessingCore<sorvel::IPitchShiftProcessingNode>
{
public:
    static constexpr int maxChannels = 15;

    /** The latency reported while no node is attached: the stretcher's usual one. */
    static constexpr int latencyWithoutNode = 8192;

    explicit SorvelPitchShiftProcessingCore (int32_t nodeId);

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Stores the value; with a node, passes the shift as given and mix limited to 0 … 1. */
    void setParameterValue (const juce::String& id, float value) override;

    /** Pushes the stored shift, fine tune and mix to the node. */
    void syncParametersToNode() override;

    int getLatencySamples() const override;
    juce::String getName() const override { return "PitchShift"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMaxChannels() const override { return maxChannels; }

    bool hasNode() const noexcept { return getDelegateNode() != nullptr; }

protected:
    std::shared_ptr<sorvel::IPitchShiftProcessingNode> createNode() override { return {}; }
    void processNodeBuffer (sorvel::IPitchShiftProcessingNode& node, juce::AudioBuffer<float>& buffer) override { node.processAudioBuffer (buffer); }
    void configureNodeChannels (sorvel::IPitchShiftProcessingNode& node) override;
};

} // namespace SorvelNodes
