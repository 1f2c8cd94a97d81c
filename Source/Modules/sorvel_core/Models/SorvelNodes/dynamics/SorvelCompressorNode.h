#pragma once

#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/base/SmoothedParameterManager.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include "SorvelCompressorParameters.h"

#include <array>
#include <atomic>
#include <vector>

namespace SorvelNodes
{

/**
    The downward compressor of the graph: a peak or RMS level detector per
    channel (or linked: the loudest channel decides one gain for all), a
    dB-domain attack/release envelope, a hard- or soft-knee gain computer,
    manual and automatic make-up gain, and meters (input, output, gain
    reduction, the per-sample gain of the last block).

    Threshold, ratio, attack, release, make-up and knee glide to new values
    (ramps in samples, coefficients refreshed every 32 samples). Until the
    first block after a preparation or a render flush, changes jump instead,
    so a render starts at its final settings.

    Detector state covers maxChannels channels, the widest block a graph node
    passes; wider blocks still get the gain of each sample on every channel.

    Threads: parameters change on the message thread (raw atomics, read once
    per block); processing runs on one audio or render thread at a time. The
    meters are atomics the editor reads; the history is swapped under a spin
    lock, the only lock of the block path.
*/
class SorvelCompressorNode : public SorvelAudioNode,
                             public InputProvider
{
public:
    using Parameters = SorvelCompressorParameters;
    static constexpr int maxChannels = 64;
    static constexpr int subBlockSize = 32;

    SorvelCompressorNode (int32_t nodeId, float thresholdDb = Parameters::defaultThreshold);
    ~SorvelCompressorNode() override;

    void setThreshold (float dB);
    void setRatio (float ratio);
    void setAttack (float ms);
    void setRelease (float ms);
    void setMakeupGain (float dB);
    void setKneeWidth (float dB);
    void setChannelLink (bool linked);
    void setDetectionMode (int mode);
    void setAutoMakeup (bool on);

    float getThreshold() const;
    float getRatio() const;
    float getAttack() const;
    float getRelease() const;
    float getMakeupGain() const;
    float getKneeWidth() const;
    bool getChannelLink() const;
    int getDetectionMode() const;
    bool getAutoMakeup() const;

    /** Compresses the buffer in place. Audio or render thread. */
    void processAudioBuffer (juce::AudioBuffer<float>& buffer);

    /** The same on an engine block view. Audio or render thread. */
    void processAudioBlock (const AudioView& block);

    /** Linear gain of the gain computer for a level in dB: hard knee below
        0.01 dB of width, else the quadratic soft knee. Pure. */
    static float computeGain (float levelDb, float thresholdDb, float kneeDb, float inverseRatio) noexcept;

    /** The gain reduction of a 0 dBFS level at these settings, as a positive
        make-up in dB. Pure. */
    static float automaticMakeupDb (float thresholdDb, float kneeDb, float ratio) noexcept;

    float getGainReductionDb() const noexcept  { return gainReductionMeter.load(); }
    float getLastGainReductionDb() const noexcept { return lastGainReduction.load(); }
    float getInputLevelDb() const noexcept     { return inputLevelMeter.load(); }
    float getOutputLevelDb() const noexcept    { return outputLevelMeter.load(); }

    /** The per-sample gain in dB of the last complete block (message thread;
        copies under the history lock). */
    std::vector<float> getGainReductionHistory() const;

    bool setInputNodeId (int nodeId) override { inputNodeId.store (nodeId); return true; }
    int getInputNodeId() const override       { return inputNodeId.load(); }

    void flushPendingParameterChangesForRender() override;
    void onParametersUpdatedForRender() override;
    uint64_t computeParameterHash() const override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    void onBypassChanged (bool bypassed) override;
    void requestStateReset() override;
    int getLatencySamples() const override { return 0; }
    juce::String getDescription() const override;
    bool prepareProcessing (double sampleRate, int blockSize) override;
    void updateChannelConfiguration (int inputs, int outputs) override;

    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

private:
    struct Settings
    {
        float threshold = Parameters::defaultThreshold, ratio = Parameters::defaultRatio, attack = Parameters::defaultAttack,
              release = Parameters::defaultRelease, makeup = Parameters::defaultMakeup, knee = Parameters::defaultKnee;
    };

    void fetchRawParameterPointers();
    Settings readSettings() const;
    void updateParametersFromState() noexcept;
    void pushSmoothedTargets (const Settings& s, bool snap) noexcept;
    void takeSmoothedValues() noexcept;
    void skipSmoothedValues (int samples) noexcept;
    void updateCoefficients() noexcept;
    void resetDetectors() noexcept;
    float detect (int channel, float magnitude) noexcept;
    float followEnvelope (int channel, float levelDb) noexcept;
    void processBlock (const AudioView& block) noexcept;
    static float peakDb (const AudioView& block) noexcept;

    std::atomic<int> inputNodeId { 0 };
    Settings working;
    Settings cached;

    std::array<float, maxChannels> envelopeDb {};
    std::array<bool, maxChannels> envelopeStarted {};
    std::array<double, maxChannels> meanSquare {};
    std::array<float, maxChannels> peakEnvelope {};

    float attackCoeff = 0.0f, releaseCoeff = 0.0f, rmsCoeff = 1.0f, peakReleaseCoeff = 1.0f;
    float inverseRatio = 1.0f;
    bool channelLink = true, autoMakeup = false;
    int detectionMode = 0;
    float autoMakeupDb = 0.0f;

    SmoothedParameterManager smoothers;
    std::array<int32_t, 6> keys {};
    bool primed = false;

    std::atomic<float> gainReductionMeter { 0.0f }, inputLevelMeter { -60.0f }, outputLevelMeter { -60.0f }, lastGainReduction { 0.0f };
    std::vector<float> publishedHistory, workingHistory;
    mutable juce::SpinLock historyLock;

    std::atomic<float>* rawThreshold = nullptr;
    std::atomic<float>* rawRatio = nullptr;
    std::atomic<float>* rawAttack = nullptr;
    std::atomic<float>* rawRelease = nullptr;
    std::atomic<float>* rawMakeup = nullptr;
    std::atomic<float>* rawKnee = nullptr;
    std::atomic<float>* rawLink = nullptr;
    std::atomic<float>* rawDetection = nullptr;
    std::atomic<float>* rawAutoMakeup = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelCompressorNode)
};

} // namespace SorvelNodes
