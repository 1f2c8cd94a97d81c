#include "FileProcessingJob.h"

#include <sorvel_core/utils/AudioThreadDetection.h>

namespace sorvel
{

FileProcessingJob::FileProcessingJob (std::shared_ptr<Context> c, const juce::File& f,
                                      const HeadlessBatchProcessor::ProcessingOptions& o)
    : juce::ThreadPoolJob ("ProcessFile_" + f.getFileName()), context (std::move (c)), file (f), options (o)
{
    if (context != nullptr)
        registration = std::make_unique<JobContext::ScopedJob> (context->jobContext);
}

FileProcessingJob::~FileProcessingJob()
{
    releaseRegistration();
}

void FileProcessingJob::releaseRegistration()
{
    if (released.exchange (true))
        return;
    registration.reset();
    if (context != nullptr)
        context->jobFinishedEvent.signal();
}

RenderResult FileProcessingJob::processFileThreadSafe (juce::String& error)
{
    if (context == nullptr)
    {
        error = "Processing context unavailable";
        return RenderResult::Failed;
    }
    if (context->isStopRequested() || (context->isCancelled && context->isCancelled()))
    {
        error = "Processing cancelled by user";
        return RenderResult::Cancelled;
    }
    if (! context->processFile)
    {
        error = "Processing services are not available";
        return RenderResult::Failed;
    }
    try
    {
        OfflineRenderWorkerScope offlineWorker;
        return context->processFile (file, options, 0, error);
    }
    catch (const std::exception& e)
    {
        error = "Thread-safe processing exception: " + juce::String (e.what());
        return RenderResult::Failed;
    }
}

juce::ThreadPoolJob::JobStatus FileProcessingJob::runJob()
{
    auto keepAlive = context;
    if (keepAlive == nullptr || ! isRegistered())
    {
        releaseRegistration();
        return jobHasFinished;
    }

    auto status = RenderResult::Failed;
    juce::String error;
    try
    {
        if (keepAlive->isStopRequested() || (keepAlive->isCancelled && keepAlive->isCancelled()))
        {
            error = "Processing cancelled by user";
            status = RenderResult::Cancelled;
            if (keepAlive->progressListener != nullptr)
                keepAlive->progressListener->processingStarted (file);
        }
        else if (keepAlive->isTearingDown && keepAlive->isTearingDown())
        {
            error = "Processing cancelled because processor teardown started";
            status = RenderResult::Cancelled;
        }
        else if (keepAlive->processFile)
        {
            if (keepAlive->progressListener != nullptr)
                keepAlive->progressListener->processingStarted (file);
            status = processFileThreadSafe (error);
        }
        else
        {
            error = "Processing services are not available";
        }
    }
    catch (const std::exception& e)
    {
        status = RenderResult::Failed;
        error = "Exception during processing: " + juce::String (e.what());
    }
    catch (...)
    {
        status = RenderResult::Failed;
        error = "Unknown exception during processing";
    }

    {
        const juce::ScopedLock guard (keepAlive->resultsLock);
        const auto record = HeadlessBatchProcessor::countFileOutcome (file, status, error, keepAlive->results,
                                                                      keepAlive->progressListener, keepAlive->reportError);
        try
        {
            if (keepAlive->progressCallback)
                keepAlive->progressCallback (record);
        }
        catch (...) {}   // a user callback never stops the batch
        if (keepAlive->progressDispatcher != nullptr)
            keepAlive->progressDispatcher->post (record);
    }

    if (options.failFast && status == RenderResult::Failed)
    {
        keepAlive->failFastTriggered = true;
        keepAlive->requestStop();
    }

    releaseRegistration();
    return jobHasFinished;
}

} // namespace sorvel
