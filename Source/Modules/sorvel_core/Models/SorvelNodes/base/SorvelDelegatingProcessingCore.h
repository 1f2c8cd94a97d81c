#pragma once

#include "DryDelayLine.h"
#include "DryWetMix.h"
#include "SorvelAudioNode.h"
#include "SorvelProcessingCore.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

namespace SorvelNodes
{

/**
    A processing core that runs one audio node of type NodeType on its
    blocks: it creates the node on its first preparation (or takes one that is
    attached), pushes its own parameters into it, hands it each block through
    a scratch buffer with a channel policy, keeps a dry path delayed by the
    node's latency and blends dry and wet with a smoothed "mix", and forwards
    the render graph's inputs to the node.

    Per-type cores derive from it and supply the node's processing call
    (processNodeBuffer), the parameter forwarding (setParameterValue), the
    channel limits and the type name.

    Threads: preparation, attaching and state changes run on the thread that
    builds or edits the graph, under the core's structural change; processBuffer
    runs on the audio or render thread, takes no lock and allocates nothing in
    the steady state (a block larger than prepared grows the buffers and is
    counted in getBufferGrowthCount).
*/
template <typename NodeType>
class SorvelDelegatingProcessingCore : public SorvelProcessingCore
{
public:
    SorvelDelegatingProcessingCore (int32_t nodeId, juce::AudioProcessorValueTreeState::ParameterLayout layout)
        : SorvelProcessingCore (nodeId, std::move (layout)) {}

    ~SorvelDelegatingProcessingCore() override
    {
        waitForProcessingIdle();
    }

    using SorvelProcessingCore::prepareProcessing;

    bool prepareProcessing (double sampleRate, int blockSize) override
    {
        const ScopedStructuralChange change (*this);

        if (delegateNode == nullptr)
        {
            if (auto created = createNode())
            {
                delegateNode = created;
                delegateNodePtr = created.get();
                syncParametersToNode();
            }
        }

        if (auto* node = delegateNodePtr)
        {
            configureNodeChannels (*node);
            node->prepare (sampleRate, blockSize);
            storePrepareSettings (sampleRate, blockSize);
            copyFlagsFrom (*node);
        }
        else
        {
            storePrepareSettings (sampleRate, blockSize);
            useEqualPowerMix = sanitizeInput = delayDryWhenBypassed = false;
        }

        const int frames = juce::jmax (blockSize, 8192);
        scratchBuffer.setSize (getMaxChannels(), frames, false, false, true);
        dryBuffer.setSize (getMaxChannels(), frames, false, false, true);

        mixSmoother.reset ((int) std::floor (0.02 * sampleRate));
        mixParameter = delegateNodePtr != nullptr ? delegateNodePtr->getRawParameterValue ("mix") : nullptr;
        mixSmoother.setCurrentAndTargetValue (mixParameter != nullptr ? mixParameter->load() : 1.0f);

        followNodeLatency();
        return true;
    }

    void processBuffer (const AudioView& block) override
    {
        auto* node = delegateNodePtr;
        const int frames = (int) block.getNumFrames();

        if (! isPrepared() || node == nullptr || frames == 0)
            return;

        if (sanitizeInput)
            replaceNonFiniteSamples (block);

        if (isBypassed())
        {
            if (delayDryWhenBypassed)
                dryDelay.processInPlace (block, frames);

            replicateConfiguredChannels (block);
            return;
        }

        const float mix = mixParameter != nullptr ? mixParameter->load() : 1.0f;
        const int channels = processingChannelCount ((int) block.getNumChannels());

        if (mix < 0.001f)
        {
            setTargetAndSkip (mixSmoother, 0.0f, frames);

            if (delayDryWhenBypassed)
                dryDelay.processInPlace (block, frames);
            else
                dryDelay.write (block, frames);

            replicateConfiguredChannels (block);
            return;
        }

        if (mix >= 0.999f)
        {
            setTargetAndSkip (mixSmoother, mix, frames);
            dryDelay.write (block, frames);
            processWithNode (block, channels, *node);
            return;
        }

        replicateConfiguredChannels (block);

        const int blockChannels = (int) block.getNumChannels();

        if (dryBuffer.getNumChannels() < blockChannels || dryBuffer.getNumSamples() < frames)
        {
            ++bufferGrowthCount;
            dryBuffer.setSize (juce::jmax (dryBuffer.getNumChannels(), blockChannels), juce::jmax (dryBuffer.getNumSamples(), frames));
            dryBuffer.clear();
        }

        const int k = juce::jmin (blockChannels, DryDelayLine::maxChannels);
        const float* sources[DryDelayLine::maxChannels];
        float* dry[DryDelayLine::maxChannels];
        float* wet[DryDelayLine::maxChannels];

        for (int c = 0; c < k; ++c)
        {
            sources[c] = block.getChannel ((uint32_t) c);
            dry[c] = dryBuffer.getWritePointer (c);
            wet[c] = block.getChannel ((uint32_t) c);
        }

        if (dryDelay.getDelay() > 0)
            dryDelay.process (sources, dry, k, frames);
        else
            for (int c = 0; c < blockChannels; ++c)
                std::copy_n (block.getChannel ((uint32_t) c), frames, dryBuffer.getWritePointer (c));

        processWithNode (block, channels, *node);

        if (useEqualPowerMix)
            mixDryWetEqualPower (dry, wet, k, frames, mixSmoother, mix);
        else
            mixDryWetLinear (dry, wet, k, frames, mixSmoother, mix);
    }

    void setNumChannels (int count) override
    {
        numChannels = juce::jlimit (1, getMaxChannels(), count);
    }

    int getLatencySamples() const override
    {
        return delegateNodePtr != nullptr ? delegateNodePtr->getLatencySamples() : 0;
    }

    bool isBypassed() const override
    {
        if (SorvelProcessingCore::isBypassed())
            return true;

        return delegateNodePtr != nullptr && delegateNodePtr->isBypassed();
    }

    bool loadState (const juce::ValueTree& state) override
    {
        if (! SorvelProcessingCore::loadState (state))
            return false;

        syncParametersToNode();
        onStateLoaded (state);
        return true;
    }

    int getMinimumOutputChannels() const override { return getMinimumChannelCount(); }

    /** Attaches a node created elsewhere (ignored unless it is a NodeType). */
    void setDelegateNode (std::shared_ptr<SorvelAudioNode> node) override
    {
        auto typed = std::dynamic_pointer_cast<NodeType> (node);

        if (typed == nullptr)
            return;

        const ScopedStructuralChange change (*this);

        mixParameter = nullptr;
        delegateNode = typed;
        delegateNodePtr = typed.get();

        if (! onNodeAttached (*typed) && isPrepared() && getSampleRate() > 0.0)
        {
            configureNodeChannels (*typed);
            typed->prepare (getSampleRate(), getBlockSize());
        }

        if (isPrepared())
            followNodeLatency();

        mixParameter = typed->getRawParameterValue ("mix");
        copyFlagsFrom (*typed);
    }

    void releaseDelegateNode() override
    {
        const ScopedStructuralChange change (*this);
        mixParameter = nullptr;
        delegateNodePtr = nullptr;
        delegateNode.reset();
    }

    void setDelegateInputNodes (const std::vector<audioengine::graph::Node*>& inputs, uint64_t tag) override
    {
        if (delegateNodePtr != nullptr)
            delegateNodePtr->setInputNodes (inputs, tag);
    }

    /** Pushes every finite parameter value of the core to the node. */
    virtual void syncParametersToNode()
    {
        auto* adapter = getParameterAdapter();

        if (adapter == nullptr)
            return;

        for (auto* p : adapter->getState().processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                if (auto* raw = adapter->getState().getRawParameterValue (ranged->getParameterID()))
                    applyParameterIfFinite (ranged->getParameterID(), raw->load());
    }

    /** NaN and infinity are ignored; "bypass" sets the core's bypass flag;
        every other id goes to setParameterValue. */
    void applyParameterIfFinite (const juce::String& id, float value)
    {
        if (! std::isfinite (value))
            return;

        if (id == "bypass")
            setBypassed (value >= 0.5f);
        else
            setParameterValue (id, value);
    }

    virtual int getMaxChannels() const { return 16; }
    virtual int getMinimumChannelCount() const { return 0; }

    NodeType* getDelegateNode() const noexcept { return delegateNodePtr; }
    int getConfiguredChannels() const noexcept { return numChannels; }
    int getBufferGrowthCount() const noexcept { return bufferGrowthCount.load(); }

protected:
    /** Builds the core's own node on its first preparation; empty for none. */
    virtual std::shared_ptr<NodeType> createNode() = 0;

    /** The node's processing call on a buffer referring to the scratch channels. */
    virtual void processNodeBuffer (NodeType& node, juce::AudioBuffer<float>& buffer) = 0;

    virtual void configureNodeChannels (NodeType&) {}
    virtual void onStateLoaded (const juce::ValueTree&) {}

    /** True when the override configured and prepared the node itself. */
    virtual bool onNodeAttached (NodeType&)
    {
        bindNodeParameters (nullptr);
        return false;
    }

    /** Runs the node over the first channels of the block through the scratch buffer. */
    virtual void processWithNode (const AudioView& block, int channelCount, NodeType& node)
    {
        const int frames = (int) block.getNumFrames();
        int n = juce::jmin (channelCount, (int) block.getNumChannels());

        if (n < 0)
            return;

        n = juce::jmin (n, getMaxChannels());

        if (n == 0 || frames == 0)
            return;

        if (scratchBuffer.getNumChannels() < n || scratchBuffer.getNumSamples() < frames)
        {
            ++bufferGrowthCount;
            scratchBuffer.setSize (juce::jmax (scratchBuffer.getNumChannels(), n), juce::jmax (scratchBuffer.getNumSamples(), frames));
            scratchBuffer.clear();
        }

        const int c = juce::jlimit (1, n, numChannels);
        const bool replicate = getMinimumChannelCount() > c && n > c;

        for (int j = 0; j < n; ++j)
        {
            if (replicate && j >= c)
                scratchBuffer.copyFrom (j, 0, scratchBuffer, j % c, 0, frames);
            else
                scratchBuffer.copyFrom (j, 0, block.getChannel ((uint32_t) j), frames);
        }

        juce::AudioBuffer<float> view (scratchBuffer.getArrayOfWritePointers(), n, frames);
        processNodeBuffer (node, view);

        for (int j = 0; j < n; ++j)
            std::copy_n (scratchBuffer.getReadPointer (j), frames, block.getChannel ((uint32_t) j));

        for (auto j = (uint32_t) n; j < block.getNumChannels(); ++j)
            std::fill_n (block.getChannel (j), frames, 0.0f);
    }

    /** Copies channel (i mod c) into channel i beyond the configured count when
        the type needs more channels than configured. */
    void replicateConfiguredChannels (const AudioView& block) noexcept
    {
        const int c = juce::jlimit (1, getMaxChannels(), numChannels);

        if (getMinimumChannelCount() <= c || (int) block.getNumChannels() <= c)
            return;

        for (auto i = (uint32_t) c; i < block.getNumChannels(); ++i)
            std::copy_n (block.getChannel (i % (uint32_t) c), block.getNumFrames(), block.getChannel (i));
    }

private:
    int processingChannelCount (int blockChannels) const noexcept
    {
        const int c = juce::jlimit (1, getMaxChannels(), numChannels);
        const int m = juce::jlimit (0, getMaxChannels(), getMinimumChannelCount());
        const int p = juce::jlimit (1, getMaxChannels(), juce::jmax (c, m));
        return juce::jmin (p, blockChannels);
    }

    static bool replaceNonFiniteSamples (const AudioView& block) noexcept
    {
        bool replaced = false;

        for (uint32_t c = 0; c < block.getNumChannels(); ++c)
        {
            auto* samples = block.getChannel (c);

            for (uint32_t i = 0; i < block.getNumFrames(); ++i)
            {
                if (! std::isfinite (samples[i]))
                {
                    samples[i] = 0.0f;
                    replaced = true;
                }
            }
        }

        return replaced;
    }

    void copyFlagsFrom (const SorvelAudioNode& node)
    {
        useEqualPowerMix = node.usesEqualPowerMix();
        sanitizeInput = node.requiresFiniteInput();
        delayDryWhenBypassed = node.delaysDryPathWhenBypassed();
    }

    void followNodeLatency()
    {
        const int latency = delegateNodePtr != nullptr ? delegateNodePtr->getLatencySamples() : 0;

        if (latency >= 1)
        {
            dryDelay.prepare (getMaxChannels(), latency);
            dryDelay.setDelay (latency);
        }
        else
        {
            dryDelay.setDelay (0);
        }
    }

    int numChannels = 16;
    std::atomic<int> bufferGrowthCount { 0 };
    std::shared_ptr<NodeType> delegateNode;
    NodeType* delegateNodePtr = nullptr;
    juce::AudioBuffer<float> scratchBuffer, dryBuffer;
    MixSmoother mixSmoother;
    DryDelayLine dryDelay;
    std::atomic<float>* mixParameter = nullptr;
    bool useEqualPowerMix = false, sanitizeInput = false, delayDryWhenBypassed = false;
};

} // namespace SorvelNodes
