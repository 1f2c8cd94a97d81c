#pragma once

#include "BlockRenderContext.h"
#include "RenderPipelineInputs.h"

#include <atomic>
#include <optional>

namespace sorvel
{

/**
    Renders one source file through one output of a prepared render graph
    into one output file: opens and checks the source, prepares the graph at
    the output rate, builds the insert-mode playback graph into a
    SafeNodePlayer, then streams the blocks (resampled when the rates differ,
    latency trimmed, tail rendered) through the atomic writer, which replaces
    the destination only on its final commit. A failed or cancelled render
    leaves the destination as it was and no staging file.

    Renders never throw for an expected failure: every failure is a result
    with a text. Call on a worker thread (never the audio thread); the call
    marks its thread as an offline render worker while it runs.

    A normalised output (peak, RMS, LUFS) takes the two-pass render mode
    (runNormalizedTwoPass); a graph whose nodes need the source's loudness
    first gets it from the in-process cache, the on-disk cache or a streaming
    analysis of the source (analyzeLoudnessStreaming).
*/
class RenderPipelineBuilder
{
public:
    /** Renders; blocking. */
    static RenderPipelineResult run (const RenderPipelineInputs& inputs);

    /** The pre-checks of the inputs; empty when they pass. */
    static std::optional<RenderPipelineResult> validateInputs (const RenderPipelineInputs& inputs,
                                                               const std::function<RenderPipelineResult (const juce::String&)>& fail);

    /** The loop both render modes drive. A non-empty capture buffer also
        receives every kept block at its output position (clipped to its
        length; a render longer than the buffer is an error). */
    static BlockRenderResult renderBlocks (const BlockRenderContext& context, juce::AudioBuffer<float>& capture);

    /** Output samples per channel before latency compensation: the source
        plus the tail, scaled by the rate conversion when that is not unity. */
    static juce::int64 computeTotalOutputSamples (const BlockRenderContext& context);

    /** Runs that obtained a graph builder (tests read and reset it). */
    static std::atomic<int>& builderAcquisitionCount();

    /** The gain from targetDb and a measured level: the difference (0 when
        not finite) clamped to ±60 dB, as a factor clamped to 0.001..1000. */
    static float computeNormalizationGain (float targetDb, float measuredDb) noexcept;

    /** True for the channel counts with a BS.1770 weighting table (1, 2, 5.1, 7.1). */
    static bool hasCanonicalLoudnessChannelTable (int channels) noexcept;
};

} // namespace sorvel
