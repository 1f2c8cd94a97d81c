#pragma once

#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/utils/FileIdentity.h>
#include "IRCache.h"
#include "IRModification.h"
#include "SorvelConvolutionReverbParameters.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <utility>
#include <memory>
#include <vector>

namespace SorvelNodes
{

/**
    The convolution reverb of the graph: convolves its input with an impulse
    response (IR) loaded from a file, from encoded audio bytes (a preset's
    "irData") or from a buffer, reshaped first by pitch, an attack/hold/
    decay/release envelope, pre-delay and reverse (IRModification), then
    shaped by a low cut, a high cut and an output gain.

    Processed IRs are shared between nodes through sorvel::IRCache. Only the
    first two channels carry the reverb; further wet channels are silent.

    Every decode of IR bytes and files goes through SafeAudioIngestor with
    IngestLimits::forIR: preset bytes are outside input.

    An IR reaches the convolution engine synchronously: the engine is
    prepared again right after each load, under the process lock, so the next
    block uses the new IR at once. JUCE's engine would otherwise build a
    loaded IR on its background loader and fade it in at a block set by
    thread timing, and two renders of one file would differ.

    Threads:
    - message thread: loads, state, the load queue, the debounce timer and
      the background job's completion;
    - the thread that prepares: prepareProcessing, which may reshape and
      install an IR synchronously;
    - "IR Processing" thread: decodes and reshapes copies, hands results back
      by posted messages that check a weak reference and a generation;
    - audio or render thread: processAudioBuffer and process. They only
      try-lock the process lock and never wait; while a message-thread
      operation holds a suspension, blocks pass through unchanged.
*/
class SorvelConvolutionReverbNode : public SorvelAudioNode,
                                    public InputProvider
{
public:
    using Parameters = SorvelConvolutionReverbParameters;
    static constexpr const char* noIRName = "No IR Loaded";
    static constexpr const char* customIRName = "Custom IR";

    explicit SorvelConvolutionReverbNode (int32_t nodeId);
    ~SorvelConvolutionReverbNode() override;

    //==============================================================================
    void setMix (float v);
    void setReverbGain (float dB);
    void setLowCutFreq (float hz);
    void setHighCutFreq (float hz);
    void setFilterSlope (float q);
    void setPitchShift (float semitones);
    void setAttack (float ms);
    void setHold (float fraction);
    void setDecay (float fraction);
    void setRelease (float ms);
    void setPreDelay (float ms);
    void setReverse (bool on);

    float getMix() const;
    float getReverbGain() const;
    float getLowCutFreq() const;
    float getHighCutFreq() const;
    float getFilterSlope() const;
    float getPitchShift() const;
    float getAttack() const;
    float getHold() const;
    float getDecay() const;
    float getRelease() const;
    float getPreDelay() const;
    bool isReversed() const;

    //==============================================================================
    /** Reads the file into the IR data and queues its processing; false when
        it does not exist or cannot be read. Message thread. */
    bool loadImpulseResponse (const juce::File& file);

    /** Queues encoded audio bytes; with store they become the IR data (and a
        node without a name is named "Custom IR"). False for no bytes. */
    bool loadImpulseResponse (const void* data, size_t size, bool storeAsIRData = true);

    /** Takes a decoded IR at once (kept as a 24-bit WAV image); false for an
        empty buffer. Names the IR "Custom IR". */
    bool loadImpulseResponse (const juce::AudioBuffer<float>& buffer, double sampleRate);

    /** Drops the IR: no IR, "No IR Loaded", a running job's result dropped. */
    void clearImpulseResponse();

    bool hasLoadedIR() const noexcept    { return hasIR.load(); }
    bool isProcessingIR() const noexcept { return processingPending.load(); }
    int getIRGeneration() const noexcept { return irGeneration.load(); }
    juce::String getCurrentIRName() const;
    juce::MemoryBlock getIRData() const;
    /** The identity of the file the IR came from (empty otherwise). */
    sorvel::FileIdentity getIRIdentity() const;

    /** The cache entry of the processed IR (null without one). */
    sorvel::IRCache::EntryPtr getIRCacheEntry() const;

    /** Runs queued loads and pending requests of the audio path. Message thread. */
    void processMessageThreadWork();

    /** True while the debounce timer waits to reshape after shaping changes. */
    bool isReshapeScheduled() const;

    /** With on, every IR is reshaped on the calling thread, never on the
        background thread: a processing core's node must hold its IR when its
        preparation returns, so that a render starts on it. */
    void setSynchronousIRProcessing (bool on) noexcept { synchronousIRProcessing.store (on); }

    /** The low-cut and high-cut corners (Hz) the filters were last designed for; −1 before. */
    std::pair<float, float> getFilterCorners() const noexcept { return { coeffLow, coeffHigh }; }

    //==============================================================================
    /** The shaping values of the node's parameters, with their hash. */
    IRModificationParams gatherIRModificationParams() const;

    /** The hash of the current shaping values (IRModification::computeHash). */
    uint64_t computeIRModificationHash() const;

    /** The reshaped IR (IRModification::apply); empty when cancelled. */
    static juce::AudioBuffer<float> applyIRModifications (const juce::AudioBuffer<float>& ir, double sampleRate,
                                                          const IRModificationParams& params, const std::atomic<bool>* cancel);

    //==============================================================================
    /** Replaces the buffer's content by the wet signal (prepared, with an IR);
        otherwise it stays as it came. Audio or render thread. */
    void processAudioBuffer (juce::AudioBuffer<float>& buffer);

    /** The same on an engine block view (its first 16 channels). */
    void processAudioBlock (const AudioView& block);

    bool setInputNodeId (int nodeId) override { inputNodeId.store (nodeId); return true; }
    int getInputNodeId() const override       { return inputNodeId.load(); }

    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    int getMinimumOutputChannels() const override { return 2; }
    void flushPendingParameterChangesForRender() override;
    void onParametersUpdatedForRender() override;
    uint64_t computeParameterHash() const override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    void onBypassChanged (bool newState) override;
    int getNumInputChannels() const override;
    int getNumOutputChannels() const override;
    int getLatencySamples() const override { return latency.load(); }
    double getTailLengthSeconds() const override;
    juce::String getDescription() const override;
    bool prepareProcessing (double sampleRate, int blockSize) override;
    void updateChannelConfiguration (int inputs, int outputs) override;
    bool usesEqualPowerMix() const override { return true; }

    audioengine::graph::NodeProperties getNodeProperties() override;
    bool isReadyToProcess() override;
    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

protected:
    /** True when an IR load may be reshaped on the background thread: on the
        framework's message thread, outside graph destruction, headless runs
        and test runs. Tests override it to drive the background path.
        Message thread; must not change the node. */
    virtual bool usesBackgroundIRProcessing() const;

private:
    class IRProcessingThread;
    class MessageThreadInvoker;
    class IRReprocessDebounceTimer;
    class ScopedProcessingSuspension;
    friend class ScopedProcessingSuspension;

    struct LoadRequest
    {
        juce::File file;
        juce::MemoryBlock bytes;
        bool store = true;
    };

    struct PreparationRecord
    {
        bool valid = false;
        double sampleRate = 0.0;
        int maxBlock = 0;
        int channels = 0;
        bool hadIR = false;
        uint64_t modificationHash = 0;
        int generation = 0;
    };

    struct Cached
    {
        float gain = Parameters::defaultGain, lowCut = Parameters::defaultLowCut, highCut = Parameters::defaultHighCut,
              slope = Parameters::defaultSlope, pitch = Parameters::defaultPitch, attack = Parameters::defaultAttack,
              hold = Parameters::defaultHold, decay = Parameters::defaultDecay, release = Parameters::defaultRelease,
              preDelay = Parameters::defaultPreDelay;
        bool reverse = false;
    };

    using Chain = juce::dsp::ProcessorChain<juce::dsp::Convolution,
                                            juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>,
                                            juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>,
                                            juce::dsp::Gain<float>>;

    // Loading (message thread unless noted).
    void queueOrRunLoad (LoadRequest request);
    void ingestIRFile (const juce::File& file, bool store);
    void ingestIRData (const juce::MemoryBlock& bytes, bool store);
    /** Processes checked IR bytes on this thread when synchronous (clearing
        the IR when that leaves none), else hands them to the background job;
        sourceRate stands in while the node has no rate of its own. */
    void processOrSubmitIR (const juce::MemoryBlock& bytes, double sourceRate, const juce::String& name, bool synchronous, bool alreadySuspended);
    void processIRSynchronously (const juce::MemoryBlock& bytes, bool alreadySuspended);
    void requestBackgroundIRReprocess();
    void loadIntoConvolutionEngine (const juce::AudioBuffer<float>& processed, double rate, bool keepRecord);
    void installProcessedIR (juce::AudioBuffer<float> processed, double rate, uint64_t modificationHash, bool keepRecord);
    void resetIRState();
    void tellGraph();
    void askForRebuild();
    void onJobDone (int generation, juce::AudioBuffer<float> processed, double rate, const juce::String& name, uint64_t modificationHash);
    void onJobFailed (int generation);
    bool isProcessedIRCurrent (double rate) const;

    // Signal path.
    void fetchRawParameterPointers();
    void refreshCachedValues();
    void snapSmoothers();
    void updateParametersFromAPVTS() noexcept;
    int processWetChunk (juce::AudioBuffer<float>& buffer, int start, int length) noexcept;
    bool runProcessorChain (juce::dsp::AudioBlock<float> block) noexcept;
    void updateFilterCoefficients() noexcept;
    void silenceLfeChannel (juce::AudioBuffer<float>& buffer) const noexcept;
    void processWet (juce::AudioBuffer<float>& buffer) noexcept;
    void applyChannelCount (int channels);
    void configureDryDelay (int requested);
    void acknowledgeSuspension() noexcept;
    float readValue (std::atomic<float>* raw, const char* id) const;

    std::atomic<int> inputNodeId { 0 };

    // The IR state, guarded by stateLock.
    mutable juce::CriticalSection stateLock;
    juce::MemoryBlock irData;
    juce::String irName { noIRName };
    sorvel::FileIdentity irIdentity;
    uint64_t irContentHash = 0;
    std::shared_ptr<const juce::AudioBuffer<float>> processedIR;
    sorvel::IRCache::EntryPtr cacheEntry;
    double processedSampleRate = 0.0;
    uint64_t processedModificationHash = 0;
    int processedGeneration = 0;

    std::atomic<int> irGeneration { 0 };
    std::atomic<bool> hasIR { false };
    std::atomic<int> irChannelCount { 2 };
    std::atomic<double> irSourceSampleRate { 44100.0 };
    std::atomic<int> channelCount { 2 };
    std::atomic<int> latency { 0 };
    std::atomic<bool> shuttingDown { false };
    std::atomic<bool> processingPending { false };
    std::atomic<bool> postedWork { false };
    std::atomic<bool> synchronousIRProcessing { false };
    bool chainPreparationFollows = false;   ///< inside prepareProcessing: the whole chain is prepared next   ///< a job or message-thread request was ever made

    // The signal path, guarded by processLock.
    juce::CriticalSection processLock;
    Chain chain;
    juce::dsp::ProcessSpec chainSpec { 0.0, 0, 0 };
    juce::AudioBuffer<float> workBuffer;
    juce::SmoothedValue<float> gainSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> lowCutSmoother { 1.0f }, highCutSmoother { 1.0f };
    juce::SmoothedValue<float> slopeSmoother;
    double coeffRate = -1.0;
    float coeffLow = -1.0f, coeffHigh = -1.0f, coeffQ = -1.0f;
    PreparationRecord record;
    std::atomic<bool> suspensionRequested { false };
    std::atomic<bool> suspensionAcknowledged { true };
    std::atomic<uint8_t> blockInFlight { 0 };
    Cached cached;

    std::atomic<float>* rawGain = nullptr;
    std::atomic<float>* rawLowCut = nullptr;
    std::atomic<float>* rawHighCut = nullptr;
    std::atomic<float>* rawSlope = nullptr;
    std::atomic<float>* rawPitch = nullptr;
    std::atomic<float>* rawAttack = nullptr;
    std::atomic<float>* rawHold = nullptr;
    std::atomic<float>* rawDecay = nullptr;
    std::atomic<float>* rawRelease = nullptr;
    std::atomic<float>* rawPreDelay = nullptr;
    std::atomic<float>* rawReverse = nullptr;
    std::atomic<float>* rawMixValue = nullptr;

    // Loading.
    juce::CriticalSection queueLock;
    std::vector<LoadRequest> loadQueue;
    std::atomic<bool> irReloadRequested { false };
    std::atomic<bool> channelRequest { false };
    std::atomic<int> pendingChannelCount { 0 };
    std::unique_ptr<MessageThreadInvoker> invoker;
    std::unique_ptr<IRProcessingThread> thread;
    std::unique_ptr<IRReprocessDebounceTimer> timer;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SorvelConvolutionReverbNode)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelConvolutionReverbNode)
};

} // namespace SorvelNodes
