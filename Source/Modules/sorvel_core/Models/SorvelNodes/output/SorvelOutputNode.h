#pragma once

#include "OutputProcessingCore.h"
#include "RTSafeRingBuffer.h"
#include "RenderSettings.h"
#include "SnapshotSeqLock.h"
#include "SorvelOutputParameters.h"

#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/utils/ISettingsStore.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace SorvelNodes
{

/**
    The node where every render of a graph ends.

    It carries the output stage's five parameters (output gain, limiter
    switch, threshold and release, dithering switch), which drive its
    OutputProcessingCore, and the RenderSettings of the files this output
    writes; it saves both ("RenderSettings" child) and fingerprints them.

    Real-time side: per block it sums its inputs, hands the sum and the
    current parameters (a sequence-locked snapshot) to the core and mirrors
    the result into a four-slot ring that other threads read. The audio
    thread never allocates, frees or waits here: a block larger than the ring
    records a request that the resize worker ("SorvelOutputNodeResize")
    serves off the audio thread.

    Threads: construction, setters, settings and state on the message
    thread; prepareToPlay on the thread that prepares the graph; process on
    the audio or render thread; copyLatestOutput on any thread.
*/
class SorvelOutputNode : public SorvelAudioNode,
                         public InputProvider,
                         public juce::AudioProcessorValueTreeState::Listener
{
public:
    using RenderSettings = SorvelNodes::RenderSettings;
    using P = SorvelOutputParameters;

    /** The ring's and requests' channel headroom, and the largest request honoured. */
    static constexpr int ringChannels = 36, maxRequestChannels = 64, maxRequestSamples = 32768;

    /** The store gives the default templates and must not be null. */
    SorvelOutputNode (int32_t nodeId, float outputGainDb, sorvel::ISettingsStore* settingsStore);
    ~SorvelOutputNode() override;

    /** The five output parameters (SorvelOutputParameters). */
    static ParameterLayout createParameterLayout();

    //==============================================================================
    float getOutputGain() const            { return getParameterValue (P::outputGainId); }
    bool isLimiterEnabled() const          { return P::isOn (getParameterValue (P::limiterEnableId)); }
    float getLimiterThreshold() const      { return getParameterValue (P::limiterThresholdId); }
    float getLimiterRelease() const        { return getParameterValue (P::limiterReleaseId); }
    bool isDitheringEnabled() const        { return P::isOn (getParameterValue (P::ditheringEnableId)); }

    /** Each setter writes the parameter and republishes the snapshot; the
        gain and limiter switch also serve pending buffer requests. Message thread. */
    void setOutputGain (float dB);
    void setLimiterEnabled (bool enabled);
    void setLimiterThreshold (float dB);
    void setLimiterRelease (float ms);
    void setDitheringEnabled (bool enabled);

    //==============================================================================
    /** A copy taken under the settings lock. Any thread. */
    RenderSettings getRenderSettings() const;

    /** Sanitises and stores a copy, then updates the dither depth. Any thread. */
    void setRenderSettings (const RenderSettings& settings);

    /** The source file's bit depth (1 … 32; anything else counts as 32). */
    void setSourceBitDepth (int bits);
    int getSourceBitDepth() const noexcept { return sourceBitDepth.load(); }

    /** The depth the core dithers to (32: no dither). */
    int getDitherBitDepth() const noexcept { return ditherBitDepth.load(); }

    /** Publishes the core (the old one lives until its last block ends) and
        gives it the dither depth. Message thread. */
    void setProcessingCore (std::shared_ptr<OutputProcessingCore> core);

    /** The current core, read atomically; may be null. Any thread. */
    std::shared_ptr<OutputProcessingCore> getSharedState() const { return processingCore.load(); }

    /** The core's readings (−100, −100, 0, −100 without a core). Any thread. */
    float getInputLevelDb() const;
    float getOutputLevelDb() const;
    float getGainReductionDb() const;
    float getTruePeakDb() const;

    /** The output's own channel count (1 … 64), reported as its input channels. Any thread. */
    void setChannelCount (int channels) noexcept { channelCount.store (juce::jlimit (1, maxRequestChannels, channels)); }
    int getChannelCount() const noexcept { return channelCount.load(); }

    bool setInputNodeId (int id) override { inputNodeId.store (id); return true; }
    int getInputNodeId() const override { return inputNodeId.load(); }

    //==============================================================================
    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    uint64_t computeParameterHash() const override;
    bool isSinkNode() const override { return true; }
    bool isOutputNode() const override { return true; }
    int getNumInputChannels() const override { return channelCount.load(); }
    int getNumOutputChannels() const override { return 0; }
    juce::String getDescription() const override;

    audioengine::graph::NodeProperties getNodeProperties() override;
    void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info) override;
    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

    //==============================================================================
    /** The values the audio thread hands to the core each block. */
    struct ParameterSnapshot
    {
        float outputGainDb = 0.0f;
        bool limiterEnabled = false;
        float limiterThresholdDb = P::defaultThresholdDb;
        float limiterReleaseMs = P::defaultReleaseMs;
        bool ditheringEnabled = false;
    };

    /** Rebuilds the snapshot from the parameters. Any thread but the audio thread. */
    void publishParameterSnapshot();

    /** The snapshot as the audio thread would read it. */
    ParameterSnapshot getParameterSnapshot() const { return snapshot.load(); }

    /** Hands the current parameter values to the core. Not the audio thread. */
    void pushParametersToCore();

    /** Makes a ring storage of the capacity recorded by the audio thread, if
        any, and frees a storage it parked. Resize worker and message thread. */
    void serviceResizeRequests();

    /** Copies the newest published block into buffer (growing it, keeping
        content); false, with buffer cleared (2 × 512 when it was empty),
        when none is published. Any thread but the audio thread. */
    bool copyLatestOutput (juce::AudioBuffer<float>& buffer) const;

    /** The ring's capacity (channels, samples) for the next block. Any thread. */
    std::pair<int, int> getRingCapacity() const { return ring.getCapacity(); }

    /** True while the audio thread has asked for a larger ring. Any thread. */
    bool isResizeRequested() const noexcept { return resizeRequested.load(); }

    /** Mirrors one parameter change into the snapshot; a value that is not
        finite is reported and ignored. The thread that changed the parameter. */
    void parameterChanged (const juce::String& parameterId, float newValue) override;

private:
    class ResizeWorkerThread;

    void updateDitherBitDepth();
    void mirrorToRing (const AudioView& block) noexcept;

    std::atomic<int> inputNodeId { 0 };
    std::atomic<int> channelCount { 2 };
    std::atomic<std::shared_ptr<OutputProcessingCore>> processingCore;
    sorvel::ISettingsStore* const settingsStore;

    mutable std::mutex settingsLock;
    RenderSettings renderSettings;
    std::atomic<int> sourceBitDepth { 32 }, ditherBitDepth { 32 };

    SnapshotSeqLock<ParameterSnapshot> snapshot;
    RTSafeRingBuffer ring;
    std::vector<const float*> ringSources;
    std::atomic<bool> resizeRequested { false };
    std::atomic<int> requestedChannels { 0 }, requestedSamples { 0 };
    std::atomic<bool> shuttingDown { false };
    std::unique_ptr<ResizeWorkerThread> resizeWorker;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SorvelOutputNode)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelOutputNode)
};

} // namespace SorvelNodes
