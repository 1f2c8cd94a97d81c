#pragma once

#include <sorvel_core/Models/SorvelNodes/base/LoudnessConsumer.h>
#include <sorvel_core/Models/SorvelNodes/base/NormalizationSettings.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/Models/SorvelNodes/base/SpectrumDataProvider.h>
#include <sorvel_core/dsp/EQMatcher.h>
#include <sorvel_core/utils/FileIdentity.h>
#include <sorvel_core/utils/WeakRefDispatchHelper.h>

#include "IInputSpeedNode.h"
#include "SorvelInputParameters.h"
#include "ZeroCopyDiagnosticsQueue.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace SorvelNodes
{

/**
    Where the audio of the current source file enters a node graph (type
    "Input"; a graph has one). Before any effect sees the audio, the node
    fades the file in and out with eight curve shapes, carries the preview's
    varispeed factor and reports its changes, normalises the level to a target
    from the measured source loudness, matches the spectrum to a reference
    recording through its EQ matcher, and publishes every block to the
    spectrum displays.

    It reaches the engine two ways: as an engine node whose process reads the
    block of its source node (the node that plays the file), or through the
    render graph's input forwarders, which copy the source themselves and call
    applyFades, applyNormalizationGain and applyEqMatch on the block.

    Settings live twice: in the parameters (editors, presets, undo, message
    thread) and in plain fields that the audio thread reads each block. The
    parameter cache and the render flush keep them in step; raw parameter
    values are plain values, converted to positions with their ranges.

    Threads: message thread for construction, editing and the timer; the
    render-building thread for preparation, the flush and the offline
    preparation; the audio or render thread for process and the apply
    entries, which take no blocking lock and allocate nothing up to 31
    channels. The node may be destroyed on any thread.
*/
class SorvelInputNode : public SorvelAudioNode,
                        public LoudnessConsumer,
                        public SpectrumDataProvider,
                        public sorvel::IInputSpeedNode
{
public:
    using Parameters = SorvelInputParameters;
    using NormalizationSettings = SorvelNodes::NormalizationSettings;

    /** The fade shapes, in parameter order. */
    enum class FadeCurve : int
    {
        Linear = 0, Logarithmic, Exponential, SCurve, Cosine, EqualPower, Parabolic, SquareRoot
    };

    /** A fade as the editors see it. */
    struct FadeSettings
    {
        double timeMs = 0.0;
        FadeCurve curve = FadeCurve::Linear;
    };

    static constexpr int maxChannels = 32;

    explicit SorvelInputNode (int32_t nodeId);

    /** As above, owning source and taking its channel count when it reports one. */
    SorvelInputNode (int32_t nodeId, std::shared_ptr<audioengine::graph::Node> source);

    ~SorvelInputNode() override;

    //==============================================================================
    // Model, queries and saved state

    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    uint64_t computeParameterHash() const override;
    int getNumInputChannels() const override { return 0; }
    int getNumOutputChannels() const override { return channelCount.load(); }
    int getLatencySamples() const override;
    juce::String getDescription() const override;
    OfflineRenderCapabilities getOfflineRenderCapabilities() const override;
    void updateChannelConfiguration (int inputs, int outputs) override;

    static std::unique_ptr<juce::AudioParameterBool> makeBoolParameter (const juce::String& id, const juce::String& name, bool defaultValue)
    {
        return Parameters::makeBoolParameter (id, name, defaultValue);
    }

    /** The stored settings as restored from a saved state. */
    NormalizationSettings getNormalizationSettings() const { return normalizationSettings; }

    //==============================================================================
    // LoudnessConsumer

    void setSourceLoudness (float peak, float rms, float lufs) override;
    bool needsLoudnessData() const override { return normalizationType.load() != 0; }
    bool hasValidSourceLoudnessForRender() const override { return loudnessToken.load() != 0 && loudnessValid.load(); }
    uint64_t getLoudnessToken() const override { return loudnessToken.load(); }

    float getSourcePeak() const noexcept  { return sourcePeak.load(); }
    float getSourceRms() const noexcept   { return sourceRms.load(); }
    float getSourceLufs() const noexcept  { return sourceLufs.load(); }

    //==============================================================================
    // Audio

    void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info) override;
    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;
    bool isReadyToProcess() override { return true; }
    std::vector<GraphNode*> getDirectInputNodes() override;
    audioengine::graph::NodeProperties getNodeProperties() override;

    /** Takes ownership of the engine node that plays the file; a replaced
        source is released later on the message thread. */
    void setInternalInputNode (std::shared_ptr<audioengine::graph::Node> source);

    /** Points the node at a source it does not own (the render graph's
        builder); null detaches. */
    void setInternalInputNode (audioengine::graph::Node* source);

    GraphNode* getInternalInputNode() const noexcept;

    /** Takes the channel count of a changed source. */
    void onSourceNodeChanged (audioengine::graph::Node* source);

    /** Sets the channel count (1..32); a prepared node re-prepares its ramps
        and EQ matcher and asks the graph for a topology rebuild. */
    void setChannelCount (int channels);

    /** Recomputes the normalisation gain from the type, target and source loudness. */
    void updateNormalizationGain();
    float getNormalizationGain() const noexcept { return normalizationGain.load(); }

    /** The forwarders' entries, on the audio or render thread. */
    void applyFades (juce::AudioBuffer<float>& buffer, int64_t startSample, int numSamples) noexcept;
    void applyNormalizationGain (const juce::dsp::AudioBlock<float>& block) noexcept;
    void applyEqMatch (const juce::dsp::AudioBlock<float>& block) noexcept;

    /** Stores the first channels of a buffer as input and output of the spectrum displays. */
    void publishSpectrumBlock (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    //==============================================================================
    // Fades

    /** The gain of a fade shape at x (0..1). */
    static float computeFadeGain (float x, FadeCurve curve) noexcept;

    /** A stored or parameter value as a curve: rounded, limited to 0..7, NaN Linear. */
    static FadeCurve sanitizeFadeCurveValue (float value) noexcept;

    /** Applies the fades to a buffer whose first sample is at startSample of the file. Audio thread. */
    void applyFadesAt (juce::AudioBuffer<float>& buffer, int64_t startSample, int numSamples, double sampleRate) noexcept;

    /** From any thread: processing sees the fade at once, the parameters
        follow on the message thread (or at the next render flush). */
    void setFadeIn (double timeMs, FadeCurve curve);
    void setFadeOut (double timeMs, FadeCurve curve);

    FadeSettings getFadeIn() const noexcept  { return { fadeInMs.load(), (FadeCurve) fadeInCurve.load() }; }
    FadeSettings getFadeOut() const noexcept { return { fadeOutMs.load(), (FadeCurve) fadeOutCurve.load() }; }

    /** The count of fade writes posted to the message thread and not yet
        gone, which the destructor waits on; shared so that it outlives the node. */
    sorvel::threading::WeakRefDispatchHelper::StatePtr getPostedWriteState() const noexcept { return postedWrites; }

    /** Told (time ms, curve, is fade-in) on the message thread when a fade changes. */
    void setFadeChangedCallback (std::function<void (double, FadeCurve, bool)> callback);

    /** Takes the shared table of the current curve again when the tables are ready. */
    void refreshFadeCurveTable (bool fadeIn) noexcept;

    //==============================================================================
    // Parameter cache, render flush, playback speed

    /** Rebuilds raw pointers, ranges, positions and working values from the parameters. */
    void refreshParameterCache();

    /** Writes the fade fields into the parameters, commits the bypass and
        refreshes the cache, so a render sees the settings as they stand. */
    void flushPendingParameterChangesForRender() override;

    /** Writes the four fade fields into their parameters. */
    void drainPendingFadeParameters();

    /** Sets the varispeed factor (clamped to 0.25..4; not finite: ignored)
        and notifies the speed callback. */
    void setPlaybackSpeed (double speed);
    void setPlaybackSpeedFromPitchShift (float semitones);
    float getPitchShiftFromSpeed() const;
    double getCurrentSpeed() const noexcept { return currentSpeed.load(); }

    float getPlaybackSpeed() const override;
    void setPlaybackSpeed (float speed) override;
    void setSpeedChangedCallback (std::function<void (double)> callback) override;

    /** Asks the graph for a topology rebuild on a later turn of the message loop. */
    void scheduleTopologyNotification();

    /** Called by the callback timer on the message thread. */
    void onCallbackTimer();

    //==============================================================================
    // EQ match and offline preparation

    bool loadEqMatchReference (const juce::File& file);
    void clearEqMatchReference();
    void setEqMatchInputSpectrumData (std::vector<float> values, double sampleRate);
    void setEqMatchInputContour (std::vector<float> values, double sampleRate);
    bool analyzeInputFileForEQMatching (const juce::File& file, SorvelAudio::EQMatchUpdatePolicy policy,
                                        const std::atomic<bool>* cancel = nullptr);
    bool analyzeBufferForEQMatching (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::AudioChannelSet& layout,
                                     SorvelAudio::EQMatchUpdatePolicy policy = SorvelAudio::EQMatchUpdatePolicy::AsyncAllowed);
    void setEqMatchEnabled (bool enabled);
    void armEqMatchIfReady();
    void setEqMatchStrength (float strength);

    bool isEqMatchEnabled() const noexcept { return eqMatchingEnabled.load(); }
    float getEqMatchStrength() const noexcept { return eqMatchStrength.load(); }
    SorvelAudio::EQMatcher& getEqMatcher() noexcept { return eqMatcher; }
    const SorvelAudio::EQMatcher& getEqMatcher() const noexcept { return eqMatcher; }
    sorvel::FileIdentity getReferenceIdentity() const;

    /** Analyses the source and builds the correction filter before an
        offline render, by the render's parameter snapshot. */
    OfflineRenderPreparationResult prepareForOfflineRender (const OfflineRenderPreparationContext& context) override;

    //==============================================================================
    // Written from outside: the clip the node plays and the render mode.

    std::atomic<int> fileChannelCount { -1 };
    std::atomic<int64_t> clipLengthSamples { 0 };
    std::atomic<double> clipLengthSeconds { 0.0 };
    std::atomic<double> clipStart { 0.0 }, clipOffset { 0.0 };
    std::atomic<int64_t> nextPosition { 0 }, blockStart { 0 };
    std::atomic<bool> offlineRenderMode { false };

    /** The 32-bit counter of one diagnostics reason: records made so far (at most 8). */
    int getZeroCopyDiagnosticsCount (ZeroCopyDiagnostic::Reason reason) const noexcept
    {
        return diagnosticsCounters[(size_t) reason].load();
    }

private:
    class CallbackTimer;
    class FadeParameterListener;
    class EQMatchParameterListener;

    void initialise();
    void attachFadeParameterListener();
    void detachFadeParameterListener();
    void attachEqMatchParameterListener();
    void detachEqMatchParameterListener();
    void stopAndReleaseTimer();
    void waitForPostedWrites();

    void applyFadeInSettings (double timeMs, FadeCurve curve, bool writeParameters);
    void applyFadeOutSettings (double timeMs, FadeCurve curve, bool writeParameters);
    void applyFadeSettings (bool fadeIn, double timeMs, FadeCurve curve, bool writeParameters);
    void setFade (bool fadeIn, double timeMs, FadeCurve curve);
    void onFadeParameterChanged (const juce::String& id, float value);
    void onEqMatchStrengthChanged (float value);

    void schedulePlaybackSpeedCallback (double speed, bool fromAudioThread);
    void pullParametersForBlock() noexcept;
    void pullPlaybackSpeed() noexcept;
    void applyGainRamps (float* const* channels, int numChannels, int numSamples) noexcept;
    void recordZeroCopyDiagnostic (ZeroCopyDiagnostic::Reason reason, const ProcessContext& context,
                                   uint32_t sourceFrames, uint32_t sourceChannels) noexcept;
    void adoptSourceChannelCount (GraphNode* source);
    void prepareEqMatcher (int channels);
    double processingSampleRate() const noexcept;
    static int sourceChannelsOf (GraphNode* source);

    /** A raw value as a position 0..1 of its range: the plain value clamped
        into the range, then converted; not finite (or no pointer) gives the fallback. */
    static float readNormalisedParameter (const std::atomic<float>* raw, const juce::NormalisableRange<float>& range, float fallback) noexcept;

    // Channels
    std::atomic<int> channelCount { 2 };
    int preparedBlockSize = 0;
    std::atomic<int> preparedChannelCount { 0 };
    std::atomic<double> preparedSampleRate { 44100.0 };
    juce::AudioChannelSet channelLayout;

    // Normalisation
    NormalizationSettings normalizationSettings;
    std::atomic<float> sourcePeak { 0.0f }, sourceRms { 0.0f }, sourceLufs { -70.0f };
    std::atomic<uint64_t> loudnessToken { 0 };
    std::atomic<bool> loudnessValid { false };
    std::atomic<float> normalizationGain { 1.0f };
    std::atomic<bool> gainDirty { true };
    std::atomic<int> normalizationType { 0 };
    std::atomic<float> normalizationTarget { -23.0f };
    std::vector<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>> gainRamps;

    // EQ match
    mutable std::mutex referenceLock;
    sorvel::FileIdentity referenceIdentity;
    SorvelAudio::EQMatcher eqMatcher;
    std::atomic<bool> eqMatchingEnabled { false };
    std::atomic<float> eqMatchStrength { 1.0f };

    // Fades
    std::atomic<double> fadeInMs { 0.0 }, fadeOutMs { 0.0 };
    std::atomic<int> fadeInCurve { 0 }, fadeOutCurve { 0 };
    std::atomic<const float*> fadeInTable { nullptr }, fadeOutTable { nullptr };
    std::function<void (double, FadeCurve, bool)> fadeChangedCallback;
    std::atomic<bool> listenerSuppression { false };
    std::atomic<bool> fadeParametersPending { false };  // fields set off the message thread, parameters not yet written
    std::unique_ptr<FadeParameterListener> fadeListener;
    std::unique_ptr<EQMatchParameterListener> eqListener;

    // Fade writes posted to the message thread reach the node only through
    // this: a destructor on another thread waits for one that is running.
    sorvel::threading::WeakRefDispatchHelper::StatePtr postedWrites
        = std::make_shared<sorvel::threading::WeakRefDispatchHelper::QuiesceState>();

    // Parameter cache
    std::array<std::atomic<float>*, Parameters::count> rawParameters {};
    juce::NormalisableRange<float> speedRange = Parameters::speedRange(), typeRange = Parameters::typeRange(),
                                   targetRange = Parameters::targetRange(), fadeInTimeRange = Parameters::fadeTimeRange(),
                                   fadeInCurveRange = Parameters::curveRange(), fadeOutTimeRange = Parameters::fadeTimeRange(),
                                   fadeOutCurveRange = Parameters::curveRange();
    std::array<std::atomic<float>, Parameters::count> cachedPositions;

    // Playback speed
    std::atomic<double> currentSpeed { 1.0 }, lastNotifiedSpeed { 1.0 };
    std::atomic<bool> speedNotificationPending { false };
    std::atomic<bool> speedCallbackDelivered { false };
    std::shared_ptr<std::function<void (double)>> speedChangedCallback;  // std::atomic_load/_store only
    std::mutex speedMutex;

    // Source
    mutable juce::SpinLock sourceLock;
    std::vector<std::shared_ptr<GraphNode>> retiredSources;
    GraphNode* source = nullptr;
    std::shared_ptr<GraphNode> ownedSource;

    // Scratch lists so that processing needs no allocation up to 32 channels.
    std::array<float*, maxChannels> fadeChannels {};
    std::array<const float*, maxChannels> spectrumChannels {};

    std::array<std::atomic<int>, 2> diagnosticsCounters {};

    std::unique_ptr<CallbackTimer> callbackTimer;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SorvelInputNode)
    JUCE_DECLARE_NON_COPYABLE (SorvelInputNode)
};

} // namespace SorvelNodes
