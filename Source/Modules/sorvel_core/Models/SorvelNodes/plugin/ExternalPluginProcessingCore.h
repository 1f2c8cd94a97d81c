#pragma once

#include "IExternalPluginProcessingNode.h"

#include <sorvel_core/Models/SorvelNodes/base/DryDelayLine.h>
#include <sorvel_core/Models/SorvelNodes/base/DryWetMix.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelProcessingCore.h>

#include <atomic>
#include <memory>

namespace SorvelNodes
{

/**
    The processing core of a hosted plug-in node ("ExternalPlugin"). It hosts
    no plug-in itself: the node, attached through IExternalPluginProcessingNode,
    runs the plug-in over one block (processAudioBuffer), and the core adds
    what every core does around it: input gain before the plug-in, output gain
    after it, a dry/wet mix whose dry path is delayed by the plug-in's latency,
    bypass, and pass-through while no node is attached or the plug-in is
    switched off.

    The node counts as current while its pointer is set and no connect or
    disconnect happened since; every call into the node during a block checks
    that first, so a block racing a disconnection falls back instead of
    calling a stale node.

    Threads: processBuffer on the audio or render thread, allocating nothing;
    everything else on the threads that build and prepare render graphs.
*/
class ExternalPluginProcessingCore : public SorvelProcessingCore
{
public:
    explicit ExternalPluginProcessingCore (int32_t nodeId);
    ~ExternalPluginProcessingCore() override;

    bool prepareProcessing (double sampleRate, int blockSize) override;
    using SorvelProcessingCore::prepareProcessing;
    void processBuffer (const AudioView& block) override;
    void setParameterValue (const juce::String& id, float value) override;
    float getParameterValue (const juce::String& id) const override;
    int getNumInputChannels() const override;
    int getNumOutputChannels() const override;
    int getLatencySamples() const override;
    int getSidechainNodeId() const override;
    bool isBypassed() const override;
    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    juce::String getName() const override { return "ExternalPlugin"; }
    void setDelegateNode (std::shared_ptr<SorvelAudioNode> node) override;
    void releaseDelegateNode() override;

    /** Connects a node (or disconnects with null). Disconnecting waits up to
        500 ms for a running block. Message thread. */
    void setUnifiedNode (sorvel::IExternalPluginProcessingNode* node);
    bool hasUnifiedNode() const noexcept { return connectedNode.load() != nullptr; }

private:
    bool isNodeCurrent (sorvel::IExternalPluginProcessingNode* node) const noexcept;
    void bindNodeValues (sorvel::IExternalPluginProcessingNode* node);
    void readGainsFromNode (sorvel::IExternalPluginProcessingNode* node);
    bool captureDry (const AudioView& block, int channels, int frames, float inputGain,
                     sorvel::IExternalPluginProcessingNode* node) noexcept;

    std::shared_ptr<SorvelAudioNode> heldNode;
    std::atomic<sorvel::IExternalPluginProcessingNode*> connectedNode { nullptr };
    std::atomic<uint64_t> connectionCounter { 0 };
    std::atomic<uint64_t> connectValue { 0 };

    mutable std::atomic<int> cachedInputChannels { 2 }, cachedOutputChannels { 2 };
    std::atomic<float> storedInputGain { 1.0f }, storedOutputGain { 1.0f }, storedMix { 1.0f };
    std::atomic<std::atomic<float>*> rawInputGain { nullptr }, rawOutputGain { nullptr }, rawMix { nullptr }, rawEnabled { nullptr };
    std::atomic<bool> processing { false };

    // The core's own raw values, looked up once: a look-up by name allocates.
    std::atomic<float>* ownInputGain = nullptr;
    std::atomic<float>* ownOutputGain = nullptr;
    std::atomic<float>* ownEnabled = nullptr;

    static constexpr int maxChannels = 16;
    juce::AudioBuffer<float> scratch, dryBuffer;
    juce::MidiBuffer midi;
    DryDelayLine dryDelay;
    int delayCapacity = 0;
    int rememberedLatency = 0;
    bool buffersReady = false;
    MixSmoother mixRamp, inputGainRamp, outputGainRamp;
};

} // namespace SorvelNodes
