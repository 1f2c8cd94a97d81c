#pragma once

#include "DryWetStage.h"
#include "DummyProcessor.h"
#include "GenerationGuard.h"
#include "OfflineRenderPreparation.h"
#include "SorvelNode.h"
#include "SorvelParameterAdapter.h"

#include <sorvel_core/Models/INodeGraphServices.h>
#include <sorvel_core/Models/SorvelPresetSchema.h>
#include <sorvel_core/utils/ReaderCountedSnapshot.h>

#include <audio_engine/audio_engine.h>

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace SorvelNodes
{

/**
    Base of every node that processes sound. It is both a canvas node
    (SorvelNode) and a node of the engine's playback graph.

    It owns the node's parameters (through a SorvelParameterAdapter), stages
    bypass changes for the audio thread to commit at a block boundary, keeps
    the channel configuration, offers an optional dry/wet "mix" parameter with
    its buffers and smoother, publishes the node's engine-graph inputs to the
    audio thread without locks, and defines the hooks through which the render
    pipeline flushes parameters, fingerprints state, prepares offline renders
    and guards against retired graph generations.

    Threads:
    - message thread: construction, parameter edits, bypass staging,
      loadState/saveState, updateChannelConfiguration;
    - render-building thread: setInputNodes, publishInputSnapshot,
      setGenerationReaders, copyParametersTo on clones, the render flush;
    - audio or render thread: process, isReadyToProcess,
      applyPendingBypassChanges, the input copies, raw parameter reads. These
      take no lock and allocate nothing (a block larger than prepared is the
      only case that grows the dry buffer).
*/
class SorvelAudioNode : public SorvelNode,
                        public audioengine::graph::Node
{
public:
    using ParameterLayout = juce::AudioProcessorValueTreeState::ParameterLayout;
    using AudioView = audioengine::buffer::ChannelArrayView<float>;
    using GraphNode = audioengine::graph::Node;
    using MacroParamInfo = SorvelPresetSchema::MacroParamInfo;

    /** Builds the node with its parameters; with hasMixParameter the base adds
        "mix" (0 … 1, default 1) after the layout's parameters. */
    SorvelAudioNode (int32_t nodeId, const juce::String& typeName, ParameterLayout layout, bool hasMixParameter);
    ~SorvelAudioNode() override;

    //==============================================================================
    /** The node tree plus a "PARAMETERS" child, "bypassed" (the effective
        state, a staged change included) and "userBypassed". */
    juce::ValueTree saveState() const override;

    /** Restores the node tree, the parameters and the bypass state (committed
        at once), then flushes. Returns false for a tree of another type, and
        false (logged at ERROR) when the parameters could not be applied. */
    bool loadState (const juce::ValueTree& state) override;

    //==============================================================================
    // The hooks a node type overrides. "Message thread" includes the thread
    // that builds render graphs; "audio thread" includes the render thread.

    /** The fewest output channels the node produces (0: no minimum). Any
        thread; must not lock or allocate. */
    virtual int getMinimumOutputChannels() const;

    /** Commits a staged bypass, then onParametersUpdatedForRender. Called on
        every audio node before a render starts, on the render-building thread
        while no audio thread processes the node; overrides call the base. */
    virtual void flushPendingParameterChangesForRender();

    /** Brings the node's processing state up to its parameters before a
        render (e.g. jump smoothers to their targets). Render-building thread;
        may allocate, must not wait on the audio thread. */
    virtual void onParametersUpdatedForRender();

    /** 64-bit fingerprint of the audible settings: every ranged parameter's id
        and quantised normalised value, and the effective bypass state.
        Message thread; must not change the node. */
    virtual uint64_t computeParameterHash() const;

    /** Whether a parameter may be bound to a macro and changed while audio
        runs. Message thread; must not change the node. */
    virtual MacroParamInfo classifyParameter (const juce::String& parameterId) const;

    /** True for a node whose output leaves the graph (nothing follows it). Any thread; a constant of the type. */
    virtual bool isSinkNode() const;

    /** True for a node that observes a signal without passing it on. Any thread; a constant of the type. */
    virtual bool isTapNode() const;

    /** True for the graph's output node. Any thread; a constant of the type. */
    virtual bool isOutputNode() const;

    /** Called when the committed bypass state changed: on the audio thread
        when a staged change is committed, on the message thread for an
        immediate one. Must not lock, allocate or do I/O. */
    virtual void onBypassChanged (bool newState);

    /** Asks the node to drop its running state (filters, envelopes) at the
        next block; called on the audio thread for every bypassed block. Must
        only set flags: no lock, allocation or I/O. */
    virtual void requestStateReset();

    /** False for a node that cannot be bypassed. Any thread; a constant of the type. */
    virtual bool supportsBypass() const;

    /** Copies parameters, bypass (staged on the target) and the processing
        channel count to target, and clears its inputs. False when the target
        could not apply the parameters. Render-building thread; overrides call
        the base and copy their own settings, never the audio state. */
    virtual bool copyParametersTo (SorvelAudioNode& target) const;

    /** Input channels the node takes. Any thread; must not lock or allocate. */
    virtual int getNumInputChannels() const;

    /** Output channels the node produces. Any thread; must not lock or allocate. */
    virtual int getNumOutputChannels() const;

    /** True for a node that reads MIDI. Any thread; a constant of the type. */
    virtual bool acceptsMidiInput() const;

    /** True for a node that writes MIDI. Any thread; a constant of the type. */
    virtual bool producesMidiOutput() const;

    /** The delay the node adds, in samples; the dry path is delayed to match.
        Any thread; must not lock or allocate. */
    virtual int getLatencySamples() const;

    /** Seconds of output the node still produces after its input ended.
        Message thread; must not change the node. */
    virtual double getTailLengthSeconds() const;

    /** One line for logs and tooltips. Message thread; may allocate. */
    virtual juce::String getDescription() const;

    /** What the node can do in an offline render. Message thread; must not change the node. */
    virtual OfflineRenderCapabilities getOfflineRenderCapabilities() const;

    /** The node's own preparation, called by prepare (message thread or the
        graph's preparation, never during processing). May allocate: size
        every buffer here so that process never has to. */
    virtual bool prepareProcessing (double sampleRate, int blockSize);

    /** The widest input the node processes (−1: no limit). Any thread; a constant of the type. */
    virtual int getMaxSupportedChannels() const;

    /** Records the requested counts, limits the inputs to the maximum.
        Message thread; overrides call the base and must not resize buffers
        the audio thread is using (re-prepare instead). */
    virtual void updateChannelConfiguration (int inputs, int outputs);

    /** The effective bypass state (the staged value while one waits). Any
        thread; must not lock or allocate. */
    virtual bool isBypassed() const;

    /** Gets the node ready for an offline render (loads files, measures
        sources). Render-building thread, through runOfflineRenderPreparation,
        which turns exceptions into failures; must not touch the audio thread's state. */
    virtual OfflineRenderPreparationResult prepareForOfflineRender (const OfflineRenderPreparationContext& context);

    /** Called whenever the bypass state was staged (message thread) or
        committed (audio thread). Must not lock, allocate or do I/O. */
    virtual void onBypassStateUpdated();

    /** True when the dry/wet blend uses the equal-power law. Any thread; a constant of the type. */
    virtual bool usesEqualPowerMix() const;

    /** True when non-finite input samples must be replaced by 0 before the
        node sees them. Any thread; a constant of the type. */
    virtual bool requiresFiniteInput() const;

    /** True when the bypassed or silent-mix dry signal is delayed by the
        latency, so that it stays aligned with the wet. Any thread; a constant of the type. */
    virtual bool delaysDryPathWhenBypassed() const;

    //==============================================================================
    audioengine::graph::NodeProperties getNodeProperties() override;
    std::vector<GraphNode*> getDirectInputNodes() override;
    bool isReadyToProcess() override;
    void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info) override;
    void process (ProcessContext& context) override;
    using GraphNode::process;

    //==============================================================================
    /** The parameter's plain value; "bypass" answers the bypass state (1 or 0)
        on a node without a parameter of that name. */
    float getParameterValue (const juce::String& id) const;

    /** Sets the parameter's plain value; "bypass" stages the bypass (at 0.5
        and above) on a node without a parameter of that name. */
    void setParameterValue (const juce::String& id, float value);

    /** Like setParameterValue, but only for a finite value. */
    void setFiniteParameterValue (const juce::String& id, float value);

    /** The parameter's atomic plain value, or null; the audio thread reads through it. */
    std::atomic<float>* getRawParameterValue (const juce::String& id) const;

    juce::AudioProcessorValueTreeState& getParameterState();
    const juce::AudioProcessorValueTreeState& getParameterState() const;
    SorvelParameterAdapter* getParameterAdapter() noexcept { return adapter.get(); }

    juce::Value getParameterAsValue (const juce::String& id);
    void beginParameterGesture (const juce::String& id);
    void endParameterGesture (const juce::String& id);
    void resetParametersToDefaults();

    //==============================================================================
    /** Stages a bypass change that the audio thread commits at its next block. */
    void setBypass (bool shouldBeBypassed);

    /** Commits a staged change; true when one was pending. */
    bool applyPendingBypassChanges();

    /** Sets committed and staged state at once. */
    void setBypassImmediately (bool shouldBeBypassed);

    void setUserBypass (bool shouldBeBypassed);
    bool toggleUserBypass();
    bool isUserBypassed() const noexcept { return userBypassed.load(); }

    //==============================================================================
    /** Prepares the node: false (and not prepared) for a rate ≤ 0 or a block
        size below 1. Sizes the dry/wet buffers and smoother when the node has
        a mix. */
    bool prepare (double sampleRate, int blockSize);

    bool isPrepared() const noexcept                { return prepared.load(); }
    double getSampleRate() const noexcept           { return sampleRate; }
    int getBlockSize() const noexcept               { return blockSize; }
    int getProcessingChannels() const noexcept      { return processingChannels.load(); }
    int getInputChannelsAtomic() const noexcept     { return inputChannelsAtomic.load(); }
    int getOutputChannelsAtomic() const noexcept    { return outputChannelsAtomic.load(); }
    bool isChannelLimited() const noexcept          { return channelLimited; }
    int getRequestedInputChannels() const noexcept  { return requestedInputChannels; }
    int getPeakPreparedChannels() const noexcept    { return peakPreparedChannels.load(); }
    bool hasMix() const noexcept                    { return hasMixParameter; }
    const juce::String& getTypeName() const noexcept { return typeName; }

    //==============================================================================
    /** Replaces the engine-graph inputs (nulls allowed) and publishes them. */
    void setInputNodes (const std::vector<GraphNode*>& inputs, uint64_t tag);

    /** Publishes the current input list (without nulls) to the audio thread. */
    void publishInputSnapshot();

    uint64_t getInputTag() const noexcept { return inputTag.load(); }

    /** What copyInputToBuffer did. */
    enum class InputCopyResult
    {
        copied,            ///< the first input's audio is in the destination
        noInput,           ///< no input is published; the destination is untouched
        inputNotProcessed, ///< the input has not processed this block; untouched
        inputEmpty         ///< the input's block has no frames; untouched
    };

    /** Copies the first input's processed audio into dest; destination
        channels beyond the input's are cleared. Audio thread. */
    InputCopyResult copyInputToBuffer (const AudioView& dest);

    /** Copies as above, else clears dest; true when it copied. Audio thread. */
    bool copyInputOrClear (const AudioView& dest);

    /** Copies as copyInputToBuffer; without any input the block keeps the
        audio the engine handed over. An input with nothing for this block
        clears dest and gives false. Audio thread. */
    bool copyInputOrKeep (const AudioView& dest);

    /** The inputs as the audio thread sees them, held for one scope. */
    class PublishedInputs
    {
    public:
        explicit PublishedInputs (const SorvelAudioNode& node) noexcept : scope (node.publishedInputs) {}

        /** Never null inside; empty before the first publication. */
        const std::vector<GraphNode*>& get() const noexcept { return scope.get() != nullptr ? *scope.get() : empty(); }

    private:
        static const std::vector<GraphNode*>& empty() noexcept;
        sorvel::ReaderCountedSnapshot<std::vector<GraphNode*>>::ReadScope scope;
    };

    //==============================================================================
    /** Wires the generation's reader counter (not kept alive by the node). */
    void setGenerationReaders (const std::weak_ptr<std::atomic<int>>& readers);

    /** Set by the generation manager when the node's generation is retired. */
    void markDestroying() noexcept { destroying.store (true); }
    bool isDestroying() const noexcept { return destroying.load(); }

    GenerationGuard createGenerationGuard() const noexcept;

    //==============================================================================
    /** Counts the call, runs prepareForOfflineRender, turns exceptions into
        Fatal results and fills an empty node id and type. */
    OfflineRenderPreparationResult runOfflineRenderPreparation (const OfflineRenderPreparationContext& context);

    int getOfflinePrepareCount() const noexcept { return offlinePrepareCount.load(); }

    /** The fold step of computeParameterHash. */
    static uint64_t combineParameterHash (uint64_t hash, uint64_t value) noexcept;

    /** Services of the owning graph; assigned by the graph and the node factory. Not owned. */
    sorvel::INodeGraphServices* graphServices = nullptr;

protected:
    /** The render template: commits a staged bypass, then runs wet on the
        block with the dry path and dry/wet mix applied. Audio thread. */
    template <typename WetProcessing>
    void processWithBypassAndMix (const AudioView& block, WetProcessing&& wet)
    {
        processWithBypassAndMixImpl (block, [] (void* fn, const AudioView& b) { (*static_cast<WetProcessing*> (fn)) (b); },
                                     static_cast<void*> (&wet));
    }

    /** Sets the channel count the node processes and reports, without the
        limits of updateChannelConfiguration (nodes whose count follows their
        own settings). */
    void setProcessingChannels (int channels) noexcept { processingChannels.store (channels); }

    /** Gives the dry path a latency-compensation delay. Message thread. */
    void setDryPathDelay (int latencySamples);

    std::atomic<bool> userBypassed { false };

private:
    using WetCallback = void (*) (void*, const AudioView&);
    void processWithBypassAndMixImpl (const AudioView& block, WetCallback wet, void* context);

    void commitBypass (bool newState, bool writeParameter);
    bool hasBypassParameter() const;

    std::unique_ptr<DummyProcessor> processor;
    std::unique_ptr<SorvelParameterAdapter> adapter;

    double sampleRate = 0.0;
    int blockSize = 0;
    DryWetStage dryWet;

    std::atomic<int> inputChannelsAtomic { 0 };
    std::atomic<int> outputChannelsAtomic { 0 };
    std::atomic<int> processingChannels { 2 };
    bool channelLimited = false;
    int requestedInputChannels = 0;
    int limitedChannels = 0;
    std::atomic<int> peakPreparedChannels { 0 };

    mutable std::shared_mutex inputListLock;
    std::vector<GraphNode*> inputNodes;
    sorvel::ReaderCountedSnapshot<std::vector<GraphNode*>> publishedInputs;
    std::atomic<uint64_t> inputTag { 0 };

    std::atomic<std::atomic<int>*> generationReaders { nullptr };
    std::atomic<bool> destroying { false };

    const juce::String typeName;

    // Bypass: committed value, staged value and a staged flag in one atomic,
    // so the message thread can stage while the audio thread commits.
    static constexpr uint8_t committedBit = 1, stagedValueBit = 2, stagedBit = 4;
    std::atomic<uint8_t> bypassState { 0 };

    const bool hasMixParameter;
    std::atomic<float>* rawMix = nullptr;
    std::atomic<bool> prepared { false };
    std::atomic<int> offlinePrepareCount { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelAudioNode)
};

} // namespace SorvelNodes
