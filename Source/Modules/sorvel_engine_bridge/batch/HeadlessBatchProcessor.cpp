#include "HeadlessBatchProcessor.h"
#include "BatchRunContext.h"

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>
#include <sorvel_core/Models/Presets/PresetManager.h>
#include <sorvel_core/cli/CommandLinePaths.h>
#include <sorvel_core/utils/AudioFileDiscovery.h>
#include <sorvel_core/utils/ConsoleInterrupt.h>
#include <sorvel_core/utils/DefaultSettingsStore.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/PathResolution.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/Settings.h>
#include <sorvel_core/utils/SorvelAppServicesImpl.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_engine_bridge/Audio/AudioEngineDeviceAdapter.h>
#include <sorvel_engine_bridge/Models/AudioSystemManager.h>
#include <sorvel_engine_bridge/utils/ProgressDispatcher.h>
#include <sorvel_engine_bridge/utils/RenderContextPool.h>

#include <chrono>
#include <iostream>

namespace sorvel
{

namespace
{
    constexpr const char* batchLogComponent = "HeadlessBatchProcessor";

    int64_t headlessBatchSteadyNowNanos()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (
                   std::chrono::steady_clock::now().time_since_epoch()).count();
    }
}

//==============================================================================
HeadlessBatchProcessor::HeadlessBatchProcessor (audioengine::Engine& engine, PluginManager* pluginManager,
                                                ISorvelAppServices* services)
    : HeadlessBatchProcessor (engine, pluginManager, services, 4)
{
}

HeadlessBatchProcessor::HeadlessBatchProcessor (audioengine::Engine& engine, PluginManager* pluginManager,
                                                ISorvelAppServices* services, int threadCount)
    : m_engine (engine), m_pluginManager (pluginManager), m_appServices (services), m_threadCount (threadCount)
{
    if (m_appServices == nullptr)
        m_ownedServices = std::make_unique<app::SorvelAppServicesImpl>();

    m_coreContext.settingsStore = &DefaultSettingsStore::instance();
    m_nodeGraph = std::make_unique<SorvelNodeGraph> (NullUndoHost::instance(), &m_coreContext);
    m_jobContext = std::make_shared<JobContext>();
}

HeadlessBatchProcessor::~HeadlessBatchProcessor()
{
    m_destroying = true;
    {
        std::lock_guard<std::mutex> guard (m_runMutex);
        m_tearingDown = true;
    }
    cancelProcessing();

    std::unique_lock<std::mutex> guard (m_runMutex);
    m_runFinished.wait (guard, [this] { return m_activeRuns == 0; });
    guard.unlock();

    // A batch that never ran (or a refused one) still owns its graph and infrastructure.
    cleanupAfterProcessing();
    if (m_nodeGraph != nullptr)
        m_nodeGraph->connectToAudioSession (nullptr);
    m_nodeGraph.reset();
    m_audioSession = nullptr;
    m_audioSystemManager.reset();
    m_deviceAdapter.reset();
    m_presetManager.reset();
}

//==============================================================================
bool HeadlessBatchProcessor::tryBeginRun (juce::String& refusal)
{
    std::lock_guard<std::mutex> guard (m_runMutex);
    if (m_tearingDown || m_destroying.load() || m_activeRuns != 0)
    {
        refusal = "Batch processor is already processing or tearing down";
        return false;
    }
    // The teardown of a run destroys its graph: a second batch would run on nothing.
    if (m_batchServed)
    {
        refusal = "Batch processor has already run its batch; a new batch needs a new processor";
        return false;
    }
    m_activeRuns = 1;
    m_batchServed = true;
    return true;
}

void HeadlessBatchProcessor::endRun()
{
    {
        std::lock_guard<std::mutex> guard (m_runMutex);
        if (m_activeRuns > 0)
            --m_activeRuns;
    }
    m_runFinished.notify_all();
}

ProcessingResults HeadlessBatchProcessor::finishRun (ProcessingResults results)
{
    cleanupAfterProcessing();
    endRun();
    return results;
}

int64_t HeadlessBatchProcessor::nowNanos() const
{
    return m_clock ? m_clock() : headlessBatchSteadyNowNanos();
}

bool HeadlessBatchProcessor::isDeadlineExceeded() const
{
    const auto deadline = m_deadline.load();
    return deadline != 0 && nowNanos() > deadline;
}

bool HeadlessBatchProcessor::isCancellationRequested() const
{
    if (auto context = getCurrentRunContext())
        if (context->isStopRequested())
            return true;
    if (m_cancelRequested.load())
        return true;
    if (isConsoleInterruptRequested())
        return true;
    if (isDeadlineExceeded())
        return true;
    return m_cancellationCheck && m_cancellationCheck();
}

void HeadlessBatchProcessor::cancelProcessing()
{
    m_cancelRequested = true;
    if (auto context = getCurrentRunContext())
        context->requestStop();
    if (auto jobs = m_jobContext)
        jobs->cancel();
    logVerbose ("Batch processing cancellation requested");
}

std::shared_ptr<HeadlessBatchProcessor::BatchRunContext> HeadlessBatchProcessor::getCurrentRunContext() const
{
    std::lock_guard<std::mutex> guard (m_runContextMutex);
    return m_currentRunContext;
}

void HeadlessBatchProcessor::publishRunContext (std::shared_ptr<BatchRunContext> context)
{
    std::lock_guard<std::mutex> guard (m_runContextMutex);
    m_currentRunContext = std::move (context);
}

void HeadlessBatchProcessor::clearRunContextIf (const std::shared_ptr<BatchRunContext>& context)
{
    std::lock_guard<std::mutex> guard (m_runContextMutex);
    if (m_currentRunContext == context)
        m_currentRunContext.reset();
}

//==============================================================================
void HeadlessBatchProcessor::printStatus (const juce::String& text, bool alsoLog) const
{
    std::cout << text << std::endl;
    if (alsoLog)
        logLine (LogLevelInfo, batchLogComponent, "[VERBOSE] " + text);
}

void HeadlessBatchProcessor::printError (const juce::String& text) const
{
    std::cerr << "ERROR: " << text << std::endl;
    logLine (LogLevelError, batchLogComponent, "ERROR: " + text);
}

void HeadlessBatchProcessor::logVerbose (const juce::String& text, bool force) const
{
    if (m_verbose || force)
        logLine (LogLevelInfo, batchLogComponent, text);
}

//==============================================================================
PresetManager& HeadlessBatchProcessor::getPresetManager()
{
    if (m_presetManager == nullptr)
    {
        if (m_appServices != nullptr)
            m_presetManager = std::make_unique<PresetManager> (m_appServices);
        else
            m_presetManager = std::make_unique<PresetManager> (
                juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("SorvelHBP_NoContext_Presets"),
                m_ownedServices.get());
    }
    return *m_presetManager;
}

void HeadlessBatchProcessor::resolvePresetFromCatalog (ProcessingOptions& options)
{
    const auto argument = options.presetArgument.trim();
    if (argument.isEmpty() || looksLikePath (argument))
        return;

    if (const auto* info = getPresetManager().loadPreset (options.presetArgument))
    {
        const auto file = info->filePath.isNotEmpty() ? resolvePathToFile (info->filePath) : juce::File();
        if (file.existsAsFile())
        {
            options.presetFile = file;
            options.presetFromCatalog = true;
        }
    }
}

juce::String HeadlessBatchProcessor::getPresetDisplayName (const ProcessingOptions& options)
{
    const auto argument = options.presetArgument.trim();
    if (argument.isNotEmpty() && ! looksLikePath (argument))
        return argument;
    const auto stem = options.presetFile.getFileNameWithoutExtension();
    return stem.isNotEmpty() ? stem : options.presetFile.getFileName().trim();
}

juce::Array<juce::File> HeadlessBatchProcessor::discoverAudioFiles (const ProcessingOptions& options)
{
    // Candidates, not only readable files: an input that cannot be decoded
    // is a failed file of the run (exit 1), not silently left out.
    return sorvel::discoverAudioFileCandidates (options.inputPath, true);
}

std::vector<uint32_t> HeadlessBatchProcessor::getOutputNodeIds() const
{
    std::vector<uint32_t> ids;
    if (m_nodeGraph != nullptr)
        for (auto id : m_nodeGraph->getOutputNodeIds())
            ids.push_back (id);
    return ids;
}

juce::String HeadlessBatchProcessor::formatProcessingSummary (const ProcessingResults& results)
{
    auto summary = juce::String::formatted ("Processing complete: %d successful, %d failed", results.successfulFiles,
                                            results.failedFiles);
    if (results.skippedFiles > 0)
        summary << juce::String::formatted (", %d skipped", results.skippedFiles);
    summary << juce::String::formatted (", %.1f seconds total", results.processingTimeSeconds);
    return summary;
}

//==============================================================================
ProcessingResults HeadlessBatchProcessor::executeProcessing (const ProcessingOptions& options)
{
    ProcessingResults results;

    if (juce::String refusal; ! tryBeginRun (refusal))
    {
        results.failedFiles = 1;
        results.terminationCause = TerminationCause::ConfigError;
        results.errors.add (refusal);
        return results;
    }

    m_cleanupPerformed = false;
    m_claimedOutputPaths.clear();
    m_allowAbsolutePresetOutputFolders = Settings::getInstance().getAllowAbsolutePresetOutputFolders();

    if (m_cancelRequested.load() || isConsoleInterruptRequested() || isDeadlineExceeded())
    {
        logVerbose ("=== BATCH: Pre-cancelled or deadline exceeded, returning immediately ===");
        results.terminationCause = TerminationCause::Cancelled;
        return finishRun (std::move (results));
    }

    m_cancelRequested = false;
    if (m_jobContext == nullptr || m_jobContext->isCancelled())
        m_jobContext = std::make_shared<JobContext>();

    m_deadline = options.timeoutMs.has_value() ? nowNanos() + *options.timeoutMs * 1000000 : 0;
    m_cancellationCheck = options.cancellationCheck;
    m_verbose = options.verbose;

    const bool headlessEnvironment = isHeadlessRunEnvironment();
    m_headlessTestMode = options.headlessTestMode || (headlessEnvironment && ! options.forceFullGraphProcessing);
    m_explicitHeadlessTestMode = options.headlessTestMode && ! options.forceFullGraphProcessing;
    logVerbose (juce::String ("=== BATCH: executeProcessing started, headlessMode=") + (m_headlessTestMode ? "YES" : "NO") + " ===");
    if (options.forceFullGraphProcessing && headlessEnvironment)
        logVerbose ("=== BATCH: Headless environment detected but forceFullGraphProcessing requested - using full infrastructure ===");

    const auto startTime = juce::Time::getMillisecondCounterHiRes();
    bool cancellationSeen = false;
    std::shared_ptr<BatchRunContext> movedIntoContext;

    try
    {
        logVerbose ("=== BATCH DEBUG: Validating processing options ===");
        logVerbose ("Input path: " + options.inputPath.getFullPathName());
        logVerbose (juce::String ("Input exists: ") + (options.inputPath.exists() ? "YES" : "NO"));
        if (options.presetArgument.isNotEmpty())
            logVerbose ("Preset argument: " + options.presetArgument);
        logVerbose ("Preset file: " + options.presetFile.getFullPathName());
        logVerbose (juce::String ("Preset exists: ") + (options.presetFile.exists() ? "YES" : "NO"));
        logVerbose ("Output directory: " + options.outputDirectory.getFullPathName());
        logVerbose (juce::String ("Dry run: ") + (options.dryRun ? "YES" : "NO"));

        auto validation = validateBatchEnvironment (options);
        if (! validation.isValid)
        {
            logVerbose ("=== BATCH DEBUG: VALIDATION FAILED ===");
            logVerbose ("Error message: " + validation.errorMessage);
            results.terminationCause = TerminationCause::ConfigError;
            results.errors.add ("Validation failed: " + validation.errorMessage);
            results.errorCollector->addError (juce::File(), validation.errorMessage, "Validation");
            return finishRun (std::move (results));
        }

        if (options.dryRun)
        {
            runDryRun (validation, options, results);
            return finishRun (std::move (results));
        }
        logVerbose ("=== BATCH DEBUG: Validation successful ===");

        if (options.showProgress || options.verbose)
        {
            m_progressReporter = std::make_unique<ConsoleProgressReporter> (
                options.verbose ? ConsoleProgressReporter::DisplayMode::Verbose : ConsoleProgressReporter::DisplayMode::ProgressBar);
            m_progressReporter->setTotalFiles (validation.audioFiles.size());
            if (options.logFile != juce::File())
                m_progressReporter->setLogFile (options.logFile);
        }

        if (! loadPresetGraph (options.presetFile, options.dryRun))
        {
            results.terminationCause = TerminationCause::ConfigError;
            results.errors.add ("Failed to load preset: " + options.presetFile.getFullPathName());
            results.errorCollector->addError (options.presetFile, "Failed to load preset: " + options.presetFile.getFullPathName(),
                                              "File System");
            return finishRun (std::move (results));
        }

        // Checked for every selected output before any file renders.
        if (const auto refusal = checkSelectedOutputFolders (options); refusal.isNotEmpty())
        {
            logLine (LogLevelError, batchLogComponent, refusal);
            results.terminationCause = TerminationCause::ConfigError;
            results.errors.add (refusal);
            results.errorCollector->addError (options.presetFile, refusal, "Validation");
            return finishRun (std::move (results));
        }

        m_threadCount = juce::jlimit (1, 256, options.maxThreads);

        logVerbose ("[BATCH_EXEC] About to call initializeResourcePool");
        juce::String poolError;
        if (! initializeResourcePool (poolError))
        {
            results.terminationCause = TerminationCause::ConfigError;
            results.errors.add ("Failed to initialize resource pool: " + poolError);
            results.errorCollector->addError (juce::File(), poolError, "Resource");
            return finishRun (std::move (results));
        }

        initializeProgressDispatcher (options);
        applyRenderOverridesToOutputNodes (options);

        if (m_nodeGraph != nullptr && (options.renderOverrides.size() > 0 || ! options.outputOverrides.empty()))
        {
            const auto graphJson = m_nodeGraph->saveGraphToJSON();
            if (auto* object = m_presetData.getDynamicObject())
            {
                object->setProperty ("graph", graphJson);
                logVerbose ("[VERBOSE] Updated 'graph' property in cached preset with render overrides");
            }
            else
            {
                auto* wrapper = new juce::DynamicObject();
                wrapper->setProperty ("graph", graphJson);
                m_presetData = juce::var (wrapper);
                logVerbose ("[VERBOSE] Created new preset wrapper with render overrides");
            }
        }

        if (! options.showProgress)
        {
            printStatus ("Loaded preset: " + options.presetFile.getFileName(), options.verbose);
            if (options.renderOverrides.size() > 0)
                printStatus ("Applied " + juce::String (options.renderOverrides.size()) + " render overrides", options.verbose);
        }

        if (m_renderContextPool != nullptr)
        {
            m_renderContextPool->enableSharedCounter (1);
            logVerbose ("=== BATCH: Enabled shared counter starting at 1 for parallel processing ===");
        }

        // Overrides whose target names no output node would silently do nothing: say so once per target.
        {
            juce::StringArray reported;
            for (const auto& o : options.outputOverrides)
            {
                if (o.target.isEmpty() || reported.contains (o.target))
                    continue;
                bool matched = false;
                for (auto id : getOutputNodeIds())
                {
                    const auto* info = m_nodeGraph->getNodeInfo (id);
                    matched = matched || matchesOutputTarget (o.target, id, info != nullptr ? info->displayName : juce::String());
                }
                if (! matched)
                {
                    reported.add (o.target);
                    logLine (LogLevelWarn, batchLogComponent, "--output-override target did not match any output node: " + o.target);
                    std::cerr << "WARNING: --output-override target '" << o.target
                              << "' did not match any output node; it will not apply." << std::endl;
                }
            }
        }

        const auto files = validation.audioFiles;
        results.totalFiles = files.size();
        if (m_progressReporter != nullptr)
            m_progressReporter->startBatch();

        const int workers = juce::jmin (m_threadCount, options.maxThreads);
        if (workers <= 1 || files.size() < 2)
        {
            cancellationSeen = runSequential (files, options, results);
        }
        else
        {
            cancellationSeen = runOnThreadPool (files, options, workers, results);
        }

        if (results.terminationCause == TerminationCause::FailFast)
        {
            results.skippedFiles = juce::jmax (results.skippedFiles, results.totalFiles - results.failedFiles - results.successfulFiles);
            results.cancelledFiles = 0;
        }
        else if (results.terminationCause == TerminationCause::Completed && results.failedFiles == 0
                 && (cancellationSeen || results.cancelledFiles > 0)
                 && (results.skippedFiles + results.successfulFiles + results.cancelledFiles < results.totalFiles
                     || results.cancelledFiles > 0))
        {
            results.terminationCause = TerminationCause::Cancelled;
        }

        results.processingTimeSeconds = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;
        if (m_progressReporter != nullptr)
            m_progressReporter->printSummary();
        else
            printStatus (formatProcessingSummary (results));
    }
    catch (const std::exception& e)
    {
        results.errors.add ("Processing exception: " + juce::String (e.what()));
        results.errorCollector->addError (juce::File(), "Processing exception: " + juce::String (e.what()), "Unknown");
        printError ("Processing exception: " + juce::String (e.what()));
        results.terminationCause = TerminationCause::Fatal;
    }
    catch (...)
    {
        results.errors.add ("Processing exception: unknown");
        results.errorCollector->addError (juce::File(), "Processing exception: unknown", "Unknown");
        printError ("Processing exception: unknown");
        results.terminationCause = TerminationCause::Fatal;
    }

    if (m_renderContextPool != nullptr)
    {
        m_renderContextPool->disableSharedCounter();
        logVerbose ("=== BATCH: Disabled shared counter after batch completion ===");
    }

    if (results.terminationCause == TerminationCause::Cancelled && results.totalFiles > 0)
        results.cancelledFiles = juce::jmax (0, results.totalFiles - results.skippedFiles - results.failedFiles - results.successfulFiles);

    logVerbose ("HeadlessBatchProcessor: About to return results");
    return finishRun (std::move (results));
}

//==============================================================================
void HeadlessBatchProcessor::cleanupAfterProcessing()
{
    // Order matters: jobs reference the processor, the dispatcher calls the
    // reporter, contexts hold Edits, the graph is connected to the session.
    // Every wait is bounded, and where a worker may still run a job the
    // bounded wait is followed by an unbounded one, so nothing it uses is
    // destroyed under it.
    if (m_cleanupPerformed)
        return;
    m_cleanupPerformed = true;
    if (m_cleanupSuppressed)
        return;

    m_headlessTestMode = false;
    const bool headlessEnvironment = isHeadlessRunEnvironment();

    const auto context = getCurrentRunContext();
    if (context != nullptr)
        context->requestStop();

    if (m_threadPool != nullptr || m_progressReporter != nullptr || m_progressDispatcher != nullptr || m_renderContextPool != nullptr)
    {
        logVerbose ("HeadlessBatchProcessor::cleanupAfterProcessing - releasing processing resources");
        if (auto* headless = threading::HeadlessMessageThread::getRunningInstance())
            headless->waitForQueueToDrain (50);

        if (headlessEnvironment)
            m_cancelRequested = true;   // stragglers see a cancelled batch

        if (m_threadPool != nullptr)
        {
            const int limitMs = headlessEnvironment ? 1000 : 5000;
            if (! m_threadPool->removeAllJobs (true, limitMs))
            {
                logVerbose (headlessEnvironment
                                ? "HeadlessBatchProcessor: Thread pool did not drain within 1000ms; blocking before teardown because jobs still reference processor resources"
                                : "HeadlessBatchProcessor: Thread pool did not stop within timeout; blocking before teardown because jobs still reference processor resources");
                if (m_jobContext != nullptr)
                    m_jobContext->waitForJobs (-1);
                m_threadPool->removeAllJobs (true, -1);
            }
            if (context != nullptr && context->jobContext != nullptr)
                context->jobContext->waitForJobs (-1);
            m_threadPool.reset();
        }

        releaseProgressResources();

        shutdownRenderContextPool (headlessEnvironment ? 750 : 2000);
    }

    // One batch per processor: the graph goes with its run.
    if (m_nodeGraph != nullptr)
    {
        logVerbose ("HeadlessBatchProcessor: Clearing nodeGraph before message thread teardown");
        m_nodeGraph->connectToAudioSession (nullptr);
        m_nodeGraph.reset();
    }

    m_presetData = juce::var();
    m_cachedPresetJson = juce::var();
    if (m_messageThread != nullptr)
        m_messageThread->waitForQueueToDrain (20);
    m_messageThread.reset();

    if (context != nullptr)
        clearRunContextIf (context);
}

void HeadlessBatchProcessor::releaseProgressResources()
{
    // The dispatcher first: its delivery calls into the reporter.
    if (m_progressDispatcher != nullptr)
        logVerbose ("HeadlessBatchProcessor: Stopping progress dispatcher before reporter teardown");
    stopProgressDispatcher();
    if (m_progressReporter != nullptr)
    {
        m_progressReporter.reset();
        onProgressReporterDestroyed();
    }
}

void HeadlessBatchProcessor::shutdownResourcePool()
{
    logVerbose ("Shutting down resource pool architecture...");
    stopProgressDispatcher();
    shutdownRenderContextPool (2000);
    logVerbose ("Resource pool shutdown complete");
}

void HeadlessBatchProcessor::stopProgressDispatcher()
{
    if (m_progressDispatcher == nullptr)
        return;
    m_progressDispatcher->stop (5000);
    m_progressDispatcher.reset();
    onProgressDispatcherStopped();
}

void HeadlessBatchProcessor::shutdownRenderContextPool (int limitMs)
{
    if (m_renderContextPool == nullptr)
        return;
    m_renderContextPool->forceReleaseAllContexts();
    if (! m_renderContextPool->shutdown (limitMs))
        logVerbose ("HeadlessBatchProcessor: RenderContextPool shutdown timed out after " + juce::String (limitMs) + "ms");
    m_renderContextPool.reset();
}

} // namespace sorvel
