#pragma once

#include "TruePeakMeter.h"

namespace sorvel::dsp
{

/** Brick-wall look-ahead peak limiter for a stream of blocks of any length.
    The output lags the input by the look-ahead L: the first L samples given
    produce no output, and flush writes the last L at the end of the stream.
    An optional TruePeakMeter side chain (owned by the caller) raises the
    detected level to the block's true peak, so inter-sample overs are held
    too. Used by one rendering thread; allocates only in prepare. */
class StreamingLimiter
{
public:
    /** Restarts the stream. lookaheadMs is rounded to whole samples (at least 1). */
    void prepare (double sampleRate, int numChannels, double lookaheadMs, double ceilingDb);

    /** Reads channels 0..numChannels-1 of input and writes the samples that
        leave the delay at outputStart onwards; returns how many. */
    int process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int outputStart);

    /** Writes the samples still in the delay; returns how many. */
    int flush (juce::AudioBuffer<float>& output, int outputStart);

    /** The side chain, not owned; null for none. */
    void setTruePeakMeter (TruePeakMeter* meter) noexcept { truePeakMeter = meter; }

    int getLookaheadSamples() const noexcept { return lookaheadSamples; }
    float getCeiling() const noexcept        { return ceiling; }
    double getGain() const noexcept          { return gain; }

private:
    float windowMaximum() const noexcept;
    void popWindow() noexcept;
    void moveGainTowards (double target) noexcept;
    /** Smooths the gain towards the window's need and writes delayed sample readIndex, clamped. */
    void emitDelayed (int readIndex, juce::AudioBuffer<float>& output, int outputIndex) noexcept;

    int numChannels = 0;
    int lookaheadSamples = 1;
    float ceiling = 1.0f;
    double attackCoefficient = 0.0, releaseCoefficient = 0.0;
    double gain = 1.0;
    juce::AudioBuffer<float> delayBuffer;
    std::vector<float> peakWindow; ///< ring of capacity L + 1
    int windowStart = 0, windowCount = 0;
    juce::int64 writeCount = 0;
    int primedSamples = 0;
    bool prepared = false;
    TruePeakMeter* truePeakMeter = nullptr;
    float truePeakLinear = 0.0f;
};

} // namespace sorvel::dsp
