#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <vector>

namespace audioengine
{

class BackgroundJobManager;

/**
    A pool job that reports its progress. Added to an engine's
    BackgroundJobManager it is listed there until it is destroyed.
*/
class ThreadPoolJobWithProgress : public juce::ThreadPoolJob
{
public:
    explicit ThreadPoolJobWithProgress (const juce::String& name);

    /** Leaves the manager's list of jobs. */
    ~ThreadPoolJobWithProgress() override;

    /** Progress of the job, 0 to 1. Called from other threads. */
    virtual float getCurrentTaskProgress() = 0;

    /** Whether a user may cancel it. Default: no. */
    virtual bool canCancel() { return false; }

    /** The manager the job was added to (null before). */
    BackgroundJobManager* manager = nullptr;
};

/**
    Runs an engine's background jobs on its thread pool (at least four threads,
    so one stuck job cannot hold up the others) and lists them while they live.
    Thread-safe.
*/
class BackgroundJobManager
{
public:
    BackgroundJobManager();

    /** Signals every job to exit and waits a bounded time for them. */
    ~BackgroundJobManager();

    /** Lists the job and runs it; with ownership the pool deletes it once it has finished. */
    void addJob (ThreadPoolJobWithProgress* job, bool takeOwnership);

    /** Removes a job from the list (jobs do this when destroyed). */
    void removeJob (ThreadPoolJobWithProgress* job);

    /** Jobs listed: added and not yet destroyed. */
    int getNumJobs() const;

    juce::ThreadPool& getPool() noexcept { return pool; }

private:
    mutable std::mutex lock;
    std::vector<ThreadPoolJobWithProgress*> jobs;
    juce::ThreadPool pool;

    JUCE_DECLARE_NON_COPYABLE (BackgroundJobManager)
};

} // namespace audioengine
