#pragma once

#include "DummyProcessor.h"
#include "SmoothedParameterManager.h"
#include "SorvelParameterAdapter.h"

#include <audio_engine/audio_engine.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace SorvelNodes
{

class SorvelAudioNode;

/**
    Base of every processing core: the real-time half of one node type, run
    by render graphs without touching the node the user edits.

    The base owns the core's identity, a private parameter store (an adapter
    over its own DummyProcessor), the bypass and prepared state, the smoothed
    parameters, direct links from a node's parameters to the core's own, state
    save and load, and the processing guard:

    - Audio and render threads enter a ProcessingScope around every call into
      processBuffer/processBypassed. Entering costs two atomic operations and
      never blocks; a scope that is refused means the host passes the block
      through unchanged.
    - Structural changes (prepare, rebinding parameters, destruction) run in a
      ScopedStructuralChange on the message thread: it takes the core's
      recursive mutex, refuses new scopes and waits for running ones to leave.
      A change nested on the same thread waits only once.

    Cores are shared (std::shared_ptr) between registries and graph
    generations; the last owner may drop them on any thread.
*/
class SorvelProcessingCore
{
public:
    using AudioView = audioengine::buffer::ChannelArrayView<float>;
    using ParameterList = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

    /** A core with its own parameter store built from layout (taken by move;
        defaults applied). */
    SorvelProcessingCore (int32_t nodeId, ParameterList layout);

    /** A core with a parameter store built from a framework parameter layout. */
    SorvelProcessingCore (int32_t nodeId, juce::AudioProcessorValueTreeState::ParameterLayout layout);

    /** A core without a parameter store: parameter reads give 0, writes do nothing. */
    explicit SorvelProcessingCore (int32_t nodeId);

    virtual ~SorvelProcessingCore();

    //==============================================================================
    // The hooks a core type overrides. "Message thread" includes the thread
    // that builds render graphs; "audio thread" includes the render thread.

    /** Three-argument preparation; the base ignores the channel count.
        Message thread, never during processing; may allocate. */
    virtual bool prepareProcessing (double sampleRate, int blockSize, int numChannels);

    /** Prepares the core; overrides run in a ScopedStructuralChange, size
        every buffer here and end with storePrepareSettings. Message thread. */
    virtual bool prepareProcessing (double sampleRate, int blockSize) = 0;

    /** Processes one block in place. Audio thread, inside a ProcessingScope;
        must not lock, allocate or do I/O. */
    virtual void processBuffer (const AudioView& block) = 0;

    /** Stores the channel indices this core works on. Message thread; may allocate. */
    virtual void setActiveChannels (const std::vector<int>& channels);

    /** Sets the channel count the core processes; the base does nothing.
        Message thread; must not resize buffers outside a structural change. */
    virtual void setNumChannels (int numChannels);

    /** True for cores that may raise the channel count (the channel
        converter). Any thread; a constant of the type. */
    virtual bool canIncreaseChannelCount() const;

    /** Copies the common channels of input into output (the shorter frame
        count) and zero-fills the remaining output channels. Audio thread,
        inside a ProcessingScope; must not lock, allocate or do I/O. */
    virtual void processBypassed (const AudioView& input, const AudioView& output);

    /** Validated write through the adapter; nothing without one. Message
        thread; overrides store through the base, which limits the value to
        the parameter's range, and must not clamp it again. */
    virtual void setParameterValue (const juce::String& id, float value);

    /** Validated read through the adapter; 0 without one. Any thread; must not lock. */
    virtual float getParameterValue (const juce::String& id) const;

    /** Takes one value of the node this core stands for, under the node's
        parameter id and in the node's units; the base stores it under the
        same id (setParameterValue). Cores whose parameters have other ids or
        units convert here. Message thread. */
    virtual void setParameterFromNode (const juce::String& nodeParameterId, float nodeValue);

    /** Input channels; −1 means any count. Any thread; must not lock or allocate. */
    virtual int getNumInputChannels() const = 0;

    /** Output channels; −1 means as many as the input. Any thread; must not lock or allocate. */
    virtual int getNumOutputChannels() const = 0;

    /** The delay the core adds, in samples. Any thread; must not lock or allocate. */
    virtual int getLatencySamples() const;

    /** The node whose signal feeds the core's side chain (0: none). Message thread. */
    virtual int getSidechainNodeId() const;

    /** True while the core passes its input unchanged. Any thread; must not lock or allocate. */
    virtual bool isBypassed() const;

    /** Sets the core's own bypass flag. Message thread. */
    virtual void setBypassed (bool shouldBeBypassed);

    /** getStateWithNodeId plus "bypassed". Message thread; must not change the core. */
    virtual juce::ValueTree saveState() const;

    /** Refuses (false) a tree whose type is not getName() + "Core"; otherwise
        restores parameters, the additional state and, when present,
        "bypassed". Message thread; never while the audio thread processes. */
    virtual bool loadState (const juce::ValueTree& state);

    /** The core's type name ("Output", "Gain", "ChannelSplitter", …); its
        saved tree's type is this followed by "Core". Any thread; a constant. */
    virtual juce::String getName() const = 0;

    /** getName() followed by " Core". Message thread; may allocate. */
    virtual juce::String getDisplayName() const;

    /** True for a core that produces a signal without an input. Any thread; a constant of the type. */
    virtual bool isSource() const;

    /** True for a core whose output leaves the graph. Any thread; a constant of the type. */
    virtual bool isSink() const;

    /** True for a core that observes a signal without passing it on. Any thread; a constant of the type. */
    virtual bool isTapCore() const;

    /** True for a core that only moves channels (converter, splitter). Any thread; a constant of the type. */
    virtual bool isRoutingCore() const;

    /** The fewest output channels the core produces (0: no minimum). Any thread; must not lock. */
    virtual int getMinimumOutputChannels() const;

    /** True for a core whose outputs are read as separate pins (the splitter). Any thread; a constant of the type. */
    virtual bool supportsFanOut() const;

    /** Attaches the node a delegating core runs; the base does nothing.
        Message thread; runs its changes in a ScopedStructuralChange. */
    virtual void setDelegateNode (std::shared_ptr<SorvelAudioNode> node);

    /** Hands the inputs that the render graph resolved to the delegate node;
        the base does nothing. Render-building thread. May throw; callers catch. */
    virtual void setDelegateInputNodes (const std::vector<audioengine::graph::Node*>& inputs, uint64_t tag);

    /** Drops the attached node. Message thread; runs in a ScopedStructuralChange. */
    virtual void releaseDelegateNode();

    /** Adds the core's state beyond its parameters (a matrix) to state.
        Message thread; must not change the core. */
    virtual void saveAdditionalState (juce::ValueTree& state) const;

    /** Restores what saveAdditionalState wrote, validating it first. Message
        thread; never while the audio thread processes. */
    virtual void loadAdditionalState (const juce::ValueTree& state);

    /** Takes what the graph's node holds beyond its parameters (a loaded
        file's content) for the core's own node; the base does nothing.
        Called on the render-building thread after the parameters were
        copied, before the core is prepared. */
    virtual void adoptNodeState (const SorvelAudioNode& graphNode);

    /** True when the core processes from an input block into a separate
        output block with its own channel count (the channel converter). Any
        thread; a constant of the type. */
    virtual bool processesOutOfPlace() const;

    /** Why the last preparation failed, in words for the user ("True Peak
        supports at most 8 channels; …"); empty when it did not fail or the
        core cannot say more than its name. Message thread, after a preparation. */
    virtual juce::String getPreparationFailure() const;

    //==============================================================================
    /** A block's hold on the core. Audio thread; never blocks. */
    class ProcessingScope
    {
    public:
        explicit ProcessingScope (SorvelProcessingCore& core) noexcept;
        ~ProcessingScope();

        /** False when a structural change refused the block. */
        bool isActive() const noexcept { return entered; }

    private:
        SorvelProcessingCore& core;
        bool entered = false;

        JUCE_DECLARE_NON_COPYABLE (ProcessingScope)
    };

    /** Holds the core for a structural change. Message thread. */
    class ScopedStructuralChange
    {
    public:
        explicit ScopedStructuralChange (SorvelProcessingCore& core);
        ~ScopedStructuralChange();

    private:
        SorvelProcessingCore& core;
        std::unique_lock<std::recursive_mutex> lock;

        JUCE_DECLARE_NON_COPYABLE (ScopedStructuralChange)
    };

    /** Refuses new processing scopes and waits until running ones have left.
        The outermost change waits; a nested one returns at once. */
    void waitForProcessingIdle();

    /** True while a structural change is held up by a running block (lets a
        caller see the wait from another thread). */
    bool isWaitingForRunningBlocks() const noexcept { return waitingForBlocks.load(); }

    //==============================================================================
    /** Rebuilds the direct links from nodeState's parameters to the core's
        parameters of the same ids (null clears them). Message thread. */
    void bindNodeParameters (juce::AudioProcessorValueTreeState* nodeState);

    /** A link from a node parameter to a core parameter through scale and offset. */
    struct SourceParameterMapping
    {
        juce::String sourceParameterId;
        juce::String destParameterId;
        float scale = 1.0f;
        float offset = 0.0f;
        bool clampToDestinationRange = true;
    };

    /** Rebuilds the mapped links (an empty list or a null state clears them). */
    void bindMappedNodeParameters (juce::AudioProcessorValueTreeState* nodeState,
                                   const std::vector<SourceParameterMapping>& mappings);

    /** Copies the linked node values into the core. Audio thread; no locks. */
    void updateParametersFromAdapter() noexcept;

    /** Stops following the links until the next bind (the lists stay). */
    void clearParameterLinksFlag() noexcept { hasParameterLinks.store (false); }
    bool hasActiveParameterLinks() const noexcept { return hasParameterLinks.load(); }

    //==============================================================================
    /** A tree of type getName() + "Core" with "nodeId", one property per
        ranged parameter (its raw value) and the additional state. */
    juce::ValueTree getStateWithNodeId() const;

    /** Sets every parameter named by a property of state (validated), then
        loads the additional state. */
    bool restoreParametersFromState (const juce::ValueTree& state);

    //==============================================================================
    int32_t getNodeId() const noexcept          { return nodeId; }
    bool isPrepared() const noexcept            { return prepared; }
    double getSampleRate() const noexcept       { return sampleRate; }
    int getBlockSize() const noexcept           { return blockSize; }

    /** Returns the core to its unprepared state (rate and block size 0). */
    void markAsNotPrepared() noexcept;

    bool hasParameterState() const noexcept     { return adapter != nullptr; }
    SorvelParameterAdapter* getParameterAdapter() noexcept { return adapter.get(); }

    /** The raw value of a core parameter, or null. */
    std::atomic<float>* getRawParameterValue (const juce::String& id) const;

    /** The core's smoothed parameters; storePrepareSettings prepares them. */
    SmoothedParameterManager smoothedParameters;

    /** The current smoothed value of a registered parameter. */
    float getSmoothedValue (const juce::String& id) const noexcept;

    const std::vector<int>& getActiveChannels() const noexcept { return activeChannels; }

protected:
    /** The common tail of every prepareProcessing override: stores rate and
        block size, prepares the smoothed parameters, marks the core prepared. */
    void storePrepareSettings (double sampleRate, int blockSize);

private:
    struct ParameterLink
    {
        std::atomic<float>* source = nullptr;
        std::atomic<float>* destination = nullptr;
        juce::RangedAudioParameter* parameter = nullptr;
    };

    struct MappedParameterLink
    {
        std::atomic<float>* source = nullptr;
        std::atomic<float>* destination = nullptr;
        juce::RangedAudioParameter* parameter = nullptr;
        float scale = 1.0f;
        float offset = 0.0f;
        bool clampToRange = true;
    };

    void endStructuralChange() noexcept;

    const int32_t nodeId;
    bool prepared = false;
    // Set on the message thread while a playing core may read it.
    std::atomic<bool> bypassed { false };

    std::atomic<int32_t> activeProcessCount { 0 };
    std::atomic<bool> changePending { false };
    std::atomic<int32_t> changeDepth { 0 };
    std::atomic<bool> waitingForBlocks { false };
    std::recursive_mutex coreMutex;

    double sampleRate = 0.0;
    int blockSize = 0;
    std::vector<int> activeChannels;

    std::unique_ptr<DummyProcessor> dummyProcessor;
    std::unique_ptr<SorvelParameterAdapter> adapter;

    std::atomic<bool> hasParameterLinks { false };
    std::vector<ParameterLink> parameterLinks;
    std::vector<MappedParameterLink> mappedLinks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelProcessingCore)
};

} // namespace SorvelNodes
