#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelProcessingCore.h>

#include <atomic>

namespace SorvelNodes
{

/** The block an offline renderer fills before each engine callback; owned by the render graph. */
struct OfflineRenderSourceBlock
{
    const float* const* channels = nullptr;
    int startSample = 0;
    int numChannels = 0;
};

/**
    A source core that stands where the input node's core would in an offline
    render: each block copies the renderer's source block into the graph.

    With the ready flag clear the block is silent; samples beyond the valid
    count and channels beyond the source's are zero. It has no parameters and
    cannot be bypassed.

    Threads: the renderer sets the source, valid count and ready flag before
    each callback; processBuffer runs on the render thread, allocates nothing
    and takes no lock.
*/
class OfflineRenderInputCore : public SorvelProcessingCore
{
public:
    /** The three referenced objects belong to the render graph and outlive the core. */
    OfflineRenderInputCore (int32_t nodeId, const OfflineRenderSourceBlock& source,
                            const std::atomic<int>& validSamples, const std::atomic<bool>& ready);
    ~OfflineRenderInputCore() override;

    /** Nothing to prepare: marks the core prepared and returns true. */
    bool prepareProcessing (double sampleRate, int blockSize) override;
    using SorvelProcessingCore::prepareProcessing;

    void processBuffer (const AudioView& block) override;

    void setParameterValue (const juce::String&, float) override {}
    float getParameterValue (const juce::String&) const override { return 0.0f; }
    void setNumChannels (int) override {}
    void setBypassed (bool) override {}
    bool isBypassed() const override { return false; }

    /** 0: a source. */
    int getNumInputChannels() const override { return 0; }

    /** The source block's channel count. */
    int getNumOutputChannels() const override { return source.numChannels; }

    /** An empty tree of type "OfflineRenderInputCore". */
    juce::ValueTree saveState() const override { return juce::ValueTree ("OfflineRenderInputCore"); }

    /** Nothing is restored; true. */
    bool loadState (const juce::ValueTree&) override { return true; }

    juce::String getName() const override { return "InputSource"; }

private:
    const OfflineRenderSourceBlock& source;
    const std::atomic<int>& validSamples;
    const std::atomic<bool>& ready;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OfflineRenderInputCore)
};

} // namespace SorvelNodes
