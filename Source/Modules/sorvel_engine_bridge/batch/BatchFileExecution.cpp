#include "FileProcessingJob.h"

#include <sorvel_core/utils/AudioThreadDetection.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_engine_bridge/utils/ProgressDispatcher.h>

#include <future>

namespace sorvel
{

namespace
{
    /** Ten-millisecond steps: the message loop keeps turning when the caller is its thread. */
    void fileExecutionWaitStep (juce::WaitableEvent* event)
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm != nullptr && mm->isThisTheMessageThread())
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            return;
        }
        if (event != nullptr)
            event->wait (10);
        else
            juce::Thread::sleep (10);
    }
}

ProgressDispatcher::ProgressInfo HeadlessBatchProcessor::countFileOutcome (
    const juce::File& file, RenderResult outcome, const juce::String& error, ProcessingResults& results,
    ConsoleProgressReporter* reporter, const std::function<void (const juce::String&)>& reportError)
{
    switch (outcome)
    {
        case RenderResult::Success:
            ++results.successfulFiles;
            // One input may give several outputs; the reporter is shown the input.
            if (reporter != nullptr)
                reporter->processingCompleted (file, file);
            break;
        case RenderResult::Skipped: ++results.skippedFiles; break;
        case RenderResult::Failed:
        case RenderResult::Cancelled:
        {
            const bool failed = outcome == RenderResult::Failed;
            (failed ? results.failedFiles : results.cancelledFiles) += 1;
            const auto line = juce::String (failed ? "Failed to process " : "Cancelled: ") + file.getFileName() + ": " + error;
            results.errors.add (line);
            results.errorCollector->addError (file, error, "Unknown");
            try
            {
                if (reporter != nullptr)
                    reporter->processingFailed (file, error);
                else if (reportError)
                    reportError (line);
            }
            catch (...) {}
            break;
        }
    }

    ProgressDispatcher::ProgressInfo info;
    info.operation = "Batch Processing";
    info.currentItem = file.getFullPathName();
    info.completedItems = results.finishedFiles();
    info.totalItems = results.totalFiles;
    info.progress = results.totalFiles < 1 ? 0.0 : (double) info.completedItems / (double) results.totalFiles;
    info.isComplete = info.completedItems >= info.totalItems;
    info.isError = outcome == RenderResult::Failed || outcome == RenderResult::Cancelled;
    if (info.isError)
        info.errorMessage = error;
    return info;
}

void HeadlessBatchProcessor::postProgress (const ProgressDispatcher::ProgressInfo& info)
{
    try
    {
        if (m_progressCallback)
            m_progressCallback (info);
    }
    catch (...) {}   // a user callback never stops the batch
    if (m_progressDispatcher != nullptr)
        m_progressDispatcher->post (info);
}

bool HeadlessBatchProcessor::initializeProgressDispatcher (const ProcessingOptions& options)
{
    try
    {
        ProgressDispatcher::Config config;
        config.updateRateHz = 5.0;
        config.coalesceUpdates = true;
        config.consoleOutput = options.showProgress;
        config.consoleLineMode = options.verbose;
        config.maxQueueSize = 100;
        if (m_progressDispatcher != nullptr)
            m_progressDispatcher->stop (2000);
        m_progressDispatcher = std::make_unique<ProgressDispatcher> (config);
        m_progressCallback = options.progressCallback;

        // The user's callback already ran on the worker that finished the file (once per
        // record); the dispatcher only feeds the reporter's progress line.
        m_progressDispatcher->start ([this] (const ProgressDispatcher::ProgressInfo& info)
        {
            if (m_progressReporter == nullptr || info.currentItem.isEmpty())
                return;
            try
            {
                const auto fraction = info.totalItems < 1 ? info.progress : (double) info.completedItems / (double) info.totalItems;
                m_progressReporter->processingProgress (juce::File (info.currentItem), (float) fraction);
            }
            catch (...)
            {
                logVerbose ("Processing: " + info.currentItem + " (" + juce::String (info.completedItems) + "/"
                            + juce::String (info.totalItems) + ")");
            }
        });
        return true;
    }
    catch (const std::exception& e)
    {
        logVerbose ("Warning: Failed to initialize progress dispatcher: " + juce::String (e.what()), true);
        return false;
    }
}

bool HeadlessBatchProcessor::runSequential (const juce::Array<juce::File>& files, const ProcessingOptions& options,
                                            ProcessingResults& results)
{
    logVerbose (juce::jmin (m_threadCount, options.maxThreads) <= 1
                    ? "=== SEQUENTIAL: Using single-threaded processing (maxThreads=1) ==="
                    : "=== SEQUENTIAL: Using single-threaded processing (only 1 file) ===");

    auto report = [this] (const juce::String& line) { printError (line); };

    for (const auto& file : files)
    {
        if (isCancellationRequested())
        {
            logVerbose ("=== SEQUENTIAL: Cancellation requested, stopping batch processing ===");
            return true;
        }

        if (m_progressReporter != nullptr)
            m_progressReporter->processingStarted (file);

        juce::String error;
        auto task = std::async (std::launch::async, [this, &file, &options, &error]
        {
            try
            {
                OfflineRenderWorkerScope offlineWorker;
                return processFile (file, options, 0, error);
            }
            catch (const std::exception& e)
            {
                error = "Exception during processing: " + juce::String (e.what());
            }
            catch (...)
            {
                error = "Unknown exception during processing";
            }
            return RenderResult::Failed;
        });
        while (task.wait_for (std::chrono::seconds (0)) != std::future_status::ready)
            fileExecutionWaitStep (nullptr);
        const auto outcome = task.get();

        postProgress (countFileOutcome (file, outcome, error, results, m_progressReporter.get(), report));

        if (options.failFast && outcome == RenderResult::Failed)
        {
            results.terminationCause = TerminationCause::FailFast;
            printStatus ("Fail-fast: stopping after first render failure");
            break;
        }
    }
    return false;
}

bool HeadlessBatchProcessor::runOnThreadPool (const juce::Array<juce::File>& files, const ProcessingOptions& options,
                                              int workers, ProcessingResults& results)
{
    logVerbose ("=== THREAD POOL: Using " + juce::String (workers) + " threads for parallel processing ===");
    m_threadPool.reset();
    m_threadPool = std::make_unique<juce::ThreadPool> (workers);

    bool cancellationSeen = false;
    auto context = std::make_shared<BatchRunContext>();
    context->jobContext = m_jobContext;
    context->results = std::move (results);
    context->progressListener = m_progressReporter.get();
    context->progressDispatcher = m_progressDispatcher.get();
    context->progressCallback = m_progressCallback;
    std::weak_ptr<BatchRunContext> weak = context;
    context->isCancelled = [this, weak]
    {
        auto c = weak.lock();
        return c == nullptr || c->isStopRequested() || isCancellationRequested();
    };
    context->isTearingDown = [this] { return m_destroying.load(); };
    context->reportError = [this] (const juce::String& line) { printError (line); };
    context->processFile = [this] (const juce::File& f, const ProcessingOptions& o, uint32_t id, juce::String& e)
    {
        return processFile (f, o, id, e);
    };
    publishRunContext (context);

    std::vector<std::unique_ptr<FileProcessingJob>> jobs;
    for (const auto& file : files)
    {
        if (isCancellationRequested())
        {
            cancellationSeen = true;
            logVerbose ("=== THREAD POOL: Deadline/cancellation detected, stopping job submission after "
                        + juce::String ((int) jobs.size()) + " files ===");
            break;
        }
        auto job = std::make_unique<FileProcessingJob> (context, file, options);
        if (! job->isRegistered())
        {
            job.reset();
            cancellationSeen = cancellationSeen || context->isStopRequested() || m_cancelRequested.load();
            context->requestStop();
            logVerbose ("=== THREAD POOL: Job context cancelled before submission could complete ===");
            break;
        }
        m_threadPool->addJob (job.get(), false);
        jobs.push_back (std::move (job));
    }

    logVerbose ("=== THREAD POOL: Waiting for " + juce::String ((int) jobs.size()) + " jobs to complete ===");
    bool drained = false;
    while (context->jobContext->outstandingJobs() > 0)
    {
        if (! drained && isCancellationRequested())
        {
            cancellationSeen = true;
            logVerbose ("=== THREAD POOL: Cancellation requested, draining submitted jobs before releasing run context ===");
            context->requestStop();
            if (! m_threadPool->removeAllJobs (true, 5000))
            {
                logVerbose ("=== THREAD POOL: Cancellation drain exceeded 5000ms; blocking until worker jobs finish ===");
                m_threadPool->removeAllJobs (true, -1);
            }
            // Jobs removed before they ran never counted themselves; their destructors end their registrations.
            while (! jobs.empty())
                jobs.pop_back();
            drained = true;
            continue;
        }
        fileExecutionWaitStep (&context->jobFinishedEvent);
    }

    if (! drained)
    {
        if (! m_threadPool->removeAllJobs (true, 1000))
        {
            logVerbose ("=== THREAD POOL: Pool tidy-up exceeded 1000ms after active jobs drained; waiting indefinitely before destroying job storage ===");
            m_threadPool->removeAllJobs (true, -1);
        }
        jobs.clear();
    }

    {
        const juce::ScopedLock guard (context->resultsLock);
        results = std::move (context->results);
    }
    if (context->failFastTriggered.load())
    {
        results.terminationCause = TerminationCause::FailFast;
        printStatus ("Fail-fast: stopping after first render failure");
    }
    clearRunContextIf (context);
    logVerbose ("=== THREAD POOL: All jobs completed successfully ===");
    return cancellationSeen;
}

} // namespace sorvel
