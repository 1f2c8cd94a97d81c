#pragma once

#include <audio_engine/engine/Edit.h>

#include <memory>
#include <mutex>

namespace sorvel
{

class AudioEngineProcessedFileCache;

/**
    One render context of the offline render infrastructure: its own Edit
    and, where the run has one, its own processed-file cache. The session and
    the graph of a context join it with the render-context pool.

    Shared (std::shared_ptr) between the pool, its lessee and work handed to
    the message thread, so a late hand-over never touches a freed context.
*/
struct RenderContext
{
    /** Guards the Edit pointer and its creation: one Edit per context. */
    std::mutex editLock;
    std::unique_ptr<audioengine::Edit> edit;

    /** Empty in headless runs and where a parent cache owns the caching. */
    std::shared_ptr<AudioEngineProcessedFileCache> fileCache;

    bool hasEdit()
    {
        const std::lock_guard<std::mutex> lock (editLock);
        return edit != nullptr;
    }
};

} // namespace sorvel
