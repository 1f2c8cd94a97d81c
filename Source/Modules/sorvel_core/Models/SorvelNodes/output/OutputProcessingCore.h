#pragma once

#include "SorvelOutputParameters.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelProcessingCore.h>

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <vector>

namespace SorvelNodes
{

/**
    The real-time half of the output node and the last stage before audio
    reaches the device or the file writer: per block it applies the output
    gain, an optional limiter and, for an integer target format, triangular
    dither of one least significant bit; it publishes the input, output,
    gain-reduction and true-peak levels the output node shows.

    A block longer than the prepared block size is processed in chunks of
    that size, and every channel up to maxChannels is processed, so a render
    never skips the output stage. Gain, gain-reduction and true-peak readings
    move sample by sample over their ramp times (50 ms, 10 ms, 300 ms).

    Threads: prepareProcessing on the thread that prepares the graph (a
    structural change); processBuffer on the audio or render thread, where it
    allocates nothing and takes no lock: it reads the parameters from their
    atomic raw values at every chunk. setParameterValue and the setters below
    may be called from any thread.
*/
class OutputProcessingCore : public SorvelProcessingCore
{
public:
    /** The widest block the core processes; wider blocks are processed in groups of this many channels. */
    static constexpr int maxChannels = 64;

    explicit OutputProcessingCore (int32_t nodeId);
    ~OutputProcessingCore() override;

    /** The output node's parameters (SorvelOutputParameters). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Prepares gain, limiter, true-peak oversampler and buffers for blocks of
        up to blockSize samples and numChannels channels (at least 1, at most
        maxChannels), and snaps every ramp to the current parameters. Always true. */
    bool prepareProcessing (double sampleRate, int blockSize, int numChannels) override;

    /** Prepares for two channels. */
    bool prepareProcessing (double sampleRate, int blockSize) override;

    /** Output stage in place. Audio thread; before preparation the block passes
        unchanged and the readings are reset. */
    void processBuffer (const AudioView& block) override;

    /** Stores through the parameter adapter, which limits each value to its
        range ("outputGain" 20 is stored as +12). The audio thread follows at
        its next block; a gain change ramps over 50 ms. */
    void setParameterValue (const juce::String& id, float value) override;

    /** Stores the five values straight into the parameter store's atomic
        values, each limited to its range; a value that is not finite is
        skipped. Audio thread (the output node's per-block hand-over): no
        lock, no allocation. */
    void applyParameterValues (float gainDb, bool limiterOn, float thresholdDb, float releaseMs, bool ditherOn) noexcept;

    /** The stored value of one of the five ids; 0 for any other. */
    float getParameterValue (const juce::String& id) const override;

    /** The output stage cannot be bypassed: always false. */
    bool isBypassed() const override { return false; }

    /** Does nothing: the output stage cannot be bypassed. */
    void setBypassed (bool) override {}

    juce::String getName() const override { return "Output"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }

    //==============================================================================
    /** The bit depth of the file written (1 … 32; 32 is a float target, never
        dithered). Any thread. */
    void setTargetBitDepth (int bits) noexcept { targetBitDepth.store (juce::jlimit (1, 32, bits)); }
    int getTargetBitDepth() const noexcept { return targetBitDepth.load(); }

    /** Suppresses dither while alive. Suppressors nest: dither returns only
        when the last one is gone. Any thread. */
    class ScopedDitheringSuppressor
    {
    public:
        explicit ScopedDitheringSuppressor (OutputProcessingCore& c) noexcept : core (c) { core.ditheringSuppressors.fetch_add (1); }
        ~ScopedDitheringSuppressor() { core.ditheringSuppressors.fetch_sub (1); }

    private:
        OutputProcessingCore& core;
        JUCE_DECLARE_NON_COPYABLE (ScopedDitheringSuppressor)
    };

    bool isDitheringSuppressed() const noexcept { return ditheringSuppressors.load() > 0; }

    //==============================================================================
    // Readings in dB, published by the audio thread after every block.
    float getInputLevelDb() const noexcept     { return inputLevelDb.load(); }
    float getOutputLevelDb() const noexcept    { return outputLevelDb.load(); }
    float getGainReductionDb() const noexcept  { return gainReductionDb.load(); }
    float getTruePeakDb() const noexcept       { return truePeakDb.load(); }

    /** The current linear output gain of the ramp (for tests and meters). Audio thread or tests. */
    float getCurrentOutputGain() const noexcept { return outputGainSmoother.getCurrentValue(); }

    /** How many times processBuffer had to grow a buffer; stays 0 (nothing grows on the audio thread). */
    int getBufferGrowthCount() const noexcept { return 0; }

private:
    struct ChunkLevels
    {
        float inputPeak = 0.0f, outputPeak = 0.0f, truePeak = 0.0f, reductionDb = 0.0f;
        bool limited = false;
    };

    using Reading = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    void followParameters() noexcept;
    static void followReading (Reading& reading, float value, bool lowerIsExtreme, int numSamples) noexcept;
    ChunkLevels processChunk (const AudioView& block, int firstChannel, int numChannels, int start, int numSamples) noexcept;
    void resetReadings() noexcept;
    static float toDb (float linear) noexcept;

    std::atomic<int> targetBitDepth { 32 };
    std::atomic<int> ditheringSuppressors { 0 };

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGainSmoother { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainReductionSmoother { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> truePeakSmoother { -100.0f };
    juce::dsp::Limiter<float> limiter;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;

    int preparedChannels = 0, preparedBlockSize = 0;
    std::vector<float*> channelPointers;
    std::vector<float> gainRamp;

    // The parameter store's atomic values, fixed for the core's life.
    std::atomic<float>* const rawGain;
    std::atomic<float>* const rawLimiterEnable;
    std::atomic<float>* const rawThreshold;
    std::atomic<float>* const rawRelease;
    std::atomic<float>* const rawDitheringEnable;
    float appliedGainDb = 0.0f, appliedThresholdDb = 0.0f, appliedReleaseMs = 0.0f;

    // One generator per core: cores on different render threads never share one.
    juce::Random ditherRandom;

    std::atomic<float> inputLevelDb { 0.0f }, outputLevelDb { 0.0f }, gainReductionDb { 0.0f }, truePeakDb { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputProcessingCore)
};

} // namespace SorvelNodes
