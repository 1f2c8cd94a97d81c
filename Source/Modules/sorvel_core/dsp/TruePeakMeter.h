#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace sorvel::dsp
{

/** Inter-sample (true) peak of a stream of blocks. itu4xFir runs the 48-tap
    4x interpolation filter of ITU-R BS.1770-4 Annex 2 (allocation free,
    48 multiply-adds per sample and channel); display4xIir up-samples through
    a framework oversampler (it copies each block, so it allocates).

    Used by one rendering thread; blockPeakDb and maxPeakDb are atomics that
    any thread may read. */
class TruePeakMeter
{
public:
    enum class Mode : int { itu4xFir = 0, display4xIir = 1 };

    static constexpr int firLength = 12;
    using FirHistory = std::array<float, firLength>;

    explicit TruePeakMeter (int maxChannels = 2, Mode mode = Mode::itu4xFir);

    /** Sizes the meter (allocates), then resets it. */
    void prepare (double sampleRate, int maxBlockSize, int numChannels);

    /** Measures one block on the first activeChannels channels. */
    void process (const juce::AudioBuffer<float>& buffer);

    /** Per-sample linear true peak across channels into destination[0..length)
        (itu4xFir only; lags the input by the filter's group delay of about
        5.5 samples). Shares the filter histories with process. */
    void getSamplePeaks (const juce::AudioBuffer<float>& buffer, float* destination, int length) noexcept;

    /** Both peaks to -inf; filter histories and oversampler cleared. */
    void reset();

    Mode getMode() const noexcept         { return mode; }
    int getActiveChannels() const noexcept { return activeChannels; }

    /** True peak of the last block in dBTP (-inf before any block). */
    std::atomic<double> blockPeakDb;
    /** Largest block peak since the last reset in dBTP (-inf after reset). */
    std::atomic<double> maxPeakDb;

private:
    /** Pushes x into history and returns the largest magnitude of the four phase outputs. */
    static float pushAndInterpolate (FirHistory& history, float x) noexcept;

    Mode mode;
    int maxChannels;
    int activeChannels = 0;
    int preparedBlockSize = 1;
    double sampleRate = 0.0;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    juce::AudioBuffer<float> displayCopy;
    std::vector<FirHistory> firHistories;
};

} // namespace sorvel::dsp
