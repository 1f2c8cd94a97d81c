#pragma once

#include "BatchResults.h"
#include "JobContext.h"
#include "ProcessingOptions.h"

#include <sorvel_core/cli/ConsoleProgressReporter.h>
#include <sorvel_core/render/OutputPathReservationSet.h>
#include <sorvel_engine_bridge/render/RenderPipelineInputs.h>
#include <sorvel_engine_bridge/utils/RenderContextPool.h>

#include <sorvel_core/utils/ISorvelAppServices.h>
#include <sorvel_core/interfaces/SorvelCoreContext.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace audioengine { class Engine; }
class SorvelNodeGraph;
class PresetManager;

namespace sorvel
{

class AudioEngineDeviceAdapter;
class AudioSession;
class AudioSystemManager;
class PluginManager;
namespace threading { class HeadlessMessageThread; }

/** What validateBatchEnvironment finds: the first problem, or the files to process. */
struct BatchValidationResult
{
    bool isValid = false;
    juce::String errorMessage;
    juce::StringArray warnings;
    juce::Array<juce::File> audioFiles;   ///< discovery order; empty when the input does not exist
    juce::String summary;
};

/**
    Renders a list of audio files through a saved graph without a window: one
    batch per processor. executeProcessing guards against a second run, honours
    a pre-set cancellation and a deadline, validates the run, builds its own
    offline device adapter, audio system, session and Edit (nothing is shared
    with a user interface), loads the preset into its own graph, creates the
    render context pool and runs the files one after another or as jobs on a
    thread pool, with fail-fast, progress records and categorised per-file
    errors. cancelProcessing may be called from any thread at any time; the
    rest belongs to the thread that calls executeProcessing.
*/
class HeadlessBatchProcessor
{
public:
    using ProcessingOptions = BatchProcessingOptions;
    /** The per-file step: input file, options, output node id (0 = every
        selected output), error text to fill. */
    using FileProcessor = std::function<RenderResult (const juce::File&, const ProcessingOptions&, uint32_t, juce::String&)>;
    using SteadyClock = std::function<int64_t()>;  ///< nanoseconds on a monotonic clock

    struct BatchRunContext;

    /** Services may be null: an owned record is then made. Default worker count 4. */
    HeadlessBatchProcessor (audioengine::Engine& engine, PluginManager* pluginManager, ISorvelAppServices* services);
    HeadlessBatchProcessor (audioengine::Engine& engine, PluginManager* pluginManager, ISorvelAppServices* services,
                            int threadCount);

    /** Marks the processor as going away, cancels a running batch and waits for it to end. */
    virtual ~HeadlessBatchProcessor();

    /** Runs one whole batch on the calling thread. A processor serves one
        batch: a later call is refused as a configuration error. */
    ProcessingResults executeProcessing (const ProcessingOptions& options);

    /** Asks the running (or the next) batch to stop. Any thread; does not wait. */
    void cancelProcessing();

    /** The one cancellation test of the loops, the jobs and the renders: run
        stop, cancel flag, console interrupt, deadline, the caller's check. Any thread. */
    bool isCancellationRequested() const;

    /** True when a deadline is set and the clock is strictly past it. Any thread. */
    bool isDeadlineExceeded() const;

    /** Sets the deadline as an absolute time of the processor's clock (0 = none). */
    void setDeadlineNanos (int64_t deadlineNanos) noexcept { m_deadline.store (deadlineNanos); }

    /** The processor's monotonic clock in nanoseconds (replaceable by suites). */
    int64_t nowNanos() const;

    /** Replaces the monotonic clock (suites); empty restores the steady clock. Before a run only. */
    void setClockForTesting (SteadyClock clock) { m_clock = std::move (clock); }

    /** Replaces the per-file step (suites): the file loops, jobs, counts,
        errors and progress run for real around it. Before a run only. */
    void setFileProcessorForTesting (FileProcessor processor) { m_fileProcessorOverride = std::move (processor); }

    /** Looks a preset name up in the catalog and fills presetFile when found. */
    void resolvePresetFromCatalog (ProcessingOptions& options);
    /** Same as resolvePresetFromCatalog; the application-object road calls it so. */
    void resolvePresetByName (ProcessingOptions& options) { resolvePresetFromCatalog (options); }

    /** The preset manager, made on first use (over the services, else over a temporary folder). */
    PresetManager& getPresetManager();

    /** The checks of a batch, in order; builds the isolated infrastructure on the way. */
    BatchValidationResult validateBatchEnvironment (const ProcessingOptions& options);

    /** Builds (once) the offline adapter, audio system, session and Edit and connects the graph to them. */
    bool initializeIsolatedInfrastructure (juce::String& error, bool quiet);

    /** A lighter preparation of the same members for front ends that drive the session themselves. */
    bool prepareInfrastructure (juce::String& error);

    /** The session of the isolated infrastructure, or null before it exists. */
    AudioSession* getIsolatedAudioSession() const noexcept { return m_audioSession; }

    /** The batch's graph; null once the run's teardown destroyed it. */
    SorvelNodeGraph* getNodeGraph() const noexcept { return m_nodeGraph.get(); }

    /** The output node ids of the batch graph; empty without a graph. */
    std::vector<uint32_t> getOutputNodeIds() const;

    /** The closing line of a run without a reporter: "Processing complete: 3 successful, 1 failed, ...". */
    static juce::String formatProcessingSummary (const ProcessingResults& results);

    /** The name a run shows for its preset. */
    static juce::String getPresetDisplayName (const ProcessingOptions& options);

    /** The input files of the options: audio file candidates below inputPath
        (a supported extension is enough; an unreadable one fails in its turn). */
    static juce::Array<juce::File> discoverAudioFiles (const ProcessingOptions& options);

    /** Stops the progress dispatcher and shuts the render context pool down
        (a front end's own teardown; a batch run does the same in its cleanup). */
    void shutdownResourcePool();

    /** Standard output, and "[VERBOSE] " + text to the log when alsoLog. */
    void printStatus (const juce::String& text, bool alsoLog = false) const;
    /** "ERROR: " + text to standard error and the log. */
    void printError (const juce::String& text) const;
    /** To the log only, in verbose runs or when forced. */
    void logVerbose (const juce::String& text, bool force = false) const;

protected:
    /** Called by the teardown right after the progress dispatcher is stopped and destroyed. */
    virtual void onProgressDispatcherStopped() {}
    /** Called by the teardown right after the console progress reporter is destroyed. */
    virtual void onProgressReporterDestroyed() {}

private:
    friend class FileProcessingJob;

    bool tryBeginRun (juce::String& refusal);
    void endRun();
    ProcessingResults finishRun (ProcessingResults results);
    void cleanupAfterProcessing();

    bool validatePresetFile (const juce::File& presetFile, juce::String& error, bool quiet);
    bool loadPresetGraph (const juce::File& presetFile, bool quiet);
    bool loadGraphFromPresetDocument (const juce::var& document, const juce::File& presetFile);
    void applyRenderOverridesToOutputNodes (const ProcessingOptions& options);
    bool initializeResourcePool (juce::String& error);
    bool initializeProgressDispatcher (const ProcessingOptions& options);
    void postProgress (const ProgressDispatcher::ProgressInfo& info);

    bool runSequential (const juce::Array<juce::File>& files, const ProcessingOptions& options, ProcessingResults& results);
    bool runOnThreadPool (const juce::Array<juce::File>& files, const ProcessingOptions& options, int workers,
                          ProcessingResults& results);
public:
    /** Counts one file's outcome into the results, adds the error line and
        the collector entry of a failed or cancelled file, reports that line
        and returns the progress record of the finished file. The caller
        holds whatever lock guards the results. */
    static ProgressDispatcher::ProgressInfo countFileOutcome (const juce::File& file, RenderResult outcome,
                                                            const juce::String& error, ProcessingResults& results,
                                                            ConsoleProgressReporter* reporter,
                                                            const std::function<void (const juce::String&)>& reportError);
private:

    /** The per-file step (output node id 0: every selected output): the
        file is rendered once per output through a leased render context.
        Suites replace it with setFileProcessorForTesting. Runs on a worker
        thread marked as an offline render worker. */
    RenderResult processFile (const juce::File& file, const ProcessingOptions& options, uint32_t outputNodeId,
                              juce::String& error);
    /** One output node, or with id 0 every selected output (the fan-out). */
    RenderResult processFileForOutput (const juce::File& file, const ProcessingOptions& options, uint32_t outputNodeId,
                                       juce::String& error);
    /** Every output of options.resolvedOutputNodeIds, one after another. */
    RenderResult processFileMultiOutput (const juce::File& file, const ProcessingOptions& options, juce::String& error);
    /** The shared loop of the fan-out and processFileMultiOutput (the wording differs). */
    RenderResult processSelectedOutputs (const juce::File& file, const ProcessingOptions& options, juce::String& error,
                                         bool multiOutputWording);
    /** The headless test mode's copy of the input to "<name>_processed.wav". */
    RenderResult processPassthroughCopy (const juce::File& file, const ProcessingOptions& options, juce::String& error);

    RenderContextPool::ContextLease acquireRenderContext (juce::String& error, uint32_t outputNodeId, int timeoutMs);
    bool setContextActiveOutputNode (RenderContextPool::ContextLease& lease, uint32_t outputNodeId, juce::String& error);
    bool renderFileToOutput (RenderContextPool::ContextLease& lease, const juce::File& input, const juce::File& output,
                             const SorvelNodes::RenderSettings& settings, uint32_t outputNodeId, juce::String& error,
                             bool& cancelled);
    bool renderWithInsertMode (RenderContextPool::ContextLease& lease, const juce::File& input, const juce::File& target,
                               const SorvelNodes::RenderSettings& settings, uint32_t outputNodeId,
                               const PriorDestinationInfo& prior, juce::String& error, bool& cancelled);
    /** The output ids the selection names, on the batch graph; unmatched entries are logged. */
    std::vector<uint32_t> resolveOutputsForFile (const ProcessingOptions& options, bool& graphHasOutputs);

    /** Refuses a selected output whose preset folder is absolute unless the
        command line names the folder or the user allowed it. Empty when all pass. */
    juce::String checkSelectedOutputFolders (const ProcessingOptions& options);
    /** Checks the outputs of every input without rendering and fills results. */
    void runDryRun (const BatchValidationResult& validation, const ProcessingOptions& options, ProcessingResults& results);
    /** Stops the progress dispatcher, then destroys the console reporter. */
    void releaseProgressResources();
    /** Stops and destroys the progress dispatcher (5000 ms), then calls its hook. */
    void stopProgressDispatcher();
    /** Releases every context and shuts the pool down within limitMs, then destroys it. */
    void shutdownRenderContextPool (int limitMs);

    std::shared_ptr<BatchRunContext> getCurrentRunContext() const;
    void publishRunContext (std::shared_ptr<BatchRunContext> context);
    void clearRunContextIf (const std::shared_ptr<BatchRunContext>& context);

    audioengine::Engine& m_engine;
    PluginManager* m_pluginManager = nullptr;
    ISorvelAppServices* m_appServices = nullptr;
    std::unique_ptr<ISorvelAppServices> m_ownedServices;
    SorvelCoreContext m_coreContext;
    int m_threadCount = 4;
    std::unique_ptr<PresetManager> m_presetManager;
    std::unique_ptr<SorvelNodeGraph> m_nodeGraph;
    std::unique_ptr<ConsoleProgressReporter> m_progressReporter;
    std::unique_ptr<RenderContextPool> m_renderContextPool;
    OutputPathReservationSet m_claimedOutputPaths;
    std::mutex m_graphQueryLock;   ///< worker threads read the batch graph's outputs one at a time
    bool m_allowAbsolutePresetOutputFolders = false;   ///< the user's setting, read when a run starts
    std::unique_ptr<ProgressDispatcher> m_progressDispatcher;
    std::function<void (const ProgressDispatcher::ProgressInfo&)> m_progressCallback;
    juce::var m_presetData;
    bool m_verbose = false;
    std::unique_ptr<juce::ThreadPool> m_threadPool;
    std::atomic<bool> m_cancelRequested { false };
    std::atomic<int64_t> m_deadline { 0 };
    std::function<bool()> m_cancellationCheck;
    bool m_headlessTestMode = false;
    bool m_explicitHeadlessTestMode = false;
    bool m_cleanupPerformed = false;
    bool m_cleanupSuppressed = false;
    std::atomic<bool> m_destroying { false };
    std::mutex m_runMutex;
    std::condition_variable m_runFinished;
    bool m_tearingDown = false;
    bool m_batchServed = false;
    int m_activeRuns = 0;
    std::shared_ptr<JobContext> m_jobContext;
    mutable std::mutex m_runContextMutex;
    std::shared_ptr<BatchRunContext> m_currentRunContext;
    std::unique_ptr<threading::HeadlessMessageThread> m_messageThread;
    std::unique_ptr<AudioEngineDeviceAdapter> m_deviceAdapter;
    std::unique_ptr<AudioSystemManager> m_audioSystemManager;
    AudioSession* m_audioSession = nullptr;
    juce::var m_cachedPresetJson;
    SteadyClock m_clock;
    FileProcessor m_fileProcessorOverride;

    JUCE_DECLARE_NON_COPYABLE (HeadlessBatchProcessor)
};

} // namespace sorvel
