#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SmoothedParameterManager.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include "SorvelGainParameters.h"

namespace SorvelNodes
{

/**
    Changes the level of its input by a gain in decibels ("gainDb", −60 … +12),
    gliding to a new gain over 20 ms (linear in dB) instead of stepping, and
    measures the level of its output for the editor's meter.

    It processes as a node of the playback graph (process) and through its
    processing core, which calls processGain on whole buffers. Every channel
    of a block gets the gain, however wide the block is.

    Threads: gainDb changes on the message thread; the processing thread reads
    only its raw atomic value, once per block. outputLevel is written by the
    processing thread and read by the editor without a lock.
*/
class SorvelGainNode : public SorvelAudioNode
{
public:
    SorvelGainNode (int32_t nodeId, float initialGainDb);

    /** Sets gainDb; the parameter's range limits it to −60 … +12. */
    void setGainDb (float gainDb);

    /** The gain in dB (0 when the parameter is missing). */
    float getGainDb() const;

    /** 10^(dB/20), or 0 at −100 dB and below. */
    float getGainLinear() const;

    /** Largest per-channel RMS of the last processed block, after the gain. */
    float getOutputLevel() const noexcept { return outputLevel.load(); }

    /** Applies the gain to every channel of buffer. Processing thread. */
    void processGain (juce::AudioBuffer<float>& buffer);

    /** The same on an engine block view. Processing thread. */
    void processGain (const AudioView& block);

    void flushPendingParameterChangesForRender() override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    int getLatencySamples() const override { return 0; }
    juce::String getDescription() const override;
    bool prepareProcessing (double sampleRate, int blockSize) override;

    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

    static float decibelsToGain (float dB) noexcept { return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f); }

private:
    SmoothedParameterManager smoothers;
    const int32_t gainKey;
    std::atomic<float>* rawGain = nullptr;
    std::atomic<float> outputLevel { 0.0f };
};

} // namespace SorvelNodes
