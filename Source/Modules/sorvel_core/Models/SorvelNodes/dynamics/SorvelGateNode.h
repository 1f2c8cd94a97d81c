#pragma once

#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/base/SmoothedParameterManager.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include "SorvelGateParameters.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

namespace SorvelNodes
{

/**
    The noise gate of the graph: while a detector level stays under the
    threshold the signal falls to a floor (the range). Hysteresis separates
    the opening from the closing level, a hold time keeps the gate open after
    the level drops, attack and release smooth the gate gain. The detector
    can be high-passed, peak or RMS, linked across channels or per channel,
    and keyed by another node's output (the sidechain); key listen outputs
    what the detector hears. Look-ahead delays the gated signal so the gate
    opens before a transient; the node reports it as its latency and delays
    its dry path to match.

    Every channel of a block up to maxChannels is gated; detector state,
    filter and delay line are sized for all of them at preparation, so no
    block allocates.

    Threads: setters on the message thread (raw atomics, read once per
    block; setLookahead only posts the dry-path delay, which the processing
    thread applies at its next block); processing on one audio or render
    thread at a time; the meters are atomics the editor reads.
*/
class SorvelGateNode : public SorvelAudioNode,
                       public InputProvider
{
public:
    using Parameters = SorvelGateParameters;
    static constexpr int maxChannels = 64;
    static constexpr int rmsWindowLength = 512;

    SorvelGateNode (int32_t nodeId, float thresholdDb = Parameters::defaultThreshold);
    ~SorvelGateNode() override;

    void setThreshold (float dB);
    void setRange (float dB);
    void setAttack (float ms);
    void setHold (float ms);
    void setRelease (float ms);
    void setHysteresis (float dB);
    void setStereoLink (bool linked);
    void setDetectorHpfEnabled (bool on);
    void setDetectorHpfFreq (float hz);
    void setLookahead (float ms);
    void setSidechainEnabled (bool on);
    void setDetectionMode (int mode);
    void setKeyListen (bool on);

    float getThreshold() const;
    float getRange() const;
    float getAttack() const;
    float getHold() const;
    float getRelease() const;
    float getHysteresis() const;
    bool getStereoLink() const;
    bool isDetectorHpfEnabled() const;
    float getDetectorHpfFreq() const;
    float getLookahead() const;
    bool isSidechainEnabled() const;
    int getDetectionMode() const;
    bool isKeyListen() const;

    /** isSidechainEnabled from the raw value, for the processing thread
        (no look-up by name). */
    bool isSidechainActive() const noexcept;

    /** The node whose output keys the gate (0: none). Kept when the sidechain
        is switched off. Message thread; read on the processing thread. */
    bool setSidechainNodeId (int nodeId) { sidechainNodeId.store (nodeId); return true; }
    int getSidechainNodeId() const noexcept { return sidechainNodeId.load(); }

    /** Gates the buffer in place, keyed by itself; no bypass or mix. Audio or render thread. */
    void processAudioBuffer (juce::AudioBuffer<float>& buffer);

    /** Gates the buffer keyed by key (null or empty: by itself). The key
        holds at least the buffer's samples. Audio or render thread. */
    void processAudioBufferWithSidechain (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* key);

    /** The same on engine block views; key may be null. Audio or render thread. */
    void processAudioBlock (const AudioView& block, const AudioView* key);

    /** Average gain of the last block in dB (0 or negative) and the gate
        state 0 closed … 1 open. Any thread. */
    float getCurrentGainReduction() const noexcept { return gainReductionMeter.load(); }
    float getGateState() const noexcept { return gateStateMeter.load(); }

    bool setInputNodeId (int nodeId) override { inputNodeId.store (nodeId); return true; }
    int getInputNodeId() const override       { return inputNodeId.load(); }

    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    void flushPendingParameterChangesForRender() override;
    void onParametersUpdatedForRender() override;
    uint64_t computeParameterHash() const override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    void onBypassChanged (bool bypassed) override;
    int getLatencySamples() const override { return lookaheadSamples.load(); }
    juce::String getDescription() const override;
    bool prepareProcessing (double sampleRate, int blockSize) override;

    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

    /** The look-ahead in samples: trunc (ms × 0.001f × rate). Pure. */
    static int lookaheadSamplesFor (float ms, double sampleRate) noexcept;

private:
    struct ChannelState
    {
        float envelope = 0.0f, gain = 1.0f;
        int holdCounter = 0;
        bool open = true;
    };

    struct RmsWindow
    {
        std::array<float, rmsWindowLength> squares {};
        int index = 0;
        double sum = 0.0;

        void reset() noexcept { squares.fill (0.0f); index = 0; sum = 0.0; }
        float process (float magnitude) noexcept;
    };

    /** The working values, read from the raw parameters once per block. */
    struct Settings
    {
        float threshold = Parameters::defaultThreshold, range = Parameters::defaultRange, attack = Parameters::defaultAttack,
              hold = Parameters::defaultHold, release = Parameters::defaultRelease, hysteresis = Parameters::defaultHysteresis,
              hpfFreq = Parameters::defaultHpf, lookahead = Parameters::defaultLookahead;
        bool stereoLink = true, hpfEnabled = false, sidechain = false, keyListen = false;
        int detectionMode = 0;
    };

    void fetchRawParameterPointers();
    Settings readSettings() const noexcept;
    void applySettings (const Settings& s, bool snap) noexcept;
    void beginBlock() noexcept;
    void syncParametersForBlock() noexcept;
    void applyPendingDryDelay() noexcept;
    void updateCoefficients() noexcept;
    void resetDetectors() noexcept;
    float advanceDetectorState (ChannelState& state, float level, float openLevel, float closeLevel) noexcept;
    void processGate (const AudioView& block, const AudioView* key) noexcept;
    const AudioView* findSidechainKey (AudioView& storage) noexcept;

    std::atomic<int> inputNodeId { 0 }, sidechainNodeId { 0 };
    Settings working, snapshot;
    bool processedSincePrepare = false;

    std::array<ChannelState, maxChannels> channelStates {};
    std::array<RmsWindow, maxChannels> rmsWindows {};

    float detectorAttackCoeff = 0.0f, detectorReleaseCoeff = 0.0f, attackCoeff = 0.0f, releaseCoeff = 0.0f;
    int holdSamples = 0;
    std::atomic<int> lookaheadSamples { 0 };

    // The dry-path delay waiting for the processing thread (−1: none).
    std::atomic<int> pendingDryDelay { -1 };

    juce::dsp::StateVariableTPTFilter<float> detectorFilter;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> lookaheadLine { 512 };

    SmoothedParameterManager smoothers;
    int32_t thresholdKey = 0, rangeKey = 0, hysteresisKey = 0;

    std::atomic<float> gainReductionMeter { 0.0f }, gateStateMeter { 1.0f };

    std::array<std::atomic<float>*, 13> raw {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelGateNode)
};

} // namespace SorvelNodes
