#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelProcessingCore.h>
#include "SorvelBandSplitterParameters.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

namespace SorvelNodes
{

/**
    Splits every input channel into 2 … 8 bands with a cascade of
    Linkwitz-Riley crossovers and keeps each band in a buffer of its own.

    Band j is the low part of crossover j taken from the high part of all
    lower crossovers, passed through the all-pass filters of the crossovers
    above it; the top band is the high part of the last crossover. The
    all-passes align the phases, so the bands sum to an all-pass: flat
    magnitude at any crossover setting.

    The graph exposes each band as its own output through a fan-out wrapper
    that reads getBandBuffer while areBandOutputsValid. The block itself
    receives the bands band-major as far as it has channels (so its first
    channels carry the lowest band).

    Crossover moves glide over 20 ms with the cutoffs refreshed every 32
    samples; a band count change configures the new crossovers at once.
    Every sample of a block is split: buffers are sized at preparation for at
    least 8192 samples, and only a longer block grows them (counted in
    getBufferGrowthCount). At most 8 channels are split; the graph refuses
    wider inputs with an error naming the node.

    Threads: preparation and state loads under the core's structural change;
    processBuffer on the audio thread, lock-free, allocation-free in the
    steady state.
*/
class SorvelBandSplitterProcessingCore : public SorvelProcessingCore
{
public:
    using Parameters = SorvelBandSplitterParameters;
    static constexpr int maxChannels = Parameters::maxChannels;
    static constexpr int maxBands = Parameters::maxBands;
    static constexpr int maxCrossovers = Parameters::maxCrossovers;
    static constexpr int rampStep = 32;
    static constexpr int minimumBufferFrames = 8192;

    explicit SorvelBandSplitterProcessingCore (int32_t nodeId);
    ~SorvelBandSplitterProcessingCore() override;

    /** numBands, crossover0 … crossover6. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    bool prepareProcessing (double sampleRate, int blockSize) override;
    void processBuffer (const AudioView& block) override;

    /** 1 … 8 channels; other counts are ignored. */
    void setNumChannels (int numChannels) override;

    /** numBands truncated into 2 … 8; crossover0 … 6 limited to 20 … 20000 Hz;
        a crossover index above 6 is ignored; other ids stored unchanged. */
    void setParameterValue (const juce::String& id, float value) override;

    /** numBands and crossover0 … 6; 0 for any other id. */
    float getParameterValue (const juce::String& id) const override;

    int getNumInputChannels() const override { return -1; }

    /** Channels × bands. */
    int getNumOutputChannels() const override;

    /** The base's load; a prepared core then snaps every filter to the loaded crossovers. */
    bool loadState (const juce::ValueTree& state) override;

    juce::String getName() const override { return "BandSplitter"; }
    juce::String getDisplayName() const override;
    bool supportsFanOut() const override { return true; }

    //==============================================================================
    /** True once a block was split with the current configuration. Audio thread. */
    bool areBandOutputsValid() const noexcept { return bandOutputsValid.load(); }

    /** Band b's buffer (band 0 the lowest); valid while areBandOutputsValid. Audio thread. */
    const juce::AudioBuffer<float>& getBandBuffer (int band) const noexcept { return bandBuffers[(size_t) juce::jlimit (0, maxBands - 1, band)]; }

    /** The frames of the last split block. Audio thread. */
    int getLastSplitFrames() const noexcept { return lastSplitFrames.load(); }

    int getNumChannelsSetting() const noexcept { return numChannelsSetting.load(); }
    int getBandCount() const noexcept;

    /** The frequency crossover index uses at the stored rate (sorted, spaced). */
    float getEffectiveCrossoverFrequency (int index) const noexcept;

    /** Clears every filter's state and snaps the cutoffs to the current
        crossovers. Message thread, under the structural change. */
    void resetCrossoverFilters();

    int getBufferGrowthCount() const noexcept { return bufferGrowthCount.load(); }

private:
    struct Stage
    {
        juce::dsp::LinkwitzRileyFilter<float> filter;
        juce::SmoothedValue<float> cutoff { Parameters::fallbackFrequency };
    };

    int computeFrequencies (int count, double rate, float* out) const noexcept;
    juce::dsp::LinkwitzRileyFilter<float>& allPass (int channel, int band, int crossover) noexcept;
    void applyCrossoverFrequencies (bool force, double rate) noexcept;
    void configureNewCrossovers (int previousBands, int bands) noexcept;
    void updateCrossoverTargets (int bands, int channels) noexcept;
    void splitIntoBands (const AudioView& block, int bands, int channels, int frames) noexcept;
    void ensureBufferFrames (int frames);

    std::array<std::array<Stage, maxCrossovers>, maxChannels> stages;
    std::array<std::array<juce::dsp::LinkwitzRileyFilter<float>, 6 * 6>, maxChannels> allPasses;
    std::array<juce::AudioBuffer<float>, maxBands> bandBuffers;

    std::atomic<int> numChannelsSetting { 2 };
    int activeBands = Parameters::defaultBands;
    int preparedChannels = 0;
    int preparedBlockSize = 0;
    int rampSteps = 0;
    std::atomic<bool> bandOutputsValid { false };
    std::atomic<int> lastSplitFrames { 0 };
    std::atomic<int> bufferGrowthCount { 0 };

    std::atomic<float>* rawBands = nullptr;
    std::array<std::atomic<float>*, maxCrossovers> rawCrossovers {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelBandSplitterProcessingCore)
};

} // namespace SorvelNodes
