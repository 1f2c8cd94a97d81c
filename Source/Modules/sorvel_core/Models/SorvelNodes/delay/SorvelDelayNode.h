#pragma once

#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include "SorvelDelayParameters.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace SorvelNodes
{

/**
    The echo of the graph: a fractional delay line whose repeats pass a
    high-pass and a low-pass filter, are fed back through a tanh saturator
    (which bounds every value written into the line to (−1, 1), so the loop
    cannot run away even at the 0.95 feedback ceiling) and are spread or
    narrowed by a mid/side width stage on channels 0 and 1.

    The node outputs the filtered repeats only; "mix" blends them with the dry
    signal around it (the base on the graph path, the delegating core on the
    core path), linearly.

    Delay time and width glide over 50 ms; the filters follow their values at
    once, kept below 0.49 × the sample rate so low rates stay stable. The DSP
    state covers maxChannels channels and holds 2 s at any rate; wider
    channels are left untouched.

    Threads: the DSP is prepared in prepareProcessing (under the owner's
    structural change, never while a block runs). A render flush or
    clearDelayBuffers only asks the processing thread to snap or clear at its
    next block, so nothing is allocated, resized or locked on the audio thread.
*/
class SorvelDelayNode : public SorvelAudioNode,
                        public InputProvider
{
public:
    using Parameters = SorvelDelayParameters;
    static constexpr int maxChannels = 16;

    explicit SorvelDelayNode (int32_t nodeId, float delayTimeSeconds = Parameters::defaultDelayTime);

    static std::unique_ptr<SorvelDelayNode> create (int32_t nodeId, float delayTimeSeconds = Parameters::defaultDelayTime);

    void setDelayTime (float seconds);
    float getDelayTime() const;
    void setFeedback (float amount);
    float getFeedback() const;
    void setMix (float mix);
    float getMix() const;
    void setHighPass (float hz);
    float getHighPass() const;
    void setLowPass (float hz);
    float getLowPass() const;
    void setStereoWidth (float width);
    float getStereoWidth() const;

    /** The cutoffs the filters use: the value kept within 20 Hz … 0.49 × rate. */
    float getEffectiveHighPassCutoff() const noexcept;
    float getEffectiveLowPassCutoff() const noexcept;

    /** Replaces the buffer with the echoes of its input. Audio or render thread. */
    void processAudioBuffer (juce::AudioBuffer<float>& buffer);

    /** The same on an engine block view. Audio or render thread. */
    void processAudioBlock (const AudioView& block);

    /** Clears the filters and the delay line at the next block; the glides keep
        their values. Any thread. */
    void clearDelayBuffers();

    bool setInputNodeId (int nodeId) override { inputNodeId.store (nodeId); return true; }
    int getInputNodeId() const override       { return inputNodeId.load(); }

    void onParametersUpdatedForRender() override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    int getLatencySamples() const override { return 0; }
    double getTailLengthSeconds() const override;
    juce::String getDescription() const override;
    bool prepareProcessing (double sampleRate, int blockSize) override;
    bool requiresFiniteInput() const override { return true; }

    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

private:
    /** The seven values the DSP follows, in layout order. */
    struct Values
    {
        float delayTime, feedback, highPass, lowPass, highPassQ, lowPassQ, width;
    };

    Values readValues() const noexcept;
    float filterCeiling() const noexcept;
    void applyFilterValues (const Values& v) noexcept;
    void snapTo (const Values& v) noexcept;
    void applyPendingRequests() noexcept;
    void updateSmoothedParameters() noexcept;
    void echoBlock (const AudioView& block) noexcept;

    std::atomic<int> inputNodeId { 0 };
    juce::dsp::StateVariableTPTFilter<float> lowPassFilter;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delayLine;
    juce::dsp::StateVariableTPTFilter<float> highPassFilter;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> delaySmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> widthSmoother;

    std::atomic<float>* raw[7] {};
    Values cached { Parameters::defaultDelayTime, Parameters::defaultFeedback, Parameters::defaultHighPass, Parameters::defaultLowPass,
                    Parameters::defaultQ, Parameters::defaultQ, Parameters::defaultWidth };

    double dspSampleRate = 0.0;
    bool dspReady = false;
    std::atomic<bool> clearRequested { false }, snapRequested { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelDelayNode)
};

} // namespace SorvelNodes
