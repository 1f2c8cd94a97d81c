#pragma once

#include "BatchRunContext.h"

namespace sorvel
{

/**
    One input file of a thread-pool run. Registers itself with the run's job
    context when made (a job made on a cancelled context is not valid and is
    never submitted) and ends that registration exactly once: at the end of
    runJob, or in the destructor when it never ran. Counts its outcome into
    the run's results under the run's lock; nothing propagates out of runJob.
*/
class FileProcessingJob : public juce::ThreadPoolJob
{
public:
    using Context = HeadlessBatchProcessor::BatchRunContext;

    FileProcessingJob (std::shared_ptr<Context> context, const juce::File& file,
                       const HeadlessBatchProcessor::ProcessingOptions& options);

    /** Ends the registration when runJob did not. */
    ~FileProcessingJob() override;

    /** True when the job registered with a job context that was not cancelled. */
    bool isRegistered() const noexcept { return registration != nullptr && registration->isValid(); }

    /** Pool thread: one file, counted, reported, then the registration ends. */
    JobStatus runJob() override;

private:
    RenderResult processFileThreadSafe (juce::String& error);
    void releaseRegistration();

    std::shared_ptr<Context> context;
    std::unique_ptr<JobContext::ScopedJob> registration;
    std::atomic<bool> released { false };
    juce::File file;
    HeadlessBatchProcessor::ProcessingOptions options;
};

} // namespace sorvel
