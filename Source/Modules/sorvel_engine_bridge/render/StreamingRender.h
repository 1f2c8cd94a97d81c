#pragma once

#include "BlockRenderContext.h"
#include "RenderPipelineInputs.h"

#include <functional>

namespace sorvel
{

/** What the one-pass render needs beyond the block loop's context. */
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

} // namespace sorvel
