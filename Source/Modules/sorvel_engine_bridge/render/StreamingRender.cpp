#include "StreamingRender.h"
#include "RenderPipelineBuilder.h"

#include <sorvel_core/utils/AtomicAudioFileWriter.h>
#include <sorvel_core/utils/RenderDiskReservation.h>
#include <sorvel_core/utils/RenderPreflightValidator.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <cmath>
#include <limits>
#include <random>

namespace sorvel
{

juce::int64 streamingReservationBytes (juce::int64 estimate, juce::int64 priorDestinationBytes) noexcept
{
    const auto a = juce::jmax ((juce::int64) 0, estimate), b = juce::jmax ((juce::int64) 0, priorDestinationBytes);
    return a > std::numeric_limits<juce::int64>::max() - b ? std::numeric_limits<juce::int64>::max() : a + b;
}

BlockRenderResult runNonNormalizedStreaming (StreamingRenderPlan& plan)
{
    BlockRenderResult failure;
    auto fail = [&failure] (const juce::String& text) { failure.errorMessage = text; return failure; };

    const auto& inputs = *plan.inputs;
    auto& block = *plan.block;
    const auto extension = inputs.outputFile.getFileExtension().trimCharactersAtStart (".").toLowerCase();

    // Disk rule: the verdict first, then this render's claim on the volume.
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
    request.preservePriorDestination = plan.priorDestinationBytes > 0;
    request.priorDestinationBytes = plan.priorDestinationBytes;
    const auto verdict = RenderPreflightValidator::validateDiskSpace (request);
    if (! verdict.ok)
        return fail (verdict.errorMessage);
    if (verdict.warning.isNotEmpty())
        logLine (LogLevelWarn, "RenderPipelineBuilder", verdict.warning);

    const auto estimate = RenderPreflightValidator::estimateOutputBytes (plan.totalOutputSamples, plan.outputChannels, plan.bitsPerSample, extension);
    auto reservation = RenderDiskReservation::acquire (inputs.outputFile, streamingReservationBytes (estimate, plan.priorDestinationBytes));
    if (! reservation.has_value())
        return fail ("Insufficient disk for streaming render (per-volume reservation failed)");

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
    AtomicAudioFileWriter writer (options);
    if (! writer.isOpen())
        return fail (writer.getError().isNotEmpty() ? writer.getError() : juce::String ("Failed to create audio file writer"));

    const auto& settings = inputs.renderSettings;
    const bool dither = settings.enableDithering && plan.bitsPerSample < 32;
    std::mt19937 random (settings.ditherSeed != 0 ? settings.ditherSeed : std::random_device{}());
    std::uniform_real_distribution<float> uniform (0.0f, 1.0f);
    const float lsb = std::ldexp (1.0f, -juce::jlimit (1, 31, plan.bitsPerSample - 1));
    juce::AudioBuffer<float> ditherBuffer (plan.outputChannels, juce::jmax (1, block.blockSize));

    block.sinkChannels = plan.outputChannels;
    block.nonFinitePolicy = 0;
    block.shouldCancel = inputs.shouldCancel;
    block.onProgress = inputs.onProgress;
    block.sink = [&] (const juce::AudioBuffer<float>& buffer, int n, juce::int64)
    {
        auto* encoder = writer.getWriter();
        if (encoder == nullptr)
            return false;
        if (! dither)
            return encoder->writeFromAudioSampleBuffer (buffer, 0, n);

        for (int ch = 0; ch < plan.outputChannels; ++ch)
            ditherBuffer.copyFrom (ch, 0, buffer, ch, 0, n);
        // Sample by sample, then channel by channel, so a fixed seed gives one answer.
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < plan.outputChannels; ++ch)
            {
                const float r1 = uniform (random), r2 = uniform (random);
                ditherBuffer.getWritePointer (ch)[i] += (r1 + r2 - 1.0f) * lsb;
            }
        return encoder->writeFromAudioSampleBuffer (ditherBuffer, 0, n);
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
