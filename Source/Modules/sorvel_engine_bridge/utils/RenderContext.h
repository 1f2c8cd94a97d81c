#pragma once

#include <audio_engine/engine/Edit.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class SorvelNodeGraph;

namespace sorvel
{

class AudioEngineProcessedFileCache;
class AudioEngineDeviceAdapter;
class AudioSession;
class FileNamingUtility;

/** A process-wide callable the suites install to watch a step; the step
    calls a copy, taken under the slot's lock, outside that lock. */
class RenderContextTestHook
{
public:
    void set (std::function<void()> fn)
    {
        const std::lock_guard<std::mutex> guard (lock);
        hook = std::move (fn);
    }

    void invoke()
    {
        std::function<void()> copy;
        {
            const std::lock_guard<std::mutex> guard (lock);
            copy = hook;
        }
        if (copy)
            copy();
    }

private:
    std::mutex lock;
    std::function<void()> hook;
};

/**
    One render context of the offline render infrastructure: a complete,
    isolated rendering set-up with its own Edit, offline device adapter, audio
    session, file naming and a private node graph that receives a copy of the
    graph to render. Contexts are made and lent by RenderContextPool.

    Shared (std::shared_ptr) between the pool, its lessee and work handed to
    the message thread, so a late hand-over never touches a freed context.
    Engine objects are taken apart only where they may be: the destructor
    runs them down in a fixed order, on the dispatch thread or under the
    message-manager lock, and leaks a part rather than destroy it elsewhere.
*/
struct RenderContext
{
    RenderContext();
    ~RenderContext();

    /** Guards the Edit pointer and its creation: one Edit per context. */
    std::mutex editLock;
    /** Absent for contexts whose parent cache brings the Edit. */
    std::unique_ptr<audioengine::Edit> edit;
    std::unique_ptr<AudioEngineDeviceAdapter> deviceAdapter;

    /** Empty in headless runs and where a parent cache owns the caching. */
    std::shared_ptr<AudioEngineProcessedFileCache> fileCache;
    std::unique_ptr<FileNamingUtility> fileNaming;
    std::unique_ptr<AudioSession> audioSession;
    std::unique_ptr<SorvelNodeGraph> nodeGraph;

    // Lease bookkeeping; changed only under the pool's lease mutex, atomic so
    // statistics read without it.
    std::atomic<bool> inUse { false };
    std::atomic<int32_t> leaseThreadId { 0 };
    std::chrono::steady_clock::time_point lastAcquired {};
    juce::String currentInputFile;   ///< of the job now using the context; empty when free
    juce::String currentOutputFile;

    bool hasEdit()
    {
        const std::lock_guard<std::mutex> lock (editLock);
        return edit != nullptr;
    }

    void markLeased();
    void markAvailable();

    /** A callable run first in every RenderContext destructor (suites count
        destructions with it). Process-wide; the invoker calls a copy outside
        the hook's own lock. */
    static void setContextDestructorHookForTesting (std::function<void()> hook);
    static void clearContextDestructorHookForTesting();
    static void invokeContextDestructorHook();

    JUCE_DECLARE_NON_COPYABLE (RenderContext)
};

} // namespace sorvel
