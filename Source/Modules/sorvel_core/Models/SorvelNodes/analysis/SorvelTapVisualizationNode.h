#pragma once

#include "SorvelTapProcessingCore.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>

namespace SorvelNodes
{

/**
    The canvas node of an analysis tap ("LevelMeterTap", "SpectrumTap", …).
    It processes no audio itself: the render graph feeds the tap's shared
    core, which the node holds so that its state (the analysis settings) is
    saved and loaded with the node. It is a sink and a tap; its engine node
    has no channels and is never ready.

    Threads: message thread for everything but the engine-node hooks, which
    do nothing.
*/
class SorvelTapVisualizationNode : public SorvelAudioNode
{
public:
    SorvelTapVisualizationNode (int32_t nodeId, const juce::String& tapType);
    ~SorvelTapVisualizationNode() override;

    /** Replaces the held core (the one the tap core registry keeps for this id). Message thread. */
    void setTapCore (std::shared_ptr<SorvelTapProcessingCore> core);
    std::shared_ptr<SorvelTapProcessingCore> getTapCore() const { return tapCore; }
    const juce::String& getTapType() const noexcept { return tapType; }

    /** The node state plus "tapType" and, with a core, the core's state as a child. */
    juce::ValueTree saveState() const override;

    /** The node state; with a core, the first child the core accepts. */
    bool loadState (const juce::ValueTree& state) override;

    bool isSinkNode() const override        { return true; }
    bool isTapNode() const override         { return true; }
    bool isOutputNode() const override      { return false; }
    bool supportsBypass() const override    { return true; }
    int getNumInputChannels() const override  { return -1; }
    int getNumOutputChannels() const override { return 0; }
    int getLatencySamples() const override    { return 0; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool prepareProcessing (double, int) override { return true; }
    int getMaxSupportedChannels() const override { return -1; }

    audioengine::graph::NodeProperties getNodeProperties() override;
    std::vector<GraphNode*> getDirectInputNodes() override { return {}; }
    bool isReadyToProcess() override { return false; }
    void process (ProcessContext&) override {}
    using GraphNode::process;

private:
    juce::String tapType;
    std::shared_ptr<SorvelTapProcessingCore> tapCore;
};

} // namespace SorvelNodes
