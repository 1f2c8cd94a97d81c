#pragma once

#include "audio_engine/engine/AudioFileCache.h"
#include "audio_engine/engine/Clip.h"

#include <variant>
#include <vector>

namespace audioengine
{

/**
    Plays one wave clip at an output rate: reads its source through a
    buffered reader (non-blocking in live playback: data not read ahead in
    time is silence) and converts rate and speed with the clip's resampling
    quality. lagrange uses JUCE's Lagrange interpolator; the sinc qualities use
    JUCE's windowed-sinc interpolator. A 1:1 ratio copies samples unchanged.

    Made off the audio thread (it opens the file); render() allocates nothing.
*/
class ClipPlayer
{
public:
    ClipPlayer (WaveAudioClip&, double outputSampleRate, int maxBlockSize, bool blockingReads);

    /** False when the source could not be opened. */
    bool isValid() const noexcept { return reader != nullptr; }

    int getNumChannels() const noexcept { return reader != nullptr ? reader->getNumChannels() : 0; }

    /** Source samples read per output sample. */
    double getResamplingRatio() const noexcept { return ratio; }

    /** Forgets the stream position: the next render seeks. */
    void reset() noexcept { needsSeek = true; }

    /**
        Adds the clip's audio for timeline samples [timelineSample, +numSamples)
        into dest (channel c of the clip into channel c; a mono clip into 0 and 1).
        A call that does not continue the previous one seeks.
    */
    void render (int64_t timelineSample, int numSamples, float* const* dest, int numDestChannels) noexcept;

private:
    using Interpolator = std::variant<juce::LagrangeInterpolator, juce::WindowedSincInterpolator>;

    int resample (int numOutput) noexcept;

    std::unique_ptr<AudioFileCache::Reader> reader;
    const double outputRate;
    const int maxBlockSize;
    double clipStart = 0.0, clipEnd = 0.0;   // output samples on the timeline
    double sourceOffset = 0.0;               // source samples at the clip start
    double ratio = 1.0;
    float interpolatorLatency = 0.0f;
    std::vector<Interpolator> interpolators;
    juce::AudioBuffer<float> sourceBuffer, outputBuffer;
    int64_t readPosition = 0;
    int64_t expectedTimelineSample = -1;
    bool needsSeek = true;
};

} // namespace audioengine
