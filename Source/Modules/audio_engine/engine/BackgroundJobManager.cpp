#include "audio_engine/engine/BackgroundJobManager.h"

#include <algorithm>

namespace audioengine
{

namespace
{
    int getNumPoolThreads()
    {
        return juce::jmax (4, juce::SystemStats::getNumCpus());
    }

    constexpr int shutdownTimeoutMs = 5000;
}

ThreadPoolJobWithProgress::ThreadPoolJobWithProgress (const juce::String& name)
    : juce::ThreadPoolJob (name)
{
}

ThreadPoolJobWithProgress::~ThreadPoolJobWithProgress()
{
    if (manager != nullptr)
        manager->removeJob (this);
}

BackgroundJobManager::BackgroundJobManager()
    : pool (getNumPoolThreads())
{
}

BackgroundJobManager::~BackgroundJobManager()
{
    pool.removeAllJobs (true, shutdownTimeoutMs);

    // Jobs that outlive the manager (not owned, or stuck) must not call back into it.
    std::lock_guard<std::mutex> sl (lock);

    for (auto* job : jobs)
        job->manager = nullptr;

    jobs.clear();
}

void BackgroundJobManager::addJob (ThreadPoolJobWithProgress* job, bool takeOwnership)
{
    if (job == nullptr)
        return;

    {
        std::lock_guard<std::mutex> sl (lock);
        job->manager = this;

        if (std::find (jobs.begin(), jobs.end(), job) == jobs.end())
            jobs.push_back (job);
    }

    pool.addJob (job, takeOwnership);
}

void BackgroundJobManager::removeJob (ThreadPoolJobWithProgress* job)
{
    std::lock_guard<std::mutex> sl (lock);
    jobs.erase (std::remove (jobs.begin(), jobs.end(), job), jobs.end());
}

int BackgroundJobManager::getNumJobs() const
{
    std::lock_guard<std::mutex> sl (lock);
    return (int) jobs.size();
}

} // namespace audioengine
