#pragma once

#include "SorvelChannelSplitterNode.h"
#include <sorvel_core/Models/SorvelNodes/base/DelegateNodeSlot.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelProcessingCore.h>

#include <array>

namespace SorvelNodes
{

/**
    The real-time half of the channel splitter: copies each of up to 8 input
    channels into a one-channel buffer of its own, which the graph's fan-out
    wrapper reads as one output pin per channel, and reports each pin's peak to
    the splitter node. The block itself passes through unchanged.

    Channel-count changes resize the output buffers and must not overlap a
    processBuffer call on the same core (they run inside a structural change).
*/
class SorvelChannelSplitterProcessingCore : public SorvelProcessingCore
{
public:
    static constexpr int maxOutputs = SorvelChannelSplitterParameters::maxCount;

    explicit SorvelChannelSplitterProcessingCore (int32_t nodeId);

    /** "numChannels" (SorvelChannelSplitterParameters). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    using SorvelProcessingCore::prepareProcessing;
    bool prepareProcessing (double sampleRate, int blockSize) override;
    void processBuffer (const AudioView& block) override;
    void setNumChannels (int count) override;
    void setParameterValue (const juce::String& id, float value) override;
    float getParameterValue (const juce::String& id) const override;
    bool loadState (const juce::ValueTree& state) override;

    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return channelCount; }
    juce::String getName() const override { return "ChannelSplitter"; }
    bool isRoutingCore() const override { return true; }
    bool supportsFanOut() const override { return true; }

    void setDelegateNode (std::shared_ptr<SorvelAudioNode> node) override;
    void releaseDelegateNode() override;

    /** True when the last block's channels were captured into the output buffers. */
    bool hasCapturedData() const noexcept { return captured.load(); }

    /** The buffer an output pin reads: its channel copy, or one silent sample
        for a pin that is not in use. */
    const juce::AudioBuffer<float>& getOutputBuffer (int pin) const noexcept;

    int getPreparedOutputCount() const noexcept { return preparedOutputCount; }

private:
    int setChannelCount (float value);
    void prepareOutputBuffers (int outputs, int blockSize);
    bool captureOutputs (const AudioView& block);

    std::atomic<bool> captured { false };
    int channelCount = 2;
    DelegateNodeSlot<SorvelChannelSplitterNode> delegateNode;
    int preparedBlockSize = 0;
    std::array<juce::AudioBuffer<float>, maxOutputs> outputBuffers;
    int preparedOutputCount = 0;
    juce::AudioBuffer<float> silenceBuffer { 1, 1 };
};

} // namespace SorvelNodes
