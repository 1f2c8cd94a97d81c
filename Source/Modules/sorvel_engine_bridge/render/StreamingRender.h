#pragma once

#include "BlockRenderContext.h"
#include "RenderPipelineInputs.h"

#include <sorvel_core/utils/AtomicAudioFileWriter.h>
#include <sorvel_core/utils/RenderDiskReservation.h>

#include <functional>
#include <optional>
#include <random>

namespace sorvel
{

/** What a render mode (one-pass or two-pass) needs beyond the block loop's context. */
struct StreamingRenderPlan
{
    const RenderPipelineInputs* inputs = nullptr;
    BlockRenderContext* block = nullptr;        ///< completed here with the sink, cancellation and progress
    double outputSampleRate = 0.0;
    int outputChannels = 0;
    int bitsPerSample = 24;
    juce::int64 totalOutputSamples = 0;
    juce::int64 maxRenderDurationMs = 24LL * 60 * 60 * 1000;
    juce::int64 priorDestinationBytes = 0;      ///< size of the file the output replaces (0: none)
    std::function<void (RenderPhase)> reportPhase;
};

/**
    The one-pass render of an output without normalisation: checks and
    reserves disk space on the output volume, opens the atomic writer, drives
    the block loop with every block going straight into the writer (TPDF
    dither below 32 bits when the settings ask for it) and commits at the end.
    Anything short of a committed file leaves the destination as it was and
    removes the writer's staging files. The result carries the loop's counts,
    its cancellation or the failure text.
*/
BlockRenderResult runNonNormalizedStreaming (StreamingRenderPlan& plan);

/** The bytes to reserve: the file estimate plus the replaced file, saturating. */
juce::int64 streamingReservationBytes (juce::int64 estimate, juce::int64 priorDestinationBytes) noexcept;

/** The disk rule of both render modes: the preflight verdict for the plan
    (with a pass-1 scratch file of scratchBytes), then this render's claim of
    scratch + final estimate + replaced file on the output volume. Returns the
    failure text, empty when the reservation is held. */
juce::String reserveRenderDisk (const StreamingRenderPlan& plan, juce::int64 scratchBytes,
                                std::optional<RenderDiskReservation>& reservation);

/** The atomic writer's options for the plan's destination and format. */
AtomicAudioFileWriter::Options renderWriterOptions (const StreamingRenderPlan& plan);

/** TPDF dither of one LSB at the output depth, sample by sample and then
    channel by channel, so a fixed seed gives one answer. Allocates only in
    the constructor. */
class RenderTpdfDither
{
public:
    /** seed 0 picks a random one; an inactive dither passes blocks unchanged. */
    RenderTpdfDither (bool active, unsigned seed, int bitsPerSample, int numChannels, int maxBlockSize);

    /** The first n samples of buffer, dithered in a copy when active. */
    const juce::AudioBuffer<float>& apply (const juce::AudioBuffer<float>& buffer, int n);

private:
    bool active;
    int numChannels;
    float lsb;
    std::mt19937 random;
    std::uniform_real_distribution<float> uniform { 0.0f, 1.0f };
    juce::AudioBuffer<float> copy;
};

} // namespace sorvel
