#include "HeadlessBatchProcessor.h"
#include "BatchIngestLimits.h"
#include "BatchRunContext.h"
#include "RenderOverrides.h"
#include "WriterFormatChoice.h"

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>
#include <sorvel_core/render/EffectiveOutputFormat.h>
#include <sorvel_core/render/InPlaceRenderTarget.h>
#include <sorvel_core/render/OutputPathResolver.h>
#include <sorvel_core/utils/AudioThreadDetection.h>
#include <sorvel_core/utils/FileNamingUtility.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/MetadataPreservationUtility.h>
#include <sorvel_core/utils/PathIdentity.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_engine_bridge/render/RenderPipelineBuilder.h>

#include <algorithm>
#include <atomic>

namespace sorvel
{

namespace
{
    constexpr const char* fileRenderingLogComponent = "HeadlessBatchProcessor";
    constexpr const char* fileRenderingTraceSwitch = "SORVEL_HEADLESS_TRACE";
    constexpr int fileRenderingSelectionLeaseMs = 5000;
    constexpr int fileRenderingOutputLeaseMs = 30000;
    constexpr int fileRenderingActivationMs = 5000;

    juce::String fileRenderingJoinIds (const std::vector<uint32_t>& ids, const juce::String& separator)
    {
        juce::StringArray parts;
        for (auto id : ids)
            parts.add (juce::String (id));
        return parts.joinIntoString (separator);
    }

    std::vector<uint32_t> fileRenderingIdsOf (const juce::Array<uint32_t>& ids)
    {
        std::vector<uint32_t> out (ids.begin(), ids.end());
        std::sort (out.begin(), out.end());
        return out;
    }

    /** The output settings' file format for a kept source extension; nothing for extensions without a mapping. */
    std::optional<SorvelNodes::RenderSettings::FileFormat> fileRenderingFormatForExtension (const juce::String& extension)
    {
        using F = SorvelNodes::RenderSettings::FileFormat;
        if (extension == "wav" || extension == "bwf") return F::WAV;
        if (extension == "aiff" || extension == "aif") return F::AIFF;
        if (extension == "flac") return F::FLAC;
        if (extension == "ogg") return F::OGG;
        if (extension == "mp3") return F::MP3;
        return std::nullopt;
    }
}

//==============================================================================
RenderResult HeadlessBatchProcessor::processFile (const juce::File& file, const ProcessingOptions& options,
                                                  uint32_t outputNodeId, juce::String& error)
{
    if (m_fileProcessorOverride)
        return m_fileProcessorOverride (file, options, outputNodeId, error);

    if (outputNodeId != 0)
        return processFileForOutput (file, options, outputNodeId, error);

    try
    {
        auto local = options;

        if (m_headlessTestMode && local.headlessTestMode && ! local.forceFullGraphProcessing)
            return processPassthroughCopy (file, local, error);

        SafeAudioIngestorShared ingestor;
        const auto inspection = ingestor.inspect (file, batchInputIngestLimits());
        if (! inspection.ok)
        {
            error = "Failed to read input file: " + file.getFileName() + " \u2014 " + inspection.message;
            return RenderResult::Failed;
        }

        if (m_renderContextPool == nullptr)
        {
            error = "Render context pool not initialized";
            return RenderResult::Failed;
        }

        bool graphHasOutputs = false;
        const auto ids = resolveOutputsForFile (local, graphHasOutputs);
        local.resolvedOutputNodeIds = ids;

        if (ids.size() > 1)
            return processFileMultiOutput (file, local, error);
        if (ids.size() == 1)
            return processFileForOutput (file, local, ids.front(), error);

        error = (! graphHasOutputs || local.outputSelection.isEmpty()) ? "No output nodes found in preset"
                                                                       : "No output nodes matched selection";
        return RenderResult::Failed;
    }
    catch (const std::exception& e)
    {
        error = "Processing exception: " + juce::String (e.what());
        return RenderResult::Failed;
    }
}

std::vector<uint32_t> HeadlessBatchProcessor::resolveOutputsForFile (const ProcessingOptions& options, bool& graphHasOutputs)
{
    // The batch graph holds the preset every context is filled from: its
    // output ids are the contexts' ids, without leasing a context to ask.
    std::lock_guard<std::mutex> guard (m_graphQueryLock);
    graphHasOutputs = false;
    if (m_nodeGraph == nullptr)
        return {};

    graphHasOutputs = ! m_nodeGraph->getOutputNodeIds().isEmpty();
    juce::StringArray unmatched;
    auto ids = resolveSelectedOutputNodes (options.outputSelection, *m_nodeGraph, unmatched);
    for (const auto& entry : unmatched)
        logLine (LogLevelWarn, fileRenderingLogComponent, "Output selector did not match any node: " + entry);
    return ids;
}

//==============================================================================
RenderContextPool::ContextLease HeadlessBatchProcessor::acquireRenderContext (juce::String& error, uint32_t outputNodeId,
                                                                                int timeoutMs)
{
    if (m_renderContextPool == nullptr)
    {
        error = "Render context pool not initialized";
        return {};
    }
    if (m_presetData.isVoid() || m_presetData.isUndefined())
    {
        error = "No preset data available for context initialization - preset must be loaded first";
        return {};
    }

    auto lease = m_renderContextPool->acquire (timeoutMs);
    if (! lease)
    {
        error = "Failed to acquire render context from pool (timeout or shutdown)";
        return {};
    }
    juce::String reason;
    if (! m_renderContextPool->initializeContext (lease.getShared(), m_presetData, outputNodeId, &reason))
    {
        lease.release();
        error = "Failed to initialize render context with preset data" + (reason.isEmpty() ? juce::String() : ": " + reason);
        return {};
    }
    return lease;
}

bool HeadlessBatchProcessor::setContextActiveOutputNode (RenderContextPool::ContextLease& lease, uint32_t outputNodeId,
                                                         juce::String& error)
{
    if (outputNodeId == 0)
        return true;
    if (! lease)
    {
        error = "Invalid render context provided for output selection";
        return false;
    }
    auto* graph = lease->nodeGraph.get();
    if (graph == nullptr)
    {
        error = "Render context is missing a node graph";
        return false;
    }

    const auto previous = graph->getActiveOutputNodeId();
    if (previous == outputNodeId)
        return true;

    bool activated = false;
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (m_headlessTestMode || mm == nullptr || mm->isThisTheMessageThread())
        activated = graph->setActiveOutputNode (outputNodeId);
    else
    {
        // The call may still run after the wait gave up: it holds the context and its own flag.
        auto done = std::make_shared<std::atomic<bool>> (false);
        MessageThreadInvoker::invokeBlocking ([context = lease.getShared(), done, outputNodeId]
                                              {
                                                  if (context->nodeGraph != nullptr)
                                                      done->store (context->nodeGraph->setActiveOutputNode (outputNodeId));
                                              },
                                              fileRenderingActivationMs, "HeadlessBatchProcessor::setContextActiveOutputNode");
        activated = done->load();
    }

    if (! activated && graph->getActiveOutputNodeId() != outputNodeId)
    {
        error = "Failed to activate output node " + juce::String (outputNodeId) + " in render context";
        return false;
    }

    SORVEL_TRACE (fileRenderingTraceSwitch, fileRenderingLogComponent,
                  "Re-priming graph for output node " + juce::String (outputNodeId) + " (was " + juce::String (previous) + ")");
    graph->primeUnifiedGraphForOfflineRender();
    SORVEL_TRACE (fileRenderingTraceSwitch, fileRenderingLogComponent,
                  "Post-reprime state: activeOutputNode=" + juce::String (graph->getActiveOutputNodeId())
                      + ", completed outputNode=" + juce::String (outputNodeId));
    return true;
}

//==============================================================================
RenderResult HeadlessBatchProcessor::processFileForOutput (const juce::File& file, const ProcessingOptions& options,
                                                           uint32_t outputNodeId, juce::String& error)
{
    if (isCancellationRequested())
    {
        error = "Processing cancelled";
        return RenderResult::Cancelled;
    }
    if (m_renderContextPool == nullptr)
    {
        error = "Render context pool not initialized";
        return RenderResult::Failed;
    }
    if (outputNodeId == 0)
        return processSelectedOutputs (file, options, error, false);

    auto lease = acquireRenderContext (error, outputNodeId, fileRenderingOutputLeaseMs);
    if (! lease)
    {
        error << " (for node " << juce::String (outputNodeId) << ")";
        return RenderResult::Failed;
    }

    auto* graph = lease->nodeGraph.get();
    const auto available = graph != nullptr ? fileRenderingIdsOf (graph->getOutputNodeIds()) : std::vector<uint32_t>();
    if (std::find (available.begin(), available.end(), outputNodeId) == available.end())
    {
        error = "Target output node " + juce::String (outputNodeId) + " not found in initialized graph. Available outputs: ["
                + fileRenderingJoinIds (available, ", ") + "]. Graph may have stale state from previous render.";
        return RenderResult::Failed;
    }

    if (! setContextActiveOutputNode (lease, outputNodeId, error))
        return RenderResult::Failed;

    const auto active = graph->getRenderOutputSettings();
    if (active.nodeId != outputNodeId)
    {
        error = "Output node " + juce::String (outputNodeId) + " not found in context's nodeGraph";
        return RenderResult::Failed;
    }

    auto settings = active.renderSettings;
    applyOutputRenderOverrides (settings, options, outputNodeId, active.displayName,
                                [this, &active] (const juce::String& key, const juce::String& value, bool perOutput)
                                {
                                    logVerbose (perOutput ? "Applied per-output override for '" + active.displayName + "': " + key + "=" + value
                                                          : "Applied CLI override: " + key + "=" + value);
                                });

    // Preset values pass the same checks as command-line values: the
    // resolver refuses a preset's overwrite-source without consent, an
    // absolute preset folder without the setting, and templates that escape.
    juce::File output;
    if (lease->fileNaming != nullptr)
    {
        OutputPathOptions pathOptions;
        pathOptions.outputDirectory = options.outputDirectory;
        pathOptions.overwriteOutputs = options.overwriteOutputs;
        pathOptions.inPlace = options.inPlace;
        pathOptions.dryRun = options.dryRun;
        pathOptions.preserveSpacesOverride = options.preserveSpaces;
        pathOptions.userTokens = options.userTokens;
        pathOptions.pathTemplateOverridesOutputDir = options.hasPathTemplateOverride (outputNodeId, active.displayName);
        pathOptions.allowAbsolutePresetOutputFolders = m_allowAbsolutePresetOutputFolders;

        juce::String resolutionError;
        auto resolved = resolveOutputPath (*lease->fileNaming, active, file, pathOptions, outputNodeId, settings, resolutionError);
        if (! resolved.has_value())
        {
            if (resolutionError.isNotEmpty())
            {
                error = resolutionError;
                return RenderResult::Failed;
            }
            return RenderResult::Skipped;
        }
        output = *resolved;
    }
    else
    {
        output = file.getParentDirectory().getChildFile (file.getFileNameWithoutExtension() + "_output_"
                                                         + juce::String (outputNodeId) + ".wav");
    }

    if (! m_claimedOutputPaths.tryClaim (output, file))
    {
        logLine (LogLevelWarn, fileRenderingLogComponent, OutputPathReservationSet::describeClaimedSkip (output));
        return RenderResult::Skipped;
    }

    lease.setActiveFiles (file.getFullPathName(), output.getFullPathName());
    bool cancelled = false;
    if (renderFileToOutput (lease, file, output, settings, outputNodeId, error, cancelled))
        return RenderResult::Success;
    return cancelled ? RenderResult::Cancelled : RenderResult::Failed;
}

RenderResult HeadlessBatchProcessor::processFileMultiOutput (const juce::File& file, const ProcessingOptions& options,
                                                             juce::String& error)
{
    logVerbose ("=== MULTI-OUTPUT: Processing file with multiple output nodes ===");
    if (m_renderContextPool == nullptr)
    {
        error = "Render context pool not initialized";
        return RenderResult::Failed;
    }
    return processSelectedOutputs (file, options, error, true);
}

RenderResult HeadlessBatchProcessor::processSelectedOutputs (const juce::File& file, const ProcessingOptions& options,
                                                             juce::String& error, bool multiOutputWording)
{
    bool graphHasOutputs = false;
    std::vector<uint32_t> ids;
    if (! options.resolvedOutputNodeIds.empty())
    {
        std::vector<uint32_t> available;
        {
            std::lock_guard<std::mutex> guard (m_graphQueryLock);
            if (m_nodeGraph != nullptr)
                available = fileRenderingIdsOf (m_nodeGraph->getOutputNodeIds());
        }
        graphHasOutputs = ! available.empty();
        for (auto id : options.resolvedOutputNodeIds)
        {
            if (std::find (available.begin(), available.end(), id) != available.end())
                ids.push_back (id);
            else if (multiOutputWording)
                logLine (LogLevelWarn, fileRenderingLogComponent, "Output selector did not match any node: id:" + juce::String (id));
            else
                logLine (LogLevelWarn, fileRenderingLogComponent, "Resolved output node " + juce::String (id) + " is not available in context");
        }
        std::sort (ids.begin(), ids.end());
    }
    else
    {
        ids = resolveOutputsForFile (options, graphHasOutputs);
    }

    if (ids.empty())
    {
        const bool nothingGiven = options.outputSelection.isEmpty() && options.resolvedOutputNodeIds.empty();
        if (! graphHasOutputs || nothingGiven)
            error = multiOutputWording ? "No output nodes found for multi-output processing" : "No output nodes found in preset";
        else
            error = "No output nodes matched selection";
        return RenderResult::Failed;
    }

    if (multiOutputWording)
        logVerbose ("Found " + juce::String ((int) ids.size()) + " output nodes");
    SORVEL_TRACE (fileRenderingTraceSwitch, fileRenderingLogComponent,
                  "Processing " + juce::String ((int) ids.size()) + " output node(s): " + fileRenderingJoinIds (ids, " ") + " ");

    juce::StringArray failures;
    bool anyCancelled = false, anySkipped = false;
    for (auto id : ids)
    {
        if (multiOutputWording)
            logVerbose ("Processing output node: " + juce::String (id));
        juce::String nodeError;
        const auto outcome = processFileForOutput (file, options, id, nodeError);
        if (outcome == RenderResult::Failed)
        {
            failures.add ("Node " + juce::String (id) + ": " + nodeError);
            if (multiOutputWording)
                logVerbose ("ERROR: Node " + juce::String (id) + ": " + nodeError);
            else
                logLine (LogLevelError, fileRenderingLogComponent, "Render failed for output node " + juce::String (id) + ": " + nodeError);
            if (options.failFast)
            {
                if (! multiOutputWording)
                    if (auto context = getCurrentRunContext())
                    {
                        context->failFastTriggered = true;
                        context->requestStop();
                    }
                break;
            }
        }
        else if (outcome == RenderResult::Cancelled)
        {
            anyCancelled = true;
            if (multiOutputWording)
                logVerbose ("Rendering cancelled for node " + juce::String (id));
            else
                logLine (LogLevelWarn, fileRenderingLogComponent, "Render cancelled for output node " + juce::String (id));
        }
        else if (outcome == RenderResult::Skipped)
        {
            anySkipped = true;
            logLine (LogLevelWarn, fileRenderingLogComponent, "Render skipped for output node " + juce::String (id));
        }
        else if (multiOutputWording)
        {
            logVerbose ("Successfully processed node " + juce::String (id));
        }
    }

    if (! failures.isEmpty())
    {
        if (multiOutputWording)
            logVerbose ("Multi-output processing completed with errors: " + juce::String (failures.size()) + " failures");
        error = "Multi-output processing failed:\n" + failures.joinIntoString ("\n");
        return RenderResult::Failed;
    }
    if (anyCancelled)
    {
        error = "Processing cancelled";
        return RenderResult::Cancelled;
    }
    if (anySkipped)
        return RenderResult::Skipped;
    if (multiOutputWording)
        logVerbose ("Multi-output processing completed successfully for all " + juce::String ((int) ids.size()) + " output nodes");
    return RenderResult::Success;
}

//==============================================================================
bool HeadlessBatchProcessor::renderFileToOutput (RenderContextPool::ContextLease& lease, const juce::File& input,
                                                 const juce::File& output, const SorvelNodes::RenderSettings& settings,
                                                 uint32_t outputNodeId, juce::String& error, bool& cancelled)
{
    logVerbose ("Rendering file: " + input.getFileName());

    // Only a render onto its own source goes through a temporary sibling;
    // the object removes that temporary on every exit until it is committed.
    InPlaceRenderTarget target (output, input, canonicalisePath (output.getParentDirectory()));
    if (! target.prepare (error))
        return false;

    const auto renderTarget = target.getRenderTarget();
    PriorDestinationInfo prior;
    if (renderTarget != output)
    {
        prior.sizeKnown = true;
        prior.sizeBytes = output.existsAsFile() ? output.getSize() : 0;
    }

    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr && m_messageThread == nullptr
        && ! threading::HeadlessMessageThread::isRunning())
    {
        m_messageThread = std::make_unique<threading::HeadlessMessageThread> (threading::HeadlessMessageThread::WorkerThreadFactory(), 5000);
        logVerbose ("Created HeadlessMessageThread for insert-mode rendering");
    }

    bool rendered = false;
    {
        OfflineRenderWorkerScope worker;
        rendered = renderWithInsertMode (lease, input, renderTarget, settings, outputNodeId, prior, error, cancelled);
    }
    if (! rendered)
        return false;

    if (! renderTarget.existsAsFile())
    {
        error = "Render completed but output file was not created: " + renderTarget.getFullPathName();
        return false;
    }

    if (! target.commit (error))
        return false;

    if (target.isInPlace())
    {
        const auto from = MetadataPreservationUtility::getSidecarPathFor (renderTarget);
        const auto to = MetadataPreservationUtility::getSidecarPathFor (output);
        if (from.existsAsFile() && from != to && ! from.moveFileTo (to))
        {
            logVerbose ("=== WARNING: Failed to rename in-place sidecar from " + from.getFullPathName() + " to " + to.getFullPathName() + " ===");
            from.deleteFile();
        }
    }

    logVerbose ("Render completed for: " + output.getFullPathName());
    return true;
}

bool HeadlessBatchProcessor::renderWithInsertMode (RenderContextPool::ContextLease& lease, const juce::File& input,
                                                   const juce::File& target, const SorvelNodes::RenderSettings& settings,
                                                   uint32_t outputNodeId, const PriorDestinationInfo& prior,
                                                   juce::String& error, bool& cancelled)
{
    try
    {
        logVerbose ("=== INSERT MODE BATCH: Using BufferSourceNode approach for " + input.getFileName() + " ===");

        double sourceRate = 0.0;
        int sourceBits = 0;
        {
            auto reader = createReaderForFile (input);
            if (reader == nullptr)
            {
                error = "Failed to open input file: " + input.getFullPathName();
                return false;
            }
            sourceRate = reader->sampleRate;
            sourceBits = reader->usesFloatingPointData ? 32 : (reader->bitsPerSample > 0 ? (int) reader->bitsPerSample : 24);
        }

        auto* graph = lease ? lease->nodeGraph.get() : nullptr;
        if (graph == nullptr)
        {
            error = "Context or node graph not initialized in context";
            return false;
        }

        const auto format = resolveEffectiveFormat (settings, sourceRate, sourceBits, input);
        auto local = settings;
        if (local.preserveOriginalFormat)
        {
            const auto extension = input.getFileExtension().trimCharactersAtStart (".").toLowerCase();
            const auto mapped = fileRenderingFormatForExtension (extension);
            if (! mapped.has_value())
            {
                error = findAudioFormatForFile (extension) != nullptr
                            ? "Cannot preserve original format '." + extension + "': it has a writer but no output-format mapping, so "
                                  + "--preserve-format cannot honor it without mislabeling the output. Choose a different output format (e.g. --output-format "
                                  + "wav) or omit --preserve-format."
                            : "Cannot preserve original format '." + extension + "': no writer is registered for that container on this "
                                  + "platform, so --preserve-format cannot honor it. Choose a different output format (e.g. --output-format wav) or omit "
                                  + "--preserve-format.";
                return false;
            }
            local.fileFormat = *mapped;
        }

        const auto writer = chooseWriterFormat (local, format.bitDepth);
        if (writer.format == nullptr)
        {
            error = "Cannot render to '" + writerFormatExtensionName (local.fileFormat) + "': no writer registered for that format. "
                    + "On a build without the bundled encoder (e.g. LAME for MP3), request a lossless format (wav/aiff/flac) instead.";
            return false;
        }

        RenderPipelineInputs inputs;
        inputs.processingGraph = graph;
        inputs.sourceFile = input;
        inputs.outputFile = target;
        inputs.outputDirectory = target.getParentDirectory();
        inputs.renderSettings = local;
        inputs.outputNodeId = outputNodeId;
        inputs.bitsPerSample = writer.bitDepth;
        inputs.qualityOptionIndex = writer.qualityOptionIndex;
        inputs.outputSampleRate = format.sampleRate;
        inputs.outputFormat = writer.format;
        inputs.metadata = MetadataPreservationUtility::collectMetadataForWriter (input, local, local.preserveSourceMetadata);
        inputs.priorDestination = prior;
        inputs.shouldCancel = [this] { return isCancellationRequested(); };
        const auto itemName = input.getFileName();
        inputs.onProgressWithStatus = [this, itemName] (float fraction, const juce::String& status)
        {
            ProgressDispatcher::ProgressInfo info;
            info.operation = status;
            info.currentItem = itemName;
            info.progress = fraction;
            if (m_progressDispatcher != nullptr)
                m_progressDispatcher->post (info);
        };
        inputs.onProgress = [status = inputs.onProgressWithStatus] (float fraction) { status (fraction, "Rendering"); };

        const auto result = RenderPipelineBuilder::run (inputs);
        if (result.success)
        {
            if (local.writeMetadataFiles && target.existsAsFile())
            {
                // The sidecar and tags describe a finished file: their failure never fails it.
                try
                {
                    const auto measurement = MetadataPreservationUtility::analyzeRenderedFileLoudness (target);
                    LoudnessSidecarInfo info;
                    if (local.customMetadata.isNotEmpty())
                        info.customMetadata = MetadataPreservationUtility::buildCustomMetadataPairs (local.customMetadata, input, local);
                    if (MetadataPreservationUtility::writeLoudnessSidecar (target, measurement, info))
                        logVerbose ("=== INSERT MODE: Wrote .metadata.json sidecar for " + target.getFileName() + " ===");
                    else
                        logVerbose ("=== INSERT MODE: WARNING: Failed to write .metadata.json sidecar for " + target.getFileName() + " ===");
                    if (! MetadataPreservationUtility::embedLoudnessTagsIfWav (target, measurement, {}))
                        logVerbose ("=== INSERT MODE: WARNING: Failed to embed loudness tags into " + target.getFileName() + " ===");
                }
                catch (const std::exception& e)
                {
                    logVerbose ("=== INSERT MODE: Sidecar write threw (non-fatal): " + juce::String (e.what()) + " ===");
                }
                catch (...)
                {
                    logVerbose ("=== INSERT MODE: Sidecar write threw unknown exception (non-fatal) ===");
                }
            }
            logVerbose ("=== INSERT MODE: Successfully wrote output file: " + target.getFullPathName() + " ===");
            return true;
        }
        if (result.cancelled)
        {
            logVerbose ("=== INSERT MODE: Rendering cancelled ===");
            error = "Rendering cancelled";
            cancelled = true;
            return false;
        }
        error = result.errorMessage;
        logVerbose ("=== INSERT MODE: Render error: " + error + " ===");
        return false;
    }
    catch (const std::exception& e)
    {
        error = "Insert mode rendering exception: " + juce::String (e.what());
        return false;
    }
}

} // namespace sorvel
