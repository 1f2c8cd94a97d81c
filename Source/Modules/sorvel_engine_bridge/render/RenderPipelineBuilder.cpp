#include "RenderPipelineBuilder.h"
#include "RenderTelemetryEmitter.h"
#include "NormalizedTwoPassRender.h"
#include "StreamingLoudnessAnalysis.h"
#include "StreamingRender.h"

#include <sorvel_core/Models/NodeGraph/AudioEngineGraphBuildResult.h>
#include <sorvel_core/Models/NodeGraph/interfaces/ActiveOutputSettings.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IRenderPipelineGraph.h>
#include <sorvel_core/Models/Playback/SafeNodePlayer.h>
#include <sorvel_core/render/OutputChannelCount.h>
#include <sorvel_core/utils/AudioThreadDetection.h>
#include <sorvel_core/utils/FileIdentity.h>
#include <sorvel_core/utils/LoudnessAnalysisCache.h>
#include <sorvel_core/utils/LoudnessCache.h>
#include <sorvel_core/utils/PathResolution.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <chrono>
#include <cmath>

namespace sorvel
{

namespace
{
    constexpr int pipelineBlockSize = 512;
    constexpr int pipelinePlayerSwapTimeoutMs = 10000;
    constexpr int pipelinePlayerPrepareTimeoutMs = 5000;

    /** Reports phases to the probe and the telemetry, and Exit on every way out. */
    struct PipelinePhaseReporter
    {
        PipelinePhaseReporter (RenderTelemetryEmitter& t, const RenderPipelineInputs& in, const juce::Uuid& id)
            : telemetry (t), inputs (in), renderId (id) {}
        ~PipelinePhaseReporter() { report (RenderPhase::Exit); }

        void report (RenderPhase phase)
        {
            const auto now = std::chrono::steady_clock::now();
            telemetry.markPhase (current, std::chrono::duration<double, std::milli> (now - since).count());
            current = phase;
            since = now;
            if (inputs.lifecycleProbe != nullptr)
                inputs.lifecycleProbe->recordEvent (phase, renderId);
        }

        RenderTelemetryEmitter& telemetry;
        const RenderPipelineInputs& inputs;
        juce::Uuid renderId;
        RenderPhase current = RenderPhase::Entry;
        std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    };

    double pipelineRateForOption (SorvelNodes::RenderSettings::SampleRateOption option)
    {
        using O = SorvelNodes::RenderSettings::SampleRateOption;
        switch (option)
        {
            case O::Rate_22050:  return 22050.0;
            case O::Rate_44100:  return 44100.0;
            case O::Rate_48000:  return 48000.0;
            case O::Rate_88200:  return 88200.0;
            case O::Rate_96000:  return 96000.0;
            case O::Rate_192000: return 192000.0;
            default:             return 0.0;
        }
    }

    /** Linear level to the dB the in-process cache keeps (floored far below any signal). */
    double pipelineCacheDb (float linear)
    {
        return linear > 0.0f ? juce::jmax (-1000000.0, 20.0 * std::log10 ((double) linear)) : -1000000.0;
    }

    float pipelineCacheLinear (double db)
    {
        return db <= -1000000.0 ? 0.0f : (float) std::pow (10.0, db / 20.0);
    }

    struct PipelineSourceLoudness : LoudnessAnalysisResult
    {
        juce::String sourceLabel;
    };

    /** The source's loudness: the in-process cache, then the on-disk cache,
        then a streaming analysis of the open reader (stored for next time). */
    PipelineSourceLoudness measureSourceLoudnessForRender (juce::AudioFormatReader& reader, const RenderPipelineInputs& inputs)
    {
        PipelineSourceLoudness result;
        const auto key = FileIdentity::of (inputs.sourceFile).toHash();
        auto& cache = LoudnessAnalysisCache::getInstance();
        if (const auto hit = cache.find (key); hit.has_value() && hit->valid)
        {
            result.peak = pipelineCacheLinear (hit->peakDb);
            result.rms = pipelineCacheLinear (hit->rmsDb);
            result.integratedLufs = (float) hit->lufs;
            result.sourceLabel = "cache-hit";
            SORVEL_TRACE ("SORVEL_RENDER_TRACE", "RenderPipelineBuilder", "Loudness cache hit (in-process)");
            return result;
        }

        float peak = 0.0f, rms = 0.0f, lufs = -70.0f;
        if (LoudnessCache::lookup (inputs.sourceFile, peak, rms, lufs))
        {
            result.peak = peak;
            result.rms = rms;
            result.integratedLufs = lufs;
            result.sourceLabel = "disk-cache";
        }
        else
        {
            static_cast<LoudnessAnalysisResult&> (result)
                = analyzeLoudnessStreaming (reader, (int) reader.numChannels, reader.sampleRate, reader.lengthInSamples,
                                            "RenderPipelineBuilder", inputs.shouldCancel);
            if (result.cancelled)
                return result;
            result.sourceLabel = "live-analysis";
        }
        cache.insert (key, { (double) result.integratedLufs, pipelineCacheDb (result.peak), pipelineCacheDb (result.rms), true });
        return result;
    }
}

std::atomic<int>& RenderPipelineBuilder::builderAcquisitionCount()
{
    static std::atomic<int> count { 0 };
    return count;
}

std::optional<RenderPipelineResult> RenderPipelineBuilder::validateInputs (const RenderPipelineInputs& inputs,
                                                                          const std::function<RenderPipelineResult (const juce::String&)>& fail)
{
    if (inputs.processingGraph == nullptr)
        return fail ("RenderPipelineBuilder: processingGraph is null");
    if (! inputs.sourceFile.existsAsFile())
        return fail ("RenderPipelineBuilder: source file does not exist: " + inputs.sourceFile.getFullPathName());
    if (inputs.outputFormat == nullptr)
        return fail ("RenderPipelineBuilder: outputFormat is null");

    if (inputs.outputSampleRate > 0.0)
    {
        const auto rates = inputs.outputFormat->getPossibleSampleRates();
        bool supported = rates.isEmpty();
        for (auto r : rates)
            supported = supported || std::abs ((double) r - inputs.outputSampleRate) <= 0.01;
        if (! supported)
        {
            juce::StringArray list;
            for (auto r : rates)
                list.add (juce::String (r));
            return fail ("Output format '" + inputs.outputFormat->getFormatName() + "' does not support sample rate "
                         + juce::String (juce::roundToInt (inputs.outputSampleRate)) + " Hz. Supported rates: "
                         + (list.isEmpty() ? juce::String ("(any)") : list.joinIntoString (", ")) + " Hz.");
        }
    }

    using F = SorvelNodes::RenderSettings::FileFormat;
    const auto& s = inputs.renderSettings;
    if (s.bitDepth == SorvelNodes::RenderSettings::BitDepthOption::Depth_32Float && (s.fileFormat == F::AIFF || s.fileFormat == F::FLAC))
        return fail (juce::String (s.fileFormat == F::AIFF ? "AIFF" : "FLAC")
                     + " does not support 32-bit float. Use 16-bit or 24-bit, or switch to WAV for 32-bit float.");
    return std::nullopt;
}

RenderPipelineResult RenderPipelineBuilder::run (const RenderPipelineInputs& inputs)
{
    const OfflineRenderWorkerScope workerScope;
    const juce::Uuid renderId;
    RenderTelemetryEmitter telemetry (renderId, inputs.sourceFile);
    PipelinePhaseReporter phases (telemetry, inputs, renderId);

    auto makeFailure = [&telemetry] (const juce::String& text)
    {
        logLine (LogLevelError, "RenderPipelineBuilder", text);
        telemetry.markComplete (false, text);
        RenderPipelineResult r;
        r.errorMessage = text;
        return r;
    };
    auto makeCancelled = [&telemetry]
    {
        telemetry.markComplete (false, "Cancelled");
        RenderPipelineResult r;
        r.cancelled = true;
        r.errorMessage = "Cancelled";
        return r;
    };

    if (auto refused = validateInputs (inputs, makeFailure))
        return *refused;

    auto& graph = *inputs.processingGraph;
    const auto& settings = inputs.renderSettings;

    std::shared_ptr<juce::AudioFormatReader> reader (createReaderForFile (inputs.sourceFile));
    if (reader == nullptr)
        return makeFailure ("Failed to open input file: " + inputs.sourceFile.getFullPathName());
    if (reader->lengthInSamples <= 0)
        return makeFailure ("Input file is empty (0 samples)");
    if (! (reader->sampleRate > 0.0))
        return makeFailure ("Input file has invalid sample rate (" + juce::String (reader->sampleRate) + " Hz)");
    if (reader->numChannels <= 0)
        return makeFailure ("Input file has 0 audio channels");

    const double sourceRate = reader->sampleRate;
    const juce::int64 sourceLength = reader->lengthInSamples;
    const int sourceChannels = (int) reader->numChannels;
    const int sourceBits = reader->usesFloatingPointData ? 32 : (reader->bitsPerSample > 0 ? (int) reader->bitsPerSample : 24);
    telemetry.setSourceProperties (sourceRate, sourceLength, sourceChannels);

    graph.setActiveOutputSourceBitDepth (sourceBits);
    graph.setActiveOutputSourceChannels (sourceChannels);

    auto* builder = graph.getUnifiedGraphBuilder();
    if (builder == nullptr)
        return makeFailure ("Failed to obtain unified graph builder (expected from SorvelNodeGraph constructor)");
    builderAcquisitionCount().fetch_add (1);

    graph.flushPendingParameterChangesForRender();
    phases.report (RenderPhase::ParametersFlushed);
    phases.report (RenderPhase::CapabilityPrepass);

    // The source's loudness, for the nodes that need it.
    bool sourceLoudnessMeasured = false;
    float sourcePeak = 0.0f, sourceRms = 0.0f, sourceLufs = -70.0f;
    if (graph.anyNodeNeedsSourceLoudness())
    {
        phases.report (RenderPhase::LoudnessPrepass);
        const auto measured = measureSourceLoudnessForRender (*reader, inputs);
        if (measured.cancelled)
            return makeCancelled();
        sourcePeak = measured.peak;
        sourceRms = measured.rms;
        sourceLufs = measured.integratedLufs;
        sourceLoudnessMeasured = true;
        graph.distributeSourceLoudness (sourcePeak, sourceRms, sourceLufs);
        telemetry.setLoudness (sourcePeak, sourceRms, sourceLufs, measured.sourceLabel);
    }
    else
    {
        SORVEL_TRACE ("SORVEL_RENDER_TRACE", "RenderFinalization", "Loudness skipped: no consumer needed");
        if (inputs.lifecycleProbe != nullptr)
            inputs.lifecycleProbe->recordState (0, renderId);
        telemetry.setLoudness (0.0f, 0.0f, -70.0f, "skipped");
    }
    if (! graph.allSourceLoudnessProvided())
        return makeFailure ("Render finalization failed: loudness feed did not populate every enabled consumer with finite data");

    if (inputs.shouldCancel && inputs.shouldCancel())
        return makeCancelled();

    // Output rate, depth and the preparation block.
    double outputRate = inputs.outputSampleRate;
    if (! (outputRate > 0.0))
        outputRate = settings.preserveOriginalFormat ? sourceRate : pipelineRateForOption (settings.sampleRate);
    if (! (outputRate > 0.0))
        outputRate = sourceRate;
    const int bits = settings.fileFormat == SorvelNodes::RenderSettings::FileFormat::MP3 ? 16 : inputs.bitsPerSample;
    const double ratio = 1.0;
    const double x = ratio * sourceRate / outputRate;
    const int prepareBlock = juce::jmin (8192, x < 1.0 ? (int) std::ceil (pipelineBlockSize / x) + 2 : pipelineBlockSize);

    juce::String prepareError;
    if (! graph.prepareOfflineRenderClone (outputRate, prepareBlock, &prepareError))
        return makeFailure (prepareError.startsWith ("External plugin") ? prepareError : "Graph preparation failed: " + prepareError);
    graph.synchronizeUnifiedNodesToCores ("RenderPipelineBuilder (after prepareToPlay)");
    phases.report (RenderPhase::GraphPrepared);

    // Build the insert-mode playback graph: the loop feeds every block itself.
    const bool insertWas = builder->isInsertMode();
    builder->setInsertMode (true);
    struct InsertModeRestore
    {
        IUnifiedGraphBuilder* b; bool was;
        ~InsertModeRestore() { b->setInsertModeBuffer (nullptr, 0, 0.0); b->setInsertMode (was); }
    } insertRestore { builder, insertWas };

    auto buildSource = graph.createUnifiedBuildSource (inputs.outputNodeId != 0 ? std::optional<uint32_t> (inputs.outputNodeId) : std::nullopt);
    if (buildSource == nullptr)
        return makeFailure ("Failed to create unified graph build source");
    const auto head = "Failed to build unified graph (output node: " + juce::String (inputs.outputNodeId) + ")";
    auto buildResult = builder->build (*buildSource);
    if (buildResult == nullptr)
        return makeFailure (head + ": no build result");
    if (buildResult->getErrorCode() != 0)
        return makeFailure (head + ": " + juce::String (buildResult->getMessage()));
    auto* engineResult = dynamic_cast<AudioEngineGraphBuildResult*> (buildResult.get());
    if (engineResult == nullptr)
        return makeFailure ("Unified graph builder returned a non-audio-engine build result");
    auto root = engineResult->takeRootNode();
    if (root == nullptr)
        return makeFailure (head);
    const int graphChannels = juce::jmax (1, root->getNodeProperties().numberOfChannels);
    graph.synchronizeUnifiedNodesToCores ("RenderPipelineBuilder (after buildUnifiedGraph)");
    graph.flushPendingParameterChangesForRender();
    phases.report (RenderPhase::GraphBuilt);

    auto player = std::make_shared<SafeNodePlayer>();
    if (! player->setNodeThreadSafe (std::move (root), outputRate, pipelineBlockSize, pipelinePlayerSwapTimeoutMs))
        return makeFailure ("Failed to configure SafeNodePlayer for rendering");
    if (! player->prepareToPlayThreadSafe (outputRate, pipelineBlockSize, pipelinePlayerPrepareTimeoutMs))
        return makeFailure ("Failed to prepare SafeNodePlayer for rendering");
    struct PlayerRelease
    {
        std::shared_ptr<SafeNodePlayer>& p;
        ~PlayerRelease() { p->setNode (nullptr, p->getPreparedSampleRate(), pipelineBlockSize); }
    } playerRelease { player };
    phases.report (RenderPhase::SafeNodePlayerPrepared);

    // Offline finalisation of the nodes.
    phases.report (RenderPhase::OfflineFinalize);
    const auto parameters = graph.snapshotAllParameters();
    SorvelNodes::OfflineRenderPreparationContext finalizeContext;
    finalizeContext.sourceFile = inputs.sourceFile;
    finalizeContext.sampleRate = sourceRate;
    finalizeContext.lengthInSamples = sourceLength;
    finalizeContext.numChannels = sourceChannels;
    finalizeContext.playbackSpeed = ratio;
    finalizeContext.sourceDurationSeconds = (double) sourceLength / sourceRate;
    finalizeContext.outputDurationSeconds = finalizeContext.sourceDurationSeconds / ratio;
    finalizeContext.outputLengthInSamples = (juce::int64) std::ceil (finalizeContext.outputDurationSeconds * sourceRate);
    finalizeContext.sourceLoudnessValid = sourceLoudnessMeasured;
    finalizeContext.sourcePeak = sourcePeak;
    finalizeContext.sourceRms = sourceRms;
    finalizeContext.sourceLufs = sourceLufs;
    finalizeContext.renderId = renderId;
    finalizeContext.shouldCancel = inputs.shouldCancel;
    const auto finalized = graph.prepareNodesForOfflineRender (finalizeContext);
    phases.report (RenderPhase::OfflineFinalizeComplete);
    telemetry.recordFinalization (finalized);
    if (finalized.cancelled)
        return makeCancelled();
    if (! finalized.success)
        return makeFailure ("Render finalization failed: " + finalized.errorMessage);
    if (finalized.mutatedRenderState)
    {
        graph.synchronizeUnifiedNodesToCores ("RenderPipelineBuilder (after finalize)");
        graph.invalidateNodePropertyCaches();
    }

    auto suppressor = graph.acquireDitheringSuppressor();

    const int outputChannels = resolveOutputChannelCount (settings, graphChannels, sourceChannels);
    if (settings.fileFormat == SorvelNodes::RenderSettings::FileFormat::MP3 && outputChannels >= 3)
        return makeFailure ("MP3 output supports mono or stereo only; selected output resolves to " + juce::String (outputChannels)
                            + " channels. Choose WAV, AIFF, FLAC, or OGG, or set the output channels to Mono or Stereo.");
    telemetry.setRenderSettings (outputRate, outputChannels, bits, inputs.outputFormat->getFormatName());

    BlockRenderContext block;
    block.reader = reader.get();
    block.sourceLength = sourceLength;
    block.sourceSampleRate = sourceRate;
    block.sourceChannels = sourceChannels;
    if (settings.enableTailRendering)
    {
        const double tail = settings.tailLengthSeconds > 0.0 ? settings.tailLengthSeconds : graph.computeAutomaticTailSeconds();
        block.tailSeconds = juce::jlimit (0.0, SorvelNodes::RenderSettings::maxTailSeconds, tail);
        block.tailEnabled = block.tailSeconds > 0.0;
    }
    block.outputSampleRate = outputRate;
    block.varispeedRatio = ratio;
    block.graphBuilder = builder;
    block.player = player.get();
    block.graphChannels = graphChannels;
    block.blockSize = pipelineBlockSize;
    block.latencySamples = juce::jmax (0, graph.getTotalLatencySamples());
    if (block.latencySamples > 0 && isEnvFlagOn ("SORVEL_RENDER_TRACE"))
        logLine (LogLevelTrace, "RenderPipelineBuilder", "Graph latency=" + juce::String (block.latencySamples) + " samples");
    phases.report (RenderPhase::LatencyCalculated);

    StreamingRenderPlan plan;
    plan.inputs = &inputs;
    plan.block = &block;
    plan.outputSampleRate = outputRate;
    plan.outputChannels = outputChannels;
    plan.bitsPerSample = bits;
    plan.totalOutputSamples = computeTotalOutputSamples (block);
    plan.maxRenderDurationMs = (juce::int64) std::ceil ((double) plan.totalOutputSamples / outputRate * 1000.0) * 4;
    plan.priorDestinationBytes = inputs.priorDestination.sizeKnown ? inputs.priorDestination.sizeBytes
                                                                    : (inputs.outputFile.existsAsFile() ? inputs.outputFile.getSize() : 0);
    plan.reportPhase = [&phases] (RenderPhase p) { phases.report (p); };

    auto streamed = settings.normalizationType != 0 ? runNormalizedTwoPass (plan) : runNonNormalizedStreaming (plan);
    if (streamed.cancelled)
        return makeCancelled();
    if (streamed.errorMessage.isNotEmpty())
        return makeFailure (streamed.errorMessage);

    telemetry.markComplete (true, {});
    RenderPipelineResult r;
    r.success = true;
    r.samplesWritten = streamed.samplesWritten;
    r.latencySamplesTrimmed = streamed.latencySamplesTrimmed;
    r.graphOutputChannels = graphChannels;
    r.outputChannels = outputChannels;
    r.varispeedRatio = ratio;
    return r;
}

} // namespace sorvel
