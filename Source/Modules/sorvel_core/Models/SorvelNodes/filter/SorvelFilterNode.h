#pragma once

#include <sorvel_core/Models/SorvelNodes/base/StoredInputProvider.h>
#include <juce_dsp/juce_dsp.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include "SorvelFilterParameters.h"

#include <atomic>
#include <complex>

namespace SorvelNodes
{

/**
    The resonant filter of the graph: a state-variable (TPT) filter in
    low-pass, high-pass or band-pass mode with a cutoff and a resonance (Q).

    The filter state covers maxChannels channels, the widest block a graph node
    passes, so every channel of a wide file is filtered. On the graph path
    cutoff (geometric) and resonance (linear) glide over 50 ms, with the
    coefficients refreshed every 32 samples; the core path (processAudioBuffer)
    applies the values per block. Cutoffs are kept below 0.49 × the sample
    rate, so the filter stays stable at low rates; NaN and infinite samples
    become 0 before they reach the filter state.

    Threads: the filter is prepared in prepareProcessing (under the owner's
    structural change, never while a block runs); a render flush only asks
    the processing thread to clear the state and snap the ramps at its next
    block, so nothing is allocated or resized on the audio thread.
*/
class SorvelFilterNode : public SorvelAudioNode,
                         public StoredInputProvider
{
public:
    using Parameters = SorvelFilterParameters;
    static constexpr int maxChannels = 64;
    static constexpr int subBlockSize = 32;

    SorvelFilterNode (int32_t nodeId, float cutoffHz = Parameters::defaultCutoff, float resonance = Parameters::defaultResonance,
                      int filterType = Parameters::lowPass);

    void setCutoff (float hz);
    void setResonance (float q);
    void setFilterType (int type);
    float getCutoff() const;
    float getResonance() const;
    int getFilterType() const;

    /** "Low Pass", "High Pass", "Band Pass"; "Unknown" for other values. */
    static juce::String getFilterTypeName (int type);

    /** Filters the buffer in place with the current values (no ramps).
        Audio or render thread. */
    void processAudioBuffer (juce::AudioBuffer<float>& buffer);

    /** The same on an engine block view. Audio or render thread. */
    void processAudioBlock (const AudioView& block);

    /** The exact complex response of the current settings at a frequency. */
    std::complex<double> getFrequencyResponse (double frequencyHz) const;

    void onParametersUpdatedForRender() override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    int getLatencySamples() const override { return 0; }
    juce::String getDescription() const override;
    bool prepareProcessing (double sampleRate, int blockSize) override;
    bool requiresFiniteInput() const override { return true; }

    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

private:
    float currentCutoff() const noexcept;
    float currentResonance() const noexcept;
    void applyPendingReset() noexcept;
    void applyFilterType() noexcept;
    void filterBlock (const AudioView& block) noexcept;
    void filterRange (const AudioView& block, int start, int count, float cutoff, float q) noexcept;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> cutoffSmoother;
    juce::SmoothedValue<float> resonanceSmoother;
    juce::dsp::StateVariableTPTFilter<float> filter;
    double filterSampleRate = 0.0;
    std::atomic<bool> resetRequested { false };

    std::atomic<float>* rawCutoff = nullptr;
    std::atomic<float>* rawResonance = nullptr;
    std::atomic<float>* rawType = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelFilterNode)
};

} // namespace SorvelNodes
