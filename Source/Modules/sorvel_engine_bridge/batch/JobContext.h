#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace sorvel
{

/**
    Counts the outstanding jobs of one batch run, cancels them and waits for
    them. Shared by the run and its jobs through a shared pointer, so a job
    that ends after the run was torn down still ends its registration safely.
    Any thread.
*/
class JobContext
{
public:
    /** Registers one job for its lifetime; not valid (and counting nothing)
        when made on a cancelled context. */
    class ScopedJob
    {
    public:
        explicit ScopedJob (std::shared_ptr<JobContext> context);
        ~ScopedJob();

        bool isValid() const noexcept { return valid; }

    private:
        std::shared_ptr<JobContext> context;
        bool valid = false;

        ScopedJob (const ScopedJob&) = delete;
        ScopedJob& operator= (const ScopedJob&) = delete;
    };

    /** False once cancelled; otherwise counts one more job. */
    bool beginJob();

    /** Counts one job less; wakes waiters when none is left. */
    void endJob();

    /** Makes later beginJob calls fail; running jobs go on. */
    void cancel();

    bool isCancelled() const;
    int outstandingJobs() const noexcept { return outstanding.load(); }

    /** True when no job is outstanding. 0 only checks, a negative limit waits
        without bound, a positive one waits at most that many milliseconds.
        Cancellation alone does not end the wait. */
    bool waitForJobs (int timeoutMs);

private:
    mutable std::mutex lock;
    std::condition_variable changed;
    bool cancelled = false;
    std::atomic<int> outstanding { 0 };
};

} // namespace sorvel
