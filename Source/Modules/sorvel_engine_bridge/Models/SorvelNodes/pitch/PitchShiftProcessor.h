#pragma once

#include <audio_engine/audio_engine.h>
#include <audio_engine/engine/TimeStretcher.h>

#include <memory>

namespace SorvelNodes
{

/**
    The real-time wrapper around the engine's time-stretcher that the pitch
    shift node owns: input and output FIFOs decouple the host's blocks from
    the stretcher's, and the output FIFO starts with the stretcher's latency
    in silence, so the output runs exactly getLatency() samples behind the
    input. Blocks longer than the prepared size are shifted in chunks of it.

    initialise allocates (message or render-building thread); process runs
    on one audio or render thread and allocates nothing.
*/
class PitchShiftProcessor
{
public:
    static constexpr int maxChannels = 15;
    static constexpr int maxIterationsPerChunk = 256;

    PitchShiftProcessor();
    ~PitchShiftProcessor();

    /** Sets up the stretcher in the first available mode of the preferred
        list, for channels (2 for mono: a mono input is shifted through two
        equal channels and keeps its level). False when no mode initialises. */
    bool initialise (double sampleRate, int blockSize, int channels);

    bool isReady() const noexcept { return ready; }
    int getLatency() const noexcept { return latency; }
    int getNumChannels() const noexcept { return numChannels; }
    audioengine::TimeStretcher::Mode getMode() const noexcept { return mode; }

    /** Shifts numChannels channels of numSamples samples in place by
        semitones (limited to ±24). Returns 0 when the channels were written,
        1 when the processor refused and left them untouched (not ready, no
        samples, a pitch that is not finite). Channels beyond the processor's
        are not touched. */
    int process (float* const* channels, int numChannels, int numSamples, float semitones) noexcept;

private:
    int processChunk (float* const* channels, int numChannels, int numSamples, float semitones) noexcept;
    void restartAfterBadInput() noexcept;
    void runStretcher (int wanted) noexcept;

    std::unique_ptr<audioengine::TimeStretcher> stretcher;
    audioengine::buffer::MultiChannelFifo inputFifo, outputFifo;
    juce::AudioBuffer<float> work, stretchIn, stretchOut;
    audioengine::TimeStretcher::Mode mode = audioengine::TimeStretcher::disabled;
    int latency = 0, blockSize = 0, numChannels = 0;
    float lastSemitones = 0.0f;
    bool shiftApplied = false, ready = false;

    JUCE_DECLARE_NON_COPYABLE (PitchShiftProcessor)
};

} // namespace SorvelNodes
