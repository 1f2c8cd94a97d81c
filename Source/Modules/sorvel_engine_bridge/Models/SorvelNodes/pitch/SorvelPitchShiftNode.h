#pragma once

#include "PitchShiftProcessor.h"

#include <sorvel_core/Models/SorvelNodes/base/DryDelayLine.h>
#include <sorvel_core/Models/SorvelNodes/base/DryWetMix.h>
#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/Models/SorvelNodes/pitch/IPitchShiftProcessingNode.h>
#include <sorvel_core/Models/SorvelNodes/pitch/SorvelPitchShiftParameters.h>

#include <atomic>
#include <memory>

namespace SorvelNodes
{

/**
    Shifts the pitch of its input without changing its duration, by
    pitchShift semitones plus fineTune cents, through the engine's
    time-stretcher (PitchShiftProcessor). The node reports the stretcher's
    latency, keeps its dry and bypassed paths delayed by it and blends dry
    and shifted signal with equal-power gains.

    A node whose stretcher cannot be set up fails its preparation, so a
    render reports it instead of passing the audio on unshifted. At most 15
    channels are shifted; a node configured for more refuses to prepare.
    Blocks longer than the prepared size are shifted in pieces.

    Threads: parameters change on the message thread (raw atomics read every
    block); preparation must not run while a processing entry runs; the
    processing entries allocate nothing.
*/
class SorvelPitchShiftNode : public SorvelAudioNode,
                             public InputProvider,
                             public sorvel::IPitchShiftProcessingNode
{
public:
    using Parameters = SorvelPitchShiftParameters;
    static constexpr int maxChannels = PitchShiftProcessor::maxChannels;

    explicit SorvelPitchShiftNode (int32_t nodeId);
    ~SorvelPitchShiftNode() override;

    bool isPitchProcessorReady() const noexcept { return pitch != nullptr && pitch->isReady(); }

    bool setInputNodeId (int nodeId) override { inputNodeId.store (nodeId); return true; }
    int getInputNodeId() const override       { return inputNodeId.load(); }

    // sorvel::IPitchShiftProcessingNode, answered by the base where it has the operation.
    bool isBypassed() const override { return SorvelAudioNode::isBypassed(); }
    bool prepare (double sampleRate, int blockSize) override { return SorvelAudioNode::prepare (sampleRate, blockSize); }
    std::atomic<float>* getRawParameterValue (const juce::String& id) const override { return SorvelAudioNode::getRawParameterValue (id); }
    void setParameterValue (const juce::String& id, float value) override { SorvelAudioNode::setParameterValue (id, value); }
    void setInputNodes (const std::vector<GraphNode*>& inputs, uint64_t tag) override { SorvelAudioNode::setInputNodes (inputs, tag); }
    int getLatencySamples() const override { return latency.load(); }
    void processAudioBuffer (juce::AudioBuffer<float>& buffer) override;
    bool usesEqualPowerMix() const override { return true; }
    bool requiresFiniteInput() const override { return true; }
    bool delaysDryPathWhenBypassed() const override { return true; }

    void flushPendingParameterChangesForRender() override;
    void onParametersUpdatedForRender() override;
    juce::String getDescription() const override;
    bool prepareProcessing (double sampleRate, int blockSize) override;
    int getMaxSupportedChannels() const override { return maxChannels; }

    audioengine::graph::NodeProperties getNodeProperties() override;
    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

private:
    void fetchRawParameterPointers();
    float currentPitch() const noexcept { return Parameters::totalPitch (rawPitch, rawFine); }
    void processWithMix (const AudioView& block) noexcept;

    std::atomic<int> inputNodeId { 0 };
    std::atomic<float>* rawPitch = nullptr;
    std::atomic<float>* rawFine = nullptr;
    std::atomic<float>* rawMixValue = nullptr;

    MixSmoother mixSmoother;
    std::unique_ptr<PitchShiftProcessor> pitch;
    std::atomic<int> latency { 0 };
    int preparedFrames = 0;
    juce::AudioBuffer<float> dryCopy;
    DryDelayLine dryDelay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelPitchShiftNode)
};

} // namespace SorvelNodes
