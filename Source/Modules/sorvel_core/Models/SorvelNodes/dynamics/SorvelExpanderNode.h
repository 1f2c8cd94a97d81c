#pragma once

#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/base/SmoothedParameterManager.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include "SorvelExpanderParameters.h"

#include <array>
#include <atomic>

namespace SorvelNodes
{

/**
    The downward expander of the graph: below the threshold a level d dB
    under it comes out ratio × d dB under it, never lowered by more than the
    range; above the threshold the signal passes. One peak detector linked
    across all channels feeds a dB-domain attack/release envelope, and one
    gain goes to every channel, so the expander keeps no per-channel state
    and takes any channel count and block length as it comes.

    Parameters glide (ramps in samples) and are taken once per 32-sample
    chunk; the chunks restart with every block. Until the first block after a
    preparation or a render flush changes jump, so a render starts on its
    final settings. Samples that are not finite come out as 0.

    Threads: parameters change on the message thread (raw atomics, read once
    per block); processing on one audio or render thread at a time; the
    meters are atomics the editor reads.
*/
class SorvelExpanderNode : public SorvelAudioNode,
                           public InputProvider
{
public:
    using Parameters = SorvelExpanderParameters;
    static constexpr int chunkSize = 32;

    SorvelExpanderNode (int32_t nodeId, float thresholdDb = Parameters::defaultThreshold);
    ~SorvelExpanderNode() override;

    void setThreshold (float dB);
    void setRatio (float ratio);
    void setAttack (float ms);
    void setRelease (float ms);
    void setRange (float dB);

    float getThreshold() const;
    float getRatio() const;
    float getAttack() const;
    float getRelease() const;
    float getRange() const;

    /** Expands the buffer in place, wet only. Audio or render thread. */
    void processAudioBuffer (juce::AudioBuffer<float>& buffer);

    /** The same on an engine block view. Audio or render thread. */
    void processAudioBlock (const AudioView& block);

    /** The gain of the gain computer in dB (0 or negative) for an envelope
        level, before the range limit. Pure. */
    static float computeGainDb (float envelopeDb, float thresholdDb, float ratio) noexcept;

    /** Average applied gain of the last block (dB, 0 or negative) and the
        block peaks before and after processing (dBFS). Any thread. */
    float getCurrentGainReduction() const noexcept { return gainReductionMeter.load(); }
    float getInputLevel() const noexcept  { return inputLevelMeter.load(); }
    float getOutputLevel() const noexcept { return outputLevelMeter.load(); }

    bool setInputNodeId (int nodeId) override { inputNodeId.store (nodeId); return true; }
    int getInputNodeId() const override       { return inputNodeId.load(); }

    void flushPendingParameterChangesForRender() override;
    void onParametersUpdatedForRender() override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    void onBypassChanged (bool bypassed) override;
    void requestStateReset() override;
    int getLatencySamples() const override { return 0; }
    juce::String getDescription() const override;
    bool prepareProcessing (double sampleRate, int blockSize) override;

    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

private:
    void fetchRawParameterPointers();
    void syncParametersForBlock() noexcept;
    void processExpander (const AudioView& block) noexcept;
    static float peakDb (const AudioView& block) noexcept;

    std::atomic<int> inputNodeId { 0 };
    float envelopeDb = -96.0f;
    bool processedSincePrepare = false;

    SmoothedParameterManager smoothers;
    std::array<int32_t, 5> keys {};
    std::array<std::atomic<float>*, 5> raw {};
    std::array<float, 5> lastSeen {};

    std::atomic<float> gainReductionMeter { 0.0f }, inputLevelMeter { -60.0f }, outputLevelMeter { -60.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelExpanderNode)
};

} // namespace SorvelNodes
