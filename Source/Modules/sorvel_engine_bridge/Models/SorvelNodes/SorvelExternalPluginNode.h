#pragma once

#include "ParameterChangeNotifier.h"

#include <sorvel_core/Models/SorvelNodes/base/DryDelayLine.h>
#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/Models/SorvelNodes/plugin/IExternalPluginProcessingNode.h>
#include <sorvel_core/utils/WeakRefDispatchHelper.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace SorvelNodes
{

/**
    The graph node that hosts one plug-in of another maker.

    Loading: every load takes a new load generation and each of its later
    steps gives up when a newer load started, so the newest load wins and a
    superseded instance is disposed of unprepared. Refused plug-ins are never
    instantiated on any road. VST3 instances are created, prepared and have
    their state read and written on the framework's message thread (from
    other threads through bounded waits); without a message manager a VST3
    plug-in is unavailable. Other formats are created on the caller's thread
    (loadPlugin) or a background thread (loadPluginAsync). A plug-in that
    cannot be loaded marks the node unavailable and bypasses it automatically;
    a later successful load lifts only that automatic bypass.

    Processing: input gain, the plug-in, a dry/wet mix whose dry path is
    delayed by the plug-in's latency, output gain, a sidechain fed from one of
    the node's inputs. The plug-in is called in blocks of at most its
    prepared size; blocks up to four times that size are processed, longer
    ones pass through.

    Threads: loading, state, parameters on the message thread (loadPlugin
    and the state calls also elsewhere); process and processAudioBuffer on the
    audio or render thread, which only try the node lock and never allocate.
    isBypassed is the effective bypass (a staged change included); the user's
    own choice is isUserBypassed, so an automatic bypass never reads as the
    user's.
*/
class SorvelExternalPluginNode : public SorvelAudioNode,
                                 public InputProvider,
                                 public sorvel::IExternalPluginProcessingNode,
                                 public juce::AudioProcessorParameter::Listener,
                                 public juce::AudioProcessorListener,
                                 private juce::AsyncUpdater,
                                 private juce::Timer
{
public:
    SorvelExternalPluginNode (uint32_t nodeId, const juce::PluginDescription& description);
    ~SorvelExternalPluginNode() override;

    //==============================================================================
    // Loading
    /** Loads on the calling thread; true when the instance was installed. */
    bool loadPlugin (const juce::PluginDescription& description);

    /** Starts a load that finishes later on the message thread. */
    void loadPluginAsync (const juce::PluginDescription& description);

    void unloadPlugin();

    /** Installs a ready instance without loading (tests); it stays unprepared until a prepare. */
    void injectTestPluginInstance (std::unique_ptr<juce::AudioPluginInstance> instance);

    void prepareForRemoval() override;
    void releasePluginResources() override;

    //==============================================================================
    // Availability
    void markPluginUnavailable (bool isUnavailable, const juce::String& pluginName);
    bool isPluginUnavailable() const noexcept { return unavailable.load(); }
    juce::String getUnavailablePluginName() const;

    /** True for the plug-ins that are never loaded (known to crash or hang). */
    static bool isPluginBlacklisted (const juce::PluginDescription& description);

    /** Adds a format the node can load from (tests add a mock one). */
    static void registerPluginFormat (std::unique_ptr<juce::AudioPluginFormat> format);

    //==============================================================================
    // The hosted plug-in
    bool isPluginLoaded() const;
    juce::AudioPluginInstance* getPluginInstance() const;
    juce::PluginDescription getPluginDescription() const;
    juce::String getPluginName() const override;
    int getNumInputBuses() const;
    int getNumOutputBuses() const;
    int getNumPluginParameters() const;

    struct ParameterInfo
    {
        juce::String name, label;
        float value = 0.0f, defaultValue = 0.0f;
        bool automatable = false, meta = false;
        int numSteps = 0;
        juce::StringArray valueTexts;
    };

    ParameterInfo getPluginParameterInfo (int index) const;
    void setPluginParameter (int index, float normalisedValue);
    float getPluginParameter (int index) const;
    void resetToDefault();

    bool hasSidechainInput() const;
    int getSidechainChannelCount() const;
    int getSidechainStartChannel() const;
    bool setSidechainNodeId (int nodeId) { sidechainNodeId = nodeId; return true; }
    int getSidechainNodeId() const override { return sidechainNodeId.load(); }

    bool setInputNodeId (int nodeId) override { inputNodeId = nodeId; return true; }
    int getInputNodeId() const override { return inputNodeId.load(); }

    juce::String getDescription() const override;
    bool isBypassed() const override { return SorvelAudioNode::isBypassed(); }
    std::atomic<float>* getRawParameterValue (const juce::String& id) const override { return SorvelAudioNode::getRawParameterValue (id); }

    //==============================================================================
    // State
    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    juce::ValueTree getPluginState() const override;
    bool setPluginState (const juce::ValueTree& pluginState);

    /** Applies a held-back plug-in state of the current load generation (called after a successful prepare). */
    void deliverPendingPluginState();
    void drainStashedPluginState() { deliverPendingPluginState(); }

    static bool extractPluginStateData (const juce::var& value, juce::MemoryBlock& bytes);
    uint64_t computeParameterHash() const override;

    //==============================================================================
    // Preparation and processing
    /** Prepares the plug-in (a repeat with unchanged settings costs nothing). */
    void preparePlugin (double sampleRate, int blockSize, bool publishInputs);
    void prepareForPlaybackWithSettings (double sampleRate, int blockSize) override { preparePlugin (sampleRate, blockSize, false); }
    bool isPreparationFailed() const override;
    bool processAudioBuffer (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    int getNumInputChannels() const override;
    int getNumOutputChannels() const override;
    int getLatencySamples() const override;
    bool acceptsMidiInput() const override;
    bool producesMidiOutput() const override;

    audioengine::graph::NodeProperties getNodeProperties() override;
    std::vector<GraphNode*> getDirectInputNodes() override { return SorvelAudioNode::getDirectInputNodes(); }
    bool isPluginReadyToProcess() override;
    void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info) override;
    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

    //==============================================================================
    // Notifications
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override;

    bool isDirtyNotificationPending() const noexcept { return changeNotifier.isPending(); }
    juce::uint64 getDirtyNotificationCount() const noexcept { return changeNotifier.getDeliveredCount(); }

    /** Sends the trailing notice when its window has passed; the node's timer calls it. Message thread. */
    void runTrailingNotificationCheck();

    /** One tick of the timer that watches the notice window; tests run it by hand. Message thread. */
    void runNotificationTimerTick() { timerCallback(); }

    /** True while the timer that watches the notice window runs. */
    bool isNotificationTimerRunning() const noexcept { return isTimerRunning(); }

    /** Replaces the clock of the notice window (tests). */
    void setNotificationClock (ParameterChangeNotifier::Clock clock) { changeNotifier.setClock (std::move (clock)); }

    /** Largest block the plug-in gets per call (its prepared block size), 0 when unprepared. */
    int getPreparedBlockSize() const noexcept { return preparedBlockSize.load(); }

    uint64_t getLoadGeneration() const noexcept { return loadGeneration.load(); }

private:
    friend class juce::WeakReference<SorvelExternalPluginNode>;
    JUCE_DECLARE_WEAK_REFERENCEABLE (SorvelExternalPluginNode)

    struct Installed
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        bool prepared = false;
    };

    static juce::AudioPluginFormat* findFormat (const juce::PluginDescription& description);
    static std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& description,
                                                                       double sampleRate, int blockSize);
    uint64_t beginLoad();
    void launchAsyncPluginInstantiation (const juce::PluginDescription& description, uint64_t generation);
    bool installAndPreparePlugin (std::unique_ptr<juce::AudioPluginInstance> instance,
                                  const juce::PluginDescription& description, uint64_t generation);
    Installed dropExistingPluginLocked();
    void attachListenersLocked();
    void detachListenersLocked();
    void refreshCachesLocked();
    void markUnavailableShort (const juce::String& name);
    void notifyUnavailable (const juce::String& name);
    void notifyAvailable (const juce::PluginDescription& description, uint64_t generation);
    void warnRefused (const juce::PluginDescription& description);
    bool preparePluginOnCorrectThread (double sampleRate, int blockSize);
    bool prepareStepLocked (double sampleRate, int blockSize);
    void allocateProcessingBuffers (int blockSize);
    bool runsOnMessageThreadOnly() const;
    void requestRebuildForLatency();
    void scheduleDirtyNotification();
    void handleAsyncUpdate() override;
    void timerCallback() override;

    mutable juce::CriticalSection nodeLock;
    std::shared_ptr<sorvel::threading::WeakRefDispatchHelper::QuiesceState> quiesceState;

    std::atomic<float>* rawInputGain = nullptr;
    std::atomic<float>* rawOutputGain = nullptr;
    std::atomic<float>* rawMix = nullptr;
    std::atomic<float>* rawEnabled = nullptr;
    std::atomic<float>* rawSidechainEnabled = nullptr;

    std::atomic<bool> removalRequested { false }, processingInFlight { false };
    std::atomic<int> inputNodeId { 0 }, sidechainNodeId { 0 };

    std::unique_ptr<juce::AudioPluginInstance> pluginInstance;
    juce::PluginDescription pluginDescription;
    bool pluginPrepared = false;
    bool listening = false;

    std::atomic<bool> unavailable { false }, autoBypassed { false };
    juce::String unavailablePluginName;

    double preparedSampleRate = 0.0;
    std::atomic<int> preparedBlockSize { 0 };
    double currentSampleRate = 0.0;
    int currentBlockSize = 0;
    uint64_t prepareRequestCount = 0;
    std::atomic<uint64_t> loadGeneration { 0 };

    mutable std::atomic<int> cachedInputChannels { 2 }, cachedOutputChannels { 2 }, cachedLatencySamples { 0 };
    mutable std::atomic<bool> cachedReady { true }, cachedAcceptsMidi { false }, cachedProducesMidi { false };

    // Processing buffers, sized by the prepare, never on the audio thread.
    static constexpr int channelCapacity = 16;
    juce::AudioBuffer<float> scratch, dry;
    juce::MidiBuffer midiScratch;
    DryDelayLine dryDelay;
    int delayCapacity = 0, delayInUse = 0, sampleCapacity = 0;
    bool buffersReady = false;
    juce::SmoothedValue<float> inputGainSmoother, outputGainSmoother;

    // The last plug-in state given or produced: a missing plug-in saves it
    // unchanged, and the parameter hash follows it.
    mutable juce::ValueTree lastPluginState { "PluginState" };
    juce::ValueTree pendingPluginState;
    uint64_t pendingStateGeneration = 0;

    ParameterChangeNotifier changeNotifier;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelExternalPluginNode)
};

} // namespace SorvelNodes
