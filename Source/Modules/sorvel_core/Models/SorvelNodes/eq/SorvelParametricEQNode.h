#pragma once

#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/Models/SorvelNodes/base/SpectrumDataProvider.h>
#include "ParametricEQBand.h"

#include <array>
#include <atomic>

namespace SorvelNodes
{

/**
    The eight-band parametric equaliser of the graph (no "mix"): bell,
    shelves, 12/24/48 dB/oct low- and high-pass, notch and all-pass bands with
    enable, mute and solo, and a smoothed output gain. A new node filters with
    band 1 only: a 12 dB/oct high-pass at 80 Hz.

    The node keeps its own band records beside the parameter tree and keeps
    both in step: setters write the record and the parameter; each block pulls
    changed parameter values into the records. Frequency, gain and Q glide over
    50 ms; coefficients are rewritten in place once per 64-sample sub-block
    while a band ramps, and each band runs over a whole sub-block per channel.

    Up to maxChannels channels are equalised (the widest block a graph node
    passes); the graph path silences channels beyond.

    Each processed block is also published (input before, output after the
    bands, the first two channels) for the spectrum displays, and
    getBandFrequencyResponse draws one band's curve from cached sections.

    Threads: setters, loads and preparation run on the message thread and take
    the band lock; the audio entries only try it and pass the block through
    when it is held. Nothing on the audio path allocates.
*/
class SorvelParametricEQNode : public SorvelAudioNode,
                               public InputProvider,
                               public SpectrumDataProvider,
                               private juce::AudioProcessorValueTreeState::Listener
{
public:
    using Parameters = ParametricEQParameterFactory;
    static constexpr int numBands = Parameters::numBands;
    static constexpr int maxChannels = ParametricEQBand::maxChannels;
    static constexpr int subBlockSize = 64;
    static constexpr int captureChannels = 2, captureSamples = 8192;

    explicit SorvelParametricEQNode (int32_t nodeId);
    ~SorvelParametricEQNode() override;

    // The node prepares as every node does; the spectrum slots are sized by prepareProcessing.
    using SorvelAudioNode::prepare;

    void setBandFrequency (int band, float hz);
    void setBandGain (int band, float dB);
    void setBandQ (int band, float q);
    void setBandType (int band, int type);
    void setBandSlope (int band, int slope);
    void setBandEnabled (int band, bool on);
    void setBandMuted (int band, bool on);
    void setBandSolo (int band, bool on);
    void clearAllSolo();

    float getBandFrequency (int band) const;
    float getBandGain (int band) const;
    float getBandQ (int band) const;
    int getBandType (int band) const;
    int getBandSlope (int band) const;
    bool isBandEnabled (int band) const;
    bool isBandMuted (int band) const;
    bool isBandSoloed (int band) const;
    bool isAnyBandSoloed() const noexcept;

    /** The linear magnitude of one band alone at count frequencies spaced
        logarithmically from lowestHz to highestHz (a single point at their
        geometric mean), as the band's settings target them; all ones for a
        disabled or muted band. Writes nothing for a band outside 0 … 7, a
        null array or a count below 1. The band's sections are designed again
        only when its settings or the sample rate change. One thread at a
        time (the message thread). */
    void getBandFrequencyResponse (int band, float* magnitudes, int count, float lowestHz, float highestHz, double sampleRate);

    /** Pulls the parameters into the bands and rebuilds the coefficients now
        (after a load, and for tests). Message thread. */
    void applyParametersNow();

    /** Equalises the first maxChannels channels in place; does nothing when
        unprepared, bypassed or while the band lock is held elsewhere. Audio
        or render thread. */
    void processAudioBuffer (juce::AudioBuffer<float>& buffer);

    /** The same on an engine block view. */
    void processAudioBlock (const AudioView& block);

    float getOutputPeakLeft() const noexcept  { return outputPeakLeft.load(); }
    float getOutputPeakRight() const noexcept { return outputPeakRight.load(); }

    bool setInputNodeId (int nodeId) override { inputNodeId.store (nodeId); return true; }
    int getInputNodeId() const override       { return inputNodeId.load(); }

    bool loadState (const juce::ValueTree& state) override;
    void onParametersUpdatedForRender() override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    int getNumInputChannels() const override  { return lastChannelCount.load(); }
    int getNumOutputChannels() const override { return lastChannelCount.load(); }
    bool prepareProcessing (double sampleRate, int blockSize) override;

    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

private:
    struct BandPointers
    {
        std::atomic<float>* freq = nullptr;
        std::atomic<float>* gain = nullptr;
        std::atomic<float>* q = nullptr;
        std::atomic<float>* type = nullptr;
        std::atomic<float>* slope = nullptr;
        std::atomic<float>* enable = nullptr;
        std::atomic<float>* mute = nullptr;
        std::atomic<float>* solo = nullptr;
    };

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void cacheParameterPointers();
    void pullParameterChanges() noexcept;
    void pullAllParameters() noexcept;
    void snapAllSmoothers() noexcept;
    void rebuildEnabledBands() noexcept;
    void processBands (const AudioView& block) noexcept;
    int captureInput (const AudioView& block) noexcept;
    void publishSpectrumFrames (int channels, int frames, const AudioView& after) noexcept;
    static bool isValidBand (int band) noexcept { return juce::isPositiveAndBelow (band, numBands); }

    std::atomic<int> inputNodeId { 0 };
    std::array<ParametricEQBand, numBands> bands;
    juce::SmoothedValue<float> outputGain;
    std::atomic<bool> parametersDirty { false };
    mutable juce::SpinLock bandLock;
    std::atomic<float> outputPeakLeft { 0.0f }, outputPeakRight { 0.0f };
    std::atomic<int> lastChannelCount { 2 };
    juce::AudioBuffer<float> captureBuffer { captureChannels, captureSamples };
    std::array<BandResponseCache, numBands> responseCaches;
    double eqSampleRate = 0.0;

    std::atomic<float>* rawOutputGain = nullptr;
    std::array<BandPointers, numBands> bandPointers {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelParametricEQNode)
};

} // namespace SorvelNodes
