#pragma once

#include "SorvelDynamicsProcessingCore.h"
#include "SorvelGateNode.h"

#include <array>
#include <atomic>

namespace SorvelNodes
{

/**
    The real-time half of the noise gate: runs a SorvelGateNode on each
    block, in place, over up to 64 channels, with the dry/wet stage around it,
    and routes a key signal from another node of the graph into it.

    The core's own layout holds the level and time parameters and "mix"; the
    node's other settings (stereo link, detector filter, look-ahead, detection
    mode, key listen, the sidechain switch) and the id of the key source are
    kept beside it and handed to the node whenever it is created or synced.

    Threads: parameters and the key source id are set on the thread that
    builds or edits the graph; processBuffer runs on the audio or render
    thread and allocates nothing (the key buffer is sized at preparation).
*/
class SorvelGateProcessingCore : public SorvelDynamicsProcessingCore<SorvelGateNode>
{
public:
    SorvelGateProcessingCore (int32_t nodeId, float initialThresholdDb = SorvelGateParameters::defaultThreshold);
    ~SorvelGateProcessingCore() override;

    /** The level and time parameters followed by "mix". */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    using SorvelProcessingCore::prepareProcessing;
    bool prepareProcessing (double sampleRate, int blockSize) override;

    /** Limits the value by id, stores it and sets it on the node. */
    void setParameterValue (const juce::String& id, float value) override;

    /** The stored value of a core parameter; 0 for every other id. */
    float getParameterValue (const juce::String& id) const override;

    /** Pushes every stored value and the key source id to the node. */
    void syncParametersToNode() override;

    /** The key source: the node's when one is attached, else the id kept for it. */
    int getSidechainNodeId() const override;

    /** Keeps the id of the node whose output keys the gate and gives it to
        the node. Message or render-building thread. */
    void setSidechainNodeId (int nodeId);

    /** Keeps the graph's inputs (the key source among them) for a node made
        later, at the first preparation. Render-building thread. */
    void setDelegateInputNodes (const std::vector<audioengine::graph::Node*>& inputs, uint64_t tag) override;

    juce::String getName() const override { return "Gate"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMaxChannels() const override { return SorvelGateNode::maxChannels; }

protected:
    std::shared_ptr<SorvelGateNode> createNode() override;
    void processNodeBuffer (SorvelGateNode& node, juce::AudioBuffer<float>& buffer) override { node.processAudioBuffer (buffer); }
    bool processesInPlace() const override { return true; }
    void processNodeBlock (SorvelGateNode& node, const AudioView& channels) override { node.processAudioBlock (channels, nullptr); }
    void processWithNode (const AudioView& block, int channelCount, SorvelGateNode& node) override;

private:
    /** The node's settings outside the core's layout, by index of nodeOnlyIds; NaN while unset. */
    static constexpr int numNodeOnly = 7;
    std::array<std::atomic<float>, numNodeOnly> nodeOnlyValues;
    std::atomic<int> sidechainSource { 0 };
    std::vector<audioengine::graph::Node*> graphInputs;
    uint64_t graphInputsTag = 0;
    juce::AudioBuffer<float> sidechainBuffer;
    std::atomic<int> keyGrowthCount { 0 };
};

} // namespace SorvelNodes
