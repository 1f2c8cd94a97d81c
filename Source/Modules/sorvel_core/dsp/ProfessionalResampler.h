#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace sorvel::dsp
{

/**
    Converts float audio from one sample rate to another, channel by channel,
    keeping each channel's interpolation history between calls so a stream can
    be converted block by block. Draft uses the framework's 5-point Lagrange
    interpolator, Good and Best its 200-point windowed sinc.

    prepare and reset take the object's lock; the processing calls do not and
    must not overlap them. processChannel and processChannelExact allocate
    nothing. Each user owns its own resampler.
*/
class ProfessionalResampler
{
public:
    enum class Quality : int { Draft = 0, Good = 1, Best = 2 };

    static juce::String getQualityName (Quality quality);

    ProfessionalResampler (int numChannels, Quality quality);
    ~ProfessionalResampler();

    /** Sets the rates and the largest block and starts every channel afresh. */
    void prepare (double sourceRate, double targetRate, int blockSize);

    /** Converts every channel of input into output (resized to the produced
        length); returns the samples per channel, 0 when not prepared or empty. */
    int process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output);

    /** Converts one block of one channel; produces at most outputCapacity
        samples (the expected count plus a few for the interpolator's reach)
        and feeds zeros once the input runs out. 0 when not prepared, for a bad
        channel or an empty block. */
    int processChannel (int channel, const float* input, int inputCount, float* output, int outputCapacity);

    /** Produces exactly numOutput samples of one channel from the input and
        returns how many input samples that used; the caller keeps the unused
        rest for the next call, so the stream has no gaps. When fewer than
        needed are available the interpolator reads zeros past them. Returns
        -1 when not prepared or for a bad channel. */
    int processChannelExact (int channel, const float* input, int inputAvailable, float* output, int numOutput);

    /** Output samples of delay: Draft 44 / ratio, Best 200 / ratio, Good 100 / ratio (truncated). */
    int getLatencySamples() const;

    /** The interpolator's own delay in output samples (what a stream must drop
        to line up with its input); 0 when the rates are equal. */
    int getInterpolatorDelaySamples() const;

    /** Output space for inputCount samples: ceil(inputCount / ratio) + 8; 0 for a ratio of 0 or less. */
    int getOutputSize (int inputCount) const;

    /** Clears every channel's history (sub-sample position back to the start). */
    void reset();

    double getRatio() const noexcept       { return ratio; }
    bool isPrepared() const noexcept       { return prepared; }
    bool isPassThrough() const noexcept    { return std::abs (ratio - 1.0) < 0.001; }

private:
    struct ChannelState
    {
        std::unique_ptr<juce::WindowedSincInterpolator> sinc;
        std::unique_ptr<juce::LagrangeInterpolator> lagrange;
    };

    double sourceRate = 44100.0;
    double targetRate = 44100.0;
    double ratio = 1.0;
    const int quality;
    const int numChannels;
    int blockSize = 512;
    bool prepared = false;
    juce::CriticalSection lock;
    std::vector<ChannelState> channels;

    JUCE_DECLARE_NON_COPYABLE (ProfessionalResampler)
};

} // namespace sorvel::dsp
