#pragma once

#include "SorvelChannelConverterNode.h"
#include <sorvel_core/Models/SorvelNodes/base/DelegateNodeSlot.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelProcessingCore.h>

#include <sorvel_core/dsp/SparseMatrix.h>

namespace SorvelNodes
{

/**
    The real-time half of the channel converter: maps N input channels onto
    M output channels through a published matrix. It processes out of place
    (processBypassed, from the input into the output view) inside its graph
    node, or in place (processBuffer).

    The matrix reaches the core when a node is attached or a state is loaded;
    the audio thread reads it without locks. The work buffers are sized at
    preparation for the channel cap (64), so a change of the channel-count
    parameters while running only changes the counts the next block uses:
    nothing is allocated on the audio thread (getBufferGrowthCount stays 0).
    A block longer than prepared is converted in chunks of the prepared size.
*/
class SorvelChannelConverterProcessingCore : public SorvelProcessingCore
{
public:
    explicit SorvelChannelConverterProcessingCore (int32_t nodeId);

    using SorvelProcessingCore::prepareProcessing;
    bool prepareProcessing (double sampleRate, int blockSize) override;
    void processBuffer (const AudioView& block) override;
    void processBypassed (const AudioView& input, const AudioView& output) override;
    bool processesOutOfPlace() const override { return true; }
    bool canIncreaseChannelCount() const override { return true; }
    bool isRoutingCore() const override { return true; }

    /** The two channel counts (SorvelChannelConverterParameters), without the node's downmix mode. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The channel counts as stored (whole numbers in 1 … 64, limited by the
        parameters' range); 0 for every other id. */
    float getParameterValue (const juce::String& id) const override;

    int getNumInputChannels() const override;
    int getNumOutputChannels() const override;
    bool isBypassed() const override;
    juce::String getName() const override { return "ChannelConverter"; }

    void setDelegateNode (std::shared_ptr<SorvelAudioNode> node) override;
    void releaseDelegateNode() override;
    void saveAdditionalState (juce::ValueTree& state) const override;
    void loadAdditionalState (const juce::ValueTree& state) override;

    SorvelDSP::SparseMatrix getMatrix() const { return matrixConverter.getMatrix(); }

    /** How many blocks asked for more channels than the work buffers hold;
        they are never resized outside preparation, so this stays 0. Any thread. */
    int getBufferGrowthCount() const noexcept { return bufferGrowthCount.load(); }

private:
    void resyncChannelSettings() noexcept;
    void convert (const AudioView& input, const AudioView& output, int n, int m, int f);

    SorvelDSP::MatrixConverter matrixConverter;
    DelegateNodeSlot<SorvelChannelConverterNode> delegateNode;
    juce::AudioBuffer<float> inputWorkBuffer, outputWorkBuffer;
    int preparedInputChannels = 0, preparedOutputChannels = 0, preparedBlockSize = 0;
    std::atomic<int> bufferGrowthCount { 0 };
};

} // namespace SorvelNodes
