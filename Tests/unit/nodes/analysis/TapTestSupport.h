#pragma once

#include <sorvel_core/Models/SorvelNodes/analysis/SorvelTapProcessingCore.h>

#include <audio_engine/audio_engine.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <functional>

namespace sorvel::tests::taps
{

/** Fills a buffer: channel c, frame i (absolute position) -> sample. */
using SignalFunction = std::function<float (int channel, int64_t frame)>;

inline SignalFunction sine (double frequency, double sampleRate, float amplitude)
{
    return [=] (int, int64_t i) { return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / sampleRate); };
}

inline SignalFunction constant (float value)
{
    return [=] (int, int64_t) { return value; };
}

/** Feeds totalFrames frames of signal to a prepared core in blocks of blockSize; returns the buffer as last fed. */
inline juce::AudioBuffer<float> feed (SorvelNodes::SorvelTapProcessingCore& core, int channels, int blockSize,
                                      int64_t totalFrames, const SignalFunction& signal, int64_t startFrame = 0)
{
    juce::AudioBuffer<float> block (channels, blockSize);
    for (int64_t done = 0; done < totalFrames; done += blockSize)
    {
        const auto n = (int) std::min<int64_t> (blockSize, totalFrames - done);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, signal (c, startFrame + done + i));
        audioengine::buffer::ChannelArrayView<float> view { { block.getArrayOfWritePointers(), 0 },
                                                            { (uint32_t) channels, (uint32_t) n } };
        core.processBuffer (view);
    }
    return block;
}

/** The newest queued snapshot (the queue is drained); position -1 when none was queued. */
inline SorvelNodes::SorvelTapProcessingCore::TapSnapshot latest (SorvelNodes::SorvelTapProcessingCore& core)
{
    SorvelNodes::SorvelTapProcessingCore::TapSnapshot s;
    if (! core.readLatestSnapshot (s))
        s.position = -1;
    return s;
}

inline float toDecibels (float linear) { return 20.0f * std::log10 (std::max (linear, 1.0e-9f)); }

} // namespace sorvel::tests::taps
