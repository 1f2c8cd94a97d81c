#pragma once

#include "DelegateNodeSlot.h"
#include "DryWetStage.h"
#include "NonFiniteSamples.h"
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
    attached), pushes its own parameters into it, hands it each block with a
    channel policy, runs the dry/wet stage (DryWetStage) around it, and
    forwards the render graph's inputs to the node.

    A node that processes in place (processesInPlace) gets the block's own
    channels (processNodeBlock); any other gets them through a scratch buffer
    (processNodeBuffer). Both paths give the same samples.

    Per-type cores derive from it and supply the node's processing call, the
    parameter forwarding (setParameterValue), the channel limits and the type
    name.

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

        if (delegateNode.isEmpty())
        {
            if (auto created = createNode())
            {
                delegateNode.attach (std::move (created));
                syncParametersToNode();
            }
        }

        if (auto* node = delegateNode.get())
        {
            configureNodeChannels (*node);

            // A node that cannot prepare fails the core: the build reports it
            // instead of rendering the block untouched as a success.
            if (! node->prepare (sampleRate, blockSize))
            {
                markAsNotPrepared();
                return false;
            }

            storePrepareSettings (sampleRate, blockSize);
            copyFlagsFrom (*node);
        }
        else
        {
            storePrepareSettings (sampleRate, blockSize);
            useEqualPowerMix = sanitizeInput = delayDryWhenBypassed = false;
        }

        const int frames = juce::jmax (blockSize, 8192);

        if (! processesInPlace())
            scratchBuffer.setSize (getMaxChannels(), frames, false, false, true);

        mixParameter = delegateNode.get() != nullptr ? delegateNode.get()->getRawParameterValue ("mix") : nullptr;
        dryWet.prepare (sampleRate, getMaxChannels(), frames, mixParameter != nullptr ? mixParameter->load() : 1.0f);

        followNodeLatency();
        return true;
    }

    void processBuffer (const AudioView& block) override
    {
        auto* node = delegateNode.get();
        const int frames = (int) block.getNumFrames();

        if (! isPrepared() || node == nullptr || frames == 0)
            return;

        if (sanitizeInput)
            replaceNonFiniteSamples (block);

        if (isBypassed())
        {
            // The core keeps reporting the node's latency while bypassed, so
            // the input it passes on is delayed by it: a render that
            // compensates the latency then gets the input back in place.
            dryWet.processBypassed (block, true, std::nullopt);
            replicateConfiguredChannels (block);
            return;
        }

        const float mix = mixParameter != nullptr ? mixParameter->load() : 1.0f;
        const int channels = processingChannelCount ((int) block.getNumChannels());

        DryWetStage::Policy policy;
        policy.equalPower = useEqualPowerMix;
        policy.delayDryWhenSilent = delayDryWhenBypassed;

        dryWet.process (block, mix, policy,
                        [this, channels, node] (const AudioView& b) { processWithNode (b, channels, *node); },
                        [this] (const AudioView& b) { replicateConfiguredChannels (b); });
    }

    void setNumChannels (int count) override
    {
        numChannels = juce::jlimit (1, getMaxChannels(), count);
    }

    int getLatencySamples() const override
    {
        return delegateNode.get() != nullptr ? delegateNode.get()->getLatencySamples() : 0;
    }

    bool isBypassed() const override
    {
        if (SorvelProcessingCore::isBypassed())
            return true;

        return delegateNode.isNodeBypassed();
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
        delegateNode.attach (typed);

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
        delegateNode.release();
    }

    void setDelegateInputNodes (const std::vector<audioengine::graph::Node*>& inputs, uint64_t tag) override
    {
        if (delegateNode.get() != nullptr)
            delegateNode.get()->setInputNodes (inputs, tag);
    }

    /** Pushes every finite parameter value of the core to the node. Called on
        the message thread after creating the node and loading a state; it may
        allocate, and must not run while the audio thread processes. */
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

    /** The widest block the node is given (wider channels come out silent).
        Any thread; a constant of the type, must not take locks. */
    virtual int getMaxChannels() const { return 16; }

    /** The channel count the node needs at least; configured channels are
        replicated up to it. Any thread; a constant of the type, must not take locks. */
    virtual int getMinimumChannelCount() const { return 0; }

    NodeType* getDelegateNode() const noexcept { return delegateNode.get(); }
    int getConfiguredChannels() const noexcept { return numChannels; }
    int getBufferGrowthCount() const noexcept { return bufferGrowthCount.load() + dryWet.getGrowthCount(); }

protected:
    /** Builds the core's own node on its first preparation; empty for none.
        Message thread, inside the structural change; may allocate. */
    virtual std::shared_ptr<NodeType> createNode() = 0;

    /** The node's processing call on a buffer referring to the scratch
        channels (the path of a node that does not process in place). Audio or
        render thread; must not allocate, lock or do I/O. */
    virtual void processNodeBuffer (NodeType& node, juce::AudioBuffer<float>& buffer) = 0;

    /** True when the node processes the block's own channels in place
        (processNodeBlock), which saves the scratch copies. Any thread; a
        constant of the type, must not change after construction. */
    virtual bool processesInPlace() const { return false; }

    /** The node's processing call on the block's own first channels, for a
        core whose processesInPlace is true. Audio or render thread; must not
        allocate, lock or do I/O. */
    virtual void processNodeBlock (NodeType& node, const AudioView& channels) { juce::ignoreUnused (node, channels); jassertfalse; }

    /** Sets the node's channel layout before it is prepared. Message thread,
        inside the structural change; may allocate. */
    virtual void configureNodeChannels (NodeType&) {}

    /** Called after loadState restored the parameters and synced the node.
        Message thread; must not run while the audio thread processes. */
    virtual void onStateLoaded (const juce::ValueTree&) {}

    /** Called when a node is attached; true when the override configured and
        prepared the node itself. Message thread, inside the structural change. */
    virtual bool onNodeAttached (NodeType&)
    {
        bindNodeParameters (nullptr);
        return false;
    }

    /** Runs the node over the first channelCount channels of the block (in
        place or through the scratch buffer) and silences the channels beyond.
        Audio or render thread; allocates only for a block larger than prepared. */
    virtual void processWithNode (const AudioView& block, int channelCount, NodeType& node)
    {
        const int frames = (int) block.getNumFrames();
        int n = juce::jmin (channelCount, (int) block.getNumChannels());

        if (n < 0)
            return;

        n = juce::jmin (n, getMaxChannels());

        if (n == 0 || frames == 0)
            return;

        const int c = juce::jlimit (1, n, numChannels);
        const bool replicate = getMinimumChannelCount() > c && n > c;

        if (processesInPlace())
        {
            // Channels c … n − 1 take a copy of channel (j mod c), which is
            // below c and so never overwritten: the same samples the scratch
            // path would hand the node.
            if (replicate)
                for (int j = c; j < n; ++j)
                    std::copy_n (block.getChannel ((uint32_t) (j % c)), frames, block.getChannel ((uint32_t) j));

            processNodeBlock (node, block.getChannelRange ((uint32_t) 0, (uint32_t) n));
        }
        else
        {
            processThroughScratch (block, n, c, replicate, node);
        }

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
    void processThroughScratch (const AudioView& block, int n, int c, bool replicate, NodeType& node)
    {
        const int frames = (int) block.getNumFrames();

        if (scratchBuffer.getNumChannels() < n || scratchBuffer.getNumSamples() < frames)
        {
            ++bufferGrowthCount;
            scratchBuffer.setSize (juce::jmax (scratchBuffer.getNumChannels(), n), juce::jmax (scratchBuffer.getNumSamples(), frames));
            scratchBuffer.clear();
        }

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
    }

    int processingChannelCount (int blockChannels) const noexcept
    {
        const int c = juce::jlimit (1, getMaxChannels(), numChannels);
        const int m = juce::jlimit (0, getMaxChannels(), getMinimumChannelCount());
        const int p = juce::jlimit (1, getMaxChannels(), juce::jmax (c, m));
        return juce::jmin (p, blockChannels);
    }

    // A template so that a core bound to a node interface reads the same flags.
    template <typename FlagSource>
    void copyFlagsFrom (const FlagSource& node)
    {
        useEqualPowerMix = node.usesEqualPowerMix();
        sanitizeInput = node.requiresFiniteInput();
        delayDryWhenBypassed = node.delaysDryPathWhenBypassed();
    }

    void followNodeLatency()
    {
        const int latency = delegateNode.get() != nullptr ? delegateNode.get()->getLatencySamples() : 0;

        dryWet.setDryDelay (getMaxChannels(), latency);
    }

    int numChannels = 16;
    std::atomic<int> bufferGrowthCount { 0 };
    DelegateNodeSlot<NodeType> delegateNode;
    juce::AudioBuffer<float> scratchBuffer;
    DryWetStage dryWet;
    std::atomic<float>* mixParameter = nullptr;
    bool useEqualPowerMix = false, sanitizeInput = false, delayDryWhenBypassed = false;
};

} // namespace SorvelNodes
