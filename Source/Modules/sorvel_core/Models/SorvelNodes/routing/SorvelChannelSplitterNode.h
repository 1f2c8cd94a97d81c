#pragma once

#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include "SorvelChannelSplitterParameters.h"

#include <array>
#include <functional>

namespace SorvelNodes
{

/**
    Exposes the channels of its input as separate output pins (1 … 8). The
    node keeps the pin count, follows the number of channels arriving at its
    input, keeps a held peak per pin, and tells the graph on the message thread
    (one coalesced callback) whenever either count changes. Copying each
    channel onto its pin is done by the node's processing core.

    Threads: the counts are single ints written by the processing thread or
    control threads; peaks are written by the core on the audio thread and read
    by the editor; the hand-over to the message thread is an atomic flag and an
    asynchronous update that any thread may trigger.
*/
class SorvelChannelSplitterNode : public SorvelAudioNode,
                                  public InputProvider,
                                  private juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr int maxPins = SorvelChannelSplitterParameters::maxCount;

    explicit SorvelChannelSplitterNode (int32_t nodeId);
    ~SorvelChannelSplitterNode() override;

    void setNumOutputs (int n) { setNumOutputPins (n, true); }
    void setNumOutputPins (int n, bool updateParameter);
    int getNumOutputPins() const noexcept { return numOutputPins.load(); }
    int getNumInputChannelsSeen() const noexcept { return numInputChannels.load(); }

    float getChannelPeak (int pin) const noexcept;

    /** Decays the pin's held peak (× 0.95), then holds the larger of it and peak. Audio thread. */
    void updateChannelPeak (int pin, float peak) noexcept;

    /** Decays the held peaks from firstPin up (the pins not in use). Audio thread. */
    void decayChannelPeaks (int firstPin) noexcept;

    /** Called on the message thread after a pin or input-count change; the
        node factory installs one that asks the graph for a rebuild. */
    std::function<void()> onOutputsChanged;

    bool setInputNodeId (int id) override { inputNodeId = id; return true; }
    int getInputNodeId() const override { return inputNodeId.load(); }

    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    uint64_t computeParameterHash() const override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    bool supportsBypass() const override { return false; }
    int getNumInputChannels() const override { return numInputChannels.load(); }
    int getNumOutputChannels() const override { return numOutputPins.load(); }
    juce::String getDescription() const override;
    bool prepareProcessing (double, int) override { return true; }
    void updateChannelConfiguration (int inputs, int outputs) override;

    audioengine::graph::NodeProperties getNodeProperties() override;
    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

private:
    class OutputsChangedDispatcher : public juce::AsyncUpdater
    {
    public:
        explicit OutputsChangedDispatcher (SorvelChannelSplitterNode& n) : node (n) {}
        void handleAsyncUpdate() override;

    private:
        SorvelChannelSplitterNode& node;
    };

    void parameterChanged (const juce::String& id, float value) override;
    void notifyOutputsChanged();

    std::atomic<int> inputNodeId { 0 };
    std::atomic<int> numInputChannels { 0 };
    std::atomic<int> numOutputPins { 2 };
    std::array<std::atomic<float>, maxPins> heldPeaks {};
    std::atomic<bool> outputsChangedPending { false };
    std::unique_ptr<OutputsChangedDispatcher> outputsChangedDispatcher;
};

} // namespace SorvelNodes
