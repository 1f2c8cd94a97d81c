#pragma once

#include "HeadlessBatchProcessor.h"

namespace sorvel
{

/**
    The shared state of one thread-pool run: made by executeProcessing, held
    by every FileProcessingJob of the run. The results are written only under
    resultsLock and moved back to the run only after every job has left.
*/
struct HeadlessBatchProcessor::BatchRunContext
{
    std::shared_ptr<JobContext> jobContext;
    ConsoleProgressReporter* progressListener = nullptr;
    ProgressDispatcher* progressDispatcher = nullptr;
    std::function<void (const ProgressDispatcher::ProgressInfo&)> progressCallback;
    std::function<bool()> isCancelled;
    std::function<bool()> isTearingDown;
    std::function<void (const juce::String&)> reportError;
    FileProcessor processFile;
    ProcessingResults results;
    juce::CriticalSection resultsLock;
    juce::WaitableEvent jobFinishedEvent;
    std::atomic<bool> cancelRequested { false };
    std::atomic<bool> failFastTriggered { false };

    /** The run must stop: no new job starts, the waiter wakes. */
    void requestStop()
    {
        cancelRequested = true;
        if (jobContext != nullptr)
            jobContext->cancel();
        jobFinishedEvent.signal();
    }

    /** cancelRequested, or the job context cancelled. */
    bool isStopRequested() const
    {
        return cancelRequested.load() || (jobContext != nullptr && jobContext->isCancelled());
    }
};

} // namespace sorvel
