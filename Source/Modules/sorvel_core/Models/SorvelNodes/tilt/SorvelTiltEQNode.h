#pragma once

#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include "SorvelTiltEQParameters.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <vector>

namespace SorvelNodes
{

/**
    Tilts the spectrum around a pivot: a low shelf and a high shelf at the
    pivot move in opposite directions by half the tilt each (+12 dB lowers the
    far lows by 6 dB and raises the far highs by 6 dB), followed by an output
    gain. Mix-enabled: the dry/wet stage runs around the tilt.

    Tilt (18 ms), pivot (30 ms) and gain (20 ms) glide linearly; the shelves
    follow tilt and pivot once per 64 samples, the gain per sample. The shelf
    coefficients of all channels are rewritten in place (no allocation once
    prepared). With tilt and gain at 0 and nothing gliding, the block is left
    bit-exact.

    The shelves are designed for 8 … 192 kHz: preparation at any other rate
    fails, so a render at such a rate is refused instead of writing silence.
    Filter state covers maxChannels channels, the widest block a graph node
    passes.

    Threads: prepared under the owner's structural change, never beside a
    block; a render flush or a state load only asks the processing thread to
    snap the glides at its next block.
*/
class SorvelTiltEQNode : public SorvelAudioNode,
                         public InputProvider
{
public:
    using Parameters = SorvelTiltEQParameters;
    static constexpr int maxChannels = 64;
    static constexpr int subBlockSize = 64;

    explicit SorvelTiltEQNode (int32_t nodeId);

    /** The value of the id, limited as the node uses it (pivot by the rate). */
    float getTiltParameter (const juce::String& id) const;

    /** Sets the id's value limited as the node uses it; other ids unlimited. */
    void setTiltParameter (const juce::String& id, float value);

    /** Clears the state of every shelf at the next block. Any thread. */
    void resetFilters();

    /** Tilts the buffer in place (wet only); before preparation it is
        silenced. Audio or render thread. */
    void processAudioBuffer (juce::AudioBuffer<float>& buffer);

    /** The same on an engine block view. Audio or render thread. */
    void processAudioBlock (const AudioView& block);

    bool setInputNodeId (int nodeId) override { inputNodeId.store (nodeId); return true; }
    int getInputNodeId() const override       { return inputNodeId.load(); }

    bool loadState (const juce::ValueTree& state) override;
    void onParametersUpdatedForRender() override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    int getLatencySamples() const override { return 0; }
    juce::String getDescription() const override;
    bool prepareProcessing (double sampleRate, int blockSize) override;
    bool requiresFiniteInput() const override { return true; }

    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

private:
    float effectiveTilt() const noexcept;
    float effectivePivot() const noexcept;
    float effectiveGain() const noexcept;
    void followTargets() noexcept;
    void updateShelfCoefficients (float tilt, float pivot) noexcept;
    void clearFilterState() noexcept;
    void tiltBlock (const AudioView& block) noexcept;

    std::atomic<int> inputNodeId { 0 };
    std::atomic<float>* rawTilt = nullptr;
    std::atomic<float>* rawPivot = nullptr;
    std::atomic<float>* rawGain = nullptr;

    juce::SmoothedValue<float> tiltSmoother, pivotSmoother, gainSmoother;
    std::atomic<bool> snapRequested { false }, resetRequested { false };

    juce::dsp::IIR::Coefficients<float>::Ptr lowShelf, highShelf;
    std::vector<juce::dsp::IIR::Filter<float>> lowShelves, highShelves;
    double filterSampleRate = 0.0;
    bool passthrough = false;
    float gains[subBlockSize] {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelTiltEQNode)
};

} // namespace SorvelNodes
