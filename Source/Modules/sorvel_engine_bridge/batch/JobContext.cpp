#include "JobContext.h"

#include <chrono>

namespace sorvel
{

JobContext::ScopedJob::ScopedJob (std::shared_ptr<JobContext> c) : context (std::move (c))
{
    valid = context != nullptr && context->beginJob();
}

JobContext::ScopedJob::~ScopedJob()
{
    if (valid && context != nullptr)
        context->endJob();
}

bool JobContext::beginJob()
{
    std::lock_guard<std::mutex> guard (lock);
    if (cancelled)
        return false;
    ++outstanding;
    return true;
}

void JobContext::endJob()
{
    int left = 0;
    {
        std::lock_guard<std::mutex> guard (lock);
        left = --outstanding;
    }
    if (left <= 0)
        changed.notify_all();
}

void JobContext::cancel()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        cancelled = true;
    }
    changed.notify_all();
}

bool JobContext::isCancelled() const
{
    std::lock_guard<std::mutex> guard (lock);
    return cancelled;
}

bool JobContext::waitForJobs (int timeoutMs)
{
    std::unique_lock<std::mutex> guard (lock);
    auto none = [this] { return outstanding.load() <= 0; };
    if (timeoutMs == 0)
        return none();
    if (timeoutMs < 0)
    {
        changed.wait (guard, none);
        return true;
    }
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), none);
}

} // namespace sorvel
