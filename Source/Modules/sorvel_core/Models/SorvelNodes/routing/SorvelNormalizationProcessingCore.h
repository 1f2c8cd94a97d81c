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

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Clamps the five normalisation ids, stores them and sets them on the node. */
    void setParameterValue (const juce::String& id, float value) override;
    void syncParametersToNode() override;

    juce::String getName() const override { return "Normalization"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMaxChannels() const override { return 64; }

protected:
    std::shared_ptr<SorvelNormalizationNode> createNode() override;
    void processNodeBuffer (SorvelNormalizationNode& node, juce::AudioBuffer<float>& buffer) override { node.processNormalization (buffer); }
};

} // namespace SorvelNodes
