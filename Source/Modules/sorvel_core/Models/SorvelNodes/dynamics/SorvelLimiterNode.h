#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/dsp/OversamplingManager.h>
#include <sorvel_core/utils/DSPErrorReporter.h>

#include "SorvelLimiterParameters.h"
#include "SorvelLimiterWindowMaximum.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <vector>

namespace SorvelNodes
{

/**
    The peak limiter of the graph: a 5 ms look-ahead limiter with linked
    channels, a window-peak detector, an attack/release envelope, a soft-knee
    gain computer against a smoothed ceiling, optional automatic makeup gain
    and a final clip at the ceiling.

    With "truePeak" on, detection and the final clip run 4x oversampled
    through two OversamplingManagers (prepared for 8 channels, quieter
    channels padded with silence), so inter-sample peaks are limited too.
    True peak refuses more than 8 channels with an error instead of quietly
    limiting sample peaks only.

    Every channel (up to maxChannels) is delayed and gain-reduced; blocks
    longer than the gain buffer are limited in chunks. A node that cannot
    prepare stays unprepared, so a render through it fails instead of passing
    unlimited audio.

    Threads: prepareProcessing and prepareToPlay allocate (never beside a
    block); the core path (processAudioBuffer, process) takes no lock of its
    own and allocates nothing.
*/
class SorvelLimiterNode : public SorvelAudioNode
{
public:
    using Parameters = SorvelLimiterParameters;
    static constexpr int maxChannels = 64;
    static constexpr int maxLookAhead = 1024;
    static constexpr int minimumGainBuffer = 32768;
    static constexpr int truePeakChannels = SorvelDSP::OversamplingManager::maximumOversampledChannels;
    static constexpr int truePeakChunk = SorvelDSP::OversamplingManager::minimumBlockCapacity;

    explicit SorvelLimiterNode (int32_t nodeId);

    /** The outcome of a validation: ok, or a message "Invalid <name>: <reason>". */
    struct ValidationResult
    {
        bool ok = true;
        juce::String message, name;
        double value = 0.0;
    };

    static ValidationResult validateProcessSpec (double sampleRate, int blockSize);
    ValidationResult validateParameters() const;

    /** One reporter shared by every limiter node of the process. */
    static sorvel::DSPErrorReporter& getLimiterErrorReporter() noexcept;

    /** Limits the buffer in place (no dry/wet mix). Audio or render thread. */
    void processAudioBuffer (juce::AudioBuffer<float>& buffer);

    int getLookAheadSamples() const noexcept { return lookAhead; }
    bool isTruePeakActive() const noexcept   { return truePeakEnabled && detection.isActive() && clamp.isActive(); }
    float getInputLevelDb() const noexcept   { return inputLevelDb.load(); }
    float getOutputLevelDb() const noexcept  { return outputLevelDb.load(); }
    float getOutputPeak() const noexcept     { return outputPeak.load(); }
    float getGainReduction() const noexcept  { return gainReduction.load(); }

    //==============================================================================
    void flushPendingParameterChangesForRender() override;
    void onParametersUpdatedForRender() override;
    uint64_t computeParameterHash() const override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    /** The look-ahead plus, with true peak on, the final clip's oversampler:
        the delay the audio really has. */
    int getLatencySamples() const override;
    juce::String getDescription() const override { return "Limiter with lookahead and transparent limiting"; }
    bool prepareProcessing (double sampleRate, int blockSize) override;

    /** Validates the rate, block size and parameters first; an invalid spec
        is reported (−200) and leaves the node unprepared. */
    void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info) override;
    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

private:
    void refreshRawPointers();
    float raw (std::atomic<float>* p, float fallback) const noexcept { return p != nullptr ? p->load() : fallback; }
    void limitBlock (const AudioView& block) noexcept;
    void limitRange (const AudioView& block, int start, int count) noexcept;
    float gainFor (float envelope, float ceilingDb, float kneeDb) const noexcept;
    void detectSamplePeaks (const AudioView& block, int start, int count, int channels, float& clipRef, float& maxReduction) noexcept;
    void detectTruePeaks (const AudioView& block, int start, int count, int channels, float& clipRef, float& maxReduction) noexcept;
    void clipTruePeaks (const AudioView& block, int start, int count, int channels, float level) noexcept;

    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delay { maxLookAhead + 1 };
    int lookAhead = 0;
    double rate = 44100.0;
    SorvelLimiterWindowMaximum window, truePeakWindow;
    float envelope = 0.0f, truePeakEnvelope = 0.0f;
    std::vector<float> gains, truePeakGains;
    juce::SmoothedValue<float> ceilingSmoother;
    bool ceilingPrimed = false;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> makeup;
    bool truePeakEnabled = false;
    SorvelDSP::OversamplingManager detection { truePeakChannels, 0 }, clamp { truePeakChannels, 0 };
    juce::AudioBuffer<float> detectionScratch, clampScratch;

    // Per-block values the oversampled detector needs.
    float detectCeiling = 0.0f, detectKnee = 0.0f, detectAttack = 0.0f, detectRelease = 0.0f;

    std::atomic<float>* rawCeiling = nullptr;
    std::atomic<float>* rawRelease = nullptr;
    std::atomic<float>* rawAttack = nullptr;
    std::atomic<float>* rawKnee = nullptr;
    std::atomic<float>* rawAutoGain = nullptr;
    std::atomic<float>* rawTruePeak = nullptr;

    std::atomic<float> inputLevelDb { -60.0f }, outputLevelDb { -60.0f }, outputPeak { 0.0f }, gainReduction { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelLimiterNode)
};

} // namespace SorvelNodes
