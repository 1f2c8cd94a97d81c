#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelDelegatingProcessingCore.h>
#include "SorvelConvolutionReverbNode.h"

namespace SorvelNodes
{

/**
    The real-time half of the convolution reverb: runs a
    SorvelConvolutionReverbNode on each block, in place, with the dry/wet
    stage around it (equal-power).

    The node's IR lives in the node's saved state, so the core saves that
    state as the last child of its own and keeps the last one it loaded (or
    adopted from the graph's node) in pendingNodeState: a node created or
    attached later still receives it. The core's node reshapes its IR on the
    thread that prepares it, so a render starts on it.
*/
class SorvelConvolutionReverbProcessingCore : public SorvelDelegatingProcessingCore<SorvelConvolutionReverbNode>
{
public:
    explicit SorvelConvolutionReverbProcessingCore (int32_t nodeId);

    /** The convolution reverb's parameters followed by a continuous "mix". */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Stores the value, then hands it to the node, limited by id ("bypass"
        sets the node's bypass; other ids stay in the core). */
    void setParameterValue (const juce::String& id, float value) override;

    /** The base's tree, "bypassed", and the node's saved state as last child. */
    juce::ValueTree saveState() const override;

    /** Accepts only "ConvolutionReverbCore" trees; keeps a copy for a node
        attached later and hands the first child to the node. */
    bool loadState (const juce::ValueTree& state) override;

    /** Takes the graph node's saved state (its IR) for the core's node. */
    void adoptNodeState (const SorvelAudioNode& graphNode) override;

    juce::String getName() const override { return "ConvolutionReverb"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMinimumChannelCount() const override { return 2; }

    /** The state a node created or attached later receives. */
    juce::ValueTree getPendingNodeState() const { return pendingNodeState; }

protected:
    std::shared_ptr<SorvelConvolutionReverbNode> createNode() override;
    void processNodeBuffer (SorvelConvolutionReverbNode& node, juce::AudioBuffer<float>& buffer) override { node.processAudioBuffer (buffer); }
    bool processesInPlace() const override { return true; }
    void processNodeBlock (SorvelConvolutionReverbNode& node, const AudioView& channels) override { node.processAudioBlock (channels); }
    bool onNodeAttached (SorvelConvolutionReverbNode& node) override;

private:
    void replayPendingState (SorvelConvolutionReverbNode& node);

    juce::ValueTree pendingNodeState;
};

} // namespace SorvelNodes
