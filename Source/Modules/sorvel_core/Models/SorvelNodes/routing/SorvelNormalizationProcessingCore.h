#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelDelegatingProcessingCore.h>
#include "SorvelNormalizationNode.h"

namespace SorvelNodes
{

/** The real-time half of the normalisation node: runs a
    SorvelNormalizationNode on each block (processNormalization). It takes up
    to 64 channels, so every channel of a wide file is normalised. */
class SorvelNormalizationProcessingCore : public SorvelDelegatingProcessingCore<SorvelNormalizationNode>
{
public:
    explicit SorvelNormalizationProcessingCore (int32_t nodeId);

    /** The normalisation parameters (SorvelNormalizationParameters) with the core's defaults. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Stores the value (limited by the parameter's range); the five
        normalisation ids are then set on the node as stored. */
    void setParameterValue (const juce::String& id, float value) override;
    void syncParametersToNode() override;

    juce::String getName() const override { return "Normalization"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMaxChannels() const override { return 64; }

protected:
    std::shared_ptr<SorvelNormalizationNode> createNode() override;
    void processNodeBuffer (SorvelNormalizationNode& node, juce::AudioBuffer<float>& buffer) override { node.processNormalization (buffer); }

    // One gain for every sample: it runs on the block itself.
    bool processesInPlace() const override { return true; }
    void processNodeBlock (SorvelNormalizationNode& node, const AudioView& channels) override { node.processNormalization (channels); }
};

} // namespace SorvelNodes
