#include "StreamingRender.h"
#include "RenderPipelineBuilder.h"

#include <sorvel_core/utils/RenderPreflightValidator.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <cmath>
#include <limits>

namespace sorvel
{

juce::int64 streamingReservationBytes (juce::int64 estimate, juce::int64 priorDestinationBytes) noexcept
{
    const auto a = juce::jmax ((juce::int64) 0, estimate), b = juce::jmax ((juce::int64) 0, priorDestinationBytes);
    return a > std::numeric_limits<juce::int64>::max() - b ? std::numeric_limits<juce::int64>::max() : a + b;
}

juce::String reserveRenderDisk (const StreamingRenderPlan& plan, juce::int64 scratchBytes,
                                std::optional<RenderDiskReservation>& reservation)
{
    const auto& inputs = *plan.inputs;
    const auto& block = *plan.block;
    const auto extension = inputs.outputFile.getFileExtension().trimCharactersAtStart (".").toLowerCase();

    // The verdict first, then this render's claim on the volume.
    RenderPreflightRequest request;
    request.inputLengthSamples = block.sourceLength;
    request.sampleRate = block.sourceSampleRate;
    request.inputChannels = block.sourceChannels;
    request.outputLengthSamples = plan.totalOutputSamples;
    request.renderChannels = block.graphChannels;
    request.outputChannels = plan.outputChannels;
    request.bitsPerSample = plan.bitsPerSample;
    request.formatExtension = extension;
    request.outputFile = inputs.outputFile;
    request.tempSizeBytes = scratchBytes;
    request.preservePriorDestination = plan.priorDestinationBytes > 0;
    request.priorDestinationBytes = plan.priorDestinationBytes;
    const auto verdict = RenderPreflightValidator::validateDiskSpace (request);
    if (! verdict.ok)
        return verdict.errorMessage;
    if (verdict.warning.isNotEmpty())
        logLine (LogLevelWarn, "RenderPipelineBuilder", verdict.warning);

    const auto estimate = RenderPreflightValidator::estimateOutputBytes (plan.totalOutputSamples, plan.outputChannels, plan.bitsPerSample, extension);
    const auto bytes = streamingReservationBytes (streamingReservationBytes (scratchBytes, estimate), plan.priorDestinationBytes);
    reservation = RenderDiskReservation::acquire (inputs.outputFile, bytes);
    if (! reservation.has_value())
        return scratchBytes > 0 ? "Insufficient disk for two-pass render (per-volume reservation failed)"
                                : "Insufficient disk for streaming render (per-volume reservation failed)";
    return {};
}

AtomicAudioFileWriter::Options renderWriterOptions (const StreamingRenderPlan& plan)
{
    const auto& inputs = *plan.inputs;
    AtomicAudioFileWriter::Options options;
    options.destination = inputs.outputFile;
    options.expectedOutputDirectory = inputs.outputDirectory.getFullPathName();
    options.format = inputs.outputFormat;
    options.sampleRate = plan.outputSampleRate;
    options.numChannels = plan.outputChannels;
    options.bitsPerSample = plan.bitsPerSample;
    options.metadata = inputs.metadata;
    options.qualityOptionIndex = inputs.qualityOptionIndex;
    options.maxRenderDurationMs = plan.maxRenderDurationMs;
    return options;
}

RenderTpdfDither::RenderTpdfDither (bool isActive, unsigned seed, int bitsPerSample, int channels, int maxBlockSize)
    : active (isActive && bitsPerSample < 32),
      numChannels (channels),
      lsb (std::ldexp (1.0f, -juce::jlimit (1, 31, bitsPerSample - 1))),
      random (seed != 0 ? seed : std::random_device{}()),
      copy (juce::jmax (1, channels), juce::jmax (1, maxBlockSize))
{
}

const juce::AudioBuffer<float>& RenderTpdfDither::apply (const juce::AudioBuffer<float>& buffer, int n)
{
    if (! active)
        return buffer;
    jassert (n <= copy.getNumSamples());
    for (int ch = 0; ch < numChannels; ++ch)
        copy.copyFrom (ch, 0, buffer, ch, 0, n);
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float r1 = uniform (random), r2 = uniform (random);
            copy.getWritePointer (ch)[i] += (r1 + r2 - 1.0f) * lsb;
        }
    return copy;
}

BlockRenderResult runNonNormalizedStreaming (StreamingRenderPlan& plan)
{
    BlockRenderResult failure;
    auto fail = [&failure] (const juce::String& text) { failure.errorMessage = text; return failure; };

    const auto& inputs = *plan.inputs;
    auto& block = *plan.block;

    std::optional<RenderDiskReservation> reservation;
    if (const auto refused = reserveRenderDisk (plan, 0, reservation); refused.isNotEmpty())
        return fail (refused);

    AtomicAudioFileWriter writer (renderWriterOptions (plan));
    if (! writer.isOpen())
        return fail (writer.getError().isNotEmpty() ? writer.getError() : juce::String ("Failed to create audio file writer"));

    const auto& settings = inputs.renderSettings;
    RenderTpdfDither dither (settings.enableDithering, settings.ditherSeed, plan.bitsPerSample, plan.outputChannels, block.blockSize);

    block.sinkChannels = plan.outputChannels;
    block.nonFinitePolicy = 0;
    block.shouldCancel = inputs.shouldCancel;
    block.onProgress = inputs.onProgress;
    block.sink = [&] (const juce::AudioBuffer<float>& buffer, int n, juce::int64)
    {
        auto* encoder = writer.getWriter();
        return encoder != nullptr && encoder->writeFromAudioSampleBuffer (dither.apply (buffer, n), 0, n);
    };

    if (plan.reportPhase)
        plan.reportPhase (RenderPhase::RenderLoopStart);
    juce::AudioBuffer<float> noCapture;
    auto loop = RenderPipelineBuilder::renderBlocks (block, noCapture);
    if (plan.reportPhase)
        plan.reportPhase (RenderPhase::RenderLoopComplete);

    if (loop.errorMessage.isNotEmpty() || loop.cancelled)
        return loop;    // the writer's destructor removes its staging files

    if (const auto committed = writer.commit(); committed.failed())
        return fail (committed.getErrorMessage());
    if (plan.reportPhase)
        plan.reportPhase (RenderPhase::PostRenderComplete);
    return loop;
}

} // namespace sorvel
