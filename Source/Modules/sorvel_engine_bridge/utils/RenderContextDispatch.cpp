#include "RenderContextDispatch.h"

#include <audio_engine/engine/Engine.h>
#include <sorvel_core/utils/CriticalFileLogger.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/ThreadMarkers.h>
#include <sorvel_core/utils/TraceSwitches.h>

#include <mutex>

namespace sorvel
{

namespace
{
void trace (const juce::String& line)
{
    RenderContextDispatch::appendRenderTrace (line);
}

bool isGuiRequested()
{
    return isEnvFlagEnabled ("SORVEL_GUI_ONLY") || isEnvFlagEnabled ("SORVEL_ENABLE_UI_TESTS");
}

/** Headless run, or a headless message thread standing in for a GUI nobody asked for. */
bool isDirectMode()
{
    return ! isGuiRequested() && (isHeadlessRunEnvironment() || threading::HeadlessMessageThread::isRunning());
}

template <typename Fn>
bool runDirect (Fn&& fn)
{
    const DirectInvokeScope scope;
    return fn();
}

/** One message-thread attempt at a context's Edit, shared with the waiter. */
struct EditAttempt
{
    std::mutex lock;       // held by a running attempt; the waiter takes it to give up
    bool abandoned = false;
};

/** The posted half of createEditViaCallAsync. */
struct AsyncEditTask
{
    std::mutex lock;
    std::unique_ptr<audioengine::Edit> edit;
    bool abandoned = false;
    juce::WaitableEvent done;
};

audioengine::Edit::Options makeContextEditOptions (audioengine::Engine& engine)
{
    audioengine::Edit::Options options { engine };
    options.editState = audioengine::createEmptyEdit (engine);
    options.editProjectItemID = audioengine::ProjectItemID::createNewID (0);
    options.role = audioengine::EditRole::forEditing;
    options.loadContext = nullptr;
    options.numUndoLevelsToStore = 0;
    options.numAudioTracks = 1;
    return options;
}
} // namespace

RenderContextWaits& RenderContextWaits::get()
{
    static RenderContextWaits waits;
    return waits;
}

//==============================================================================
bool RenderContextDispatch::callOnMessageThreadBlocking (const std::function<bool()>& fn, int timeoutMs, juce::String& error)
{
    const bool guiRequested = juce::SystemStats::getEnvironmentVariable ("SORVEL_GUI_ONLY", {}).trim() == "1"
                           || juce::SystemStats::getEnvironmentVariable ("SORVEL_ENABLE_UI_TESTS", {}).trim() == "1";

    if (isHeadlessRunEnvironment() || (threading::HeadlessMessageThread::isRunning() && ! guiRequested))
    {
        trace ("RenderContextPool: callOnMessageThreadBlocking direct invoke (headless)");
        return runDirect (fn);
    }

    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
    {
        if (mm->isThisTheMessageThread())
            return fn();

        auto result = std::make_shared<bool> (false);
        const bool completed = MessageThreadInvoker::invokeBlocking ([fn, result] { *result = fn(); return true; }, timeoutMs,
                                                                     "RenderContextPool::callOnMessageThreadBlocking");
        if (completed)
        {
            trace ("RenderContextPool: callOnMessageThreadBlocking success");
            return *result;
        }

        error = "Timed out waiting for message thread";
        trace ("RenderContextPool: callOnMessageThreadBlocking timeout | context=" + error);
        return false;
    }

    trace ("RenderContextPool: callOnMessageThreadBlocking direct invoke (no MessageManager)");
    return runDirect (fn);
}

bool RenderContextDispatch::ensureEditOnMessageThread (const std::shared_ptr<RenderContext>& context, audioengine::Engine& engine,
                                                       juce::String& error, bool cacheOwnedByParent)
{
    trace ("RenderContextPool: ensureEditOnMessageThread begin");

    if (isDirectMode())
    {
        trace ("RenderContextPool: ensureEditOnMessageThread - headless mode, direct invoke");
        juce::String creationError;
        if (constructEditForContext (*context, engine, creationError, cacheOwnedByParent))
        {
            error = {};
            trace ("RenderContextPool: ensureEditOnMessageThread headless success");
            return true;
        }

        error = creationError.isNotEmpty() ? creationError : juce::String ("Edit creation failed in headless mode");
        trace ("RenderContextPool: ensureEditOnMessageThread headless failed | error=" + error);
        return false;
    }

    auto attempt = std::make_shared<EditAttempt>();
    auto creationError = std::make_shared<juce::String>();
    auto created = std::make_shared<bool> (false);
    auto* enginePtr = &engine;

    const bool completed = MessageThreadInvoker::invokeBlocking ([attempt, context, enginePtr, creationError, created, cacheOwnedByParent]
    {
        const std::lock_guard<std::mutex> lock (attempt->lock);
        if (attempt->abandoned)
            return false;  // the waiter gave up: whatever it did stands

        *created = constructEditForContext (*context, *enginePtr, *creationError, cacheOwnedByParent);
        return true;
    }, RenderContextWaits::get().messageThreadMs, "RenderContextPool::constructEditForContext");

    if (completed)
    {
        if (*created)
        {
            error = {};
            trace ("RenderContextPool: ensureEditOnMessageThread success");
            return true;
        }

        error = creationError->isNotEmpty() ? *creationError : juce::String ("Edit creation failed on message thread");
        trace ("RenderContextPool: ensureEditOnMessageThread invoke failed | error=" + error);
        return false;
    }

    {
        // Waits for an attempt that is running; one that has not started never will.
        const std::lock_guard<std::mutex> lock (attempt->lock);
        attempt->abandoned = true;
    }

    juce::Logger::writeToLog ("RenderContextPool: Message thread timeout creating Edit - falling back to headless creation");

    juce::String fallbackError;
    if (constructEditForContext (*context, engine, fallbackError, cacheOwnedByParent))
    {
        error = {};
        return true;
    }

    error = fallbackError.isNotEmpty() ? fallbackError : juce::String ("Timed out waiting for message thread to create Edit");
    trace ("RenderContextPool: ensureEditOnMessageThread fallback failed | error=" + error);
    return false;
}

bool RenderContextDispatch::constructEditForContext (RenderContext& context, audioengine::Engine& engine, juce::String& error,
                                                     bool cacheOwnedByParent)
{
    trace ("RenderContextPool: constructEditForContext enter");

    // Held for the whole creation: a second creator finds the first one's Edit.
    const std::lock_guard<std::mutex> lock (context.editLock);

    if (context.edit != nullptr)
    {
        trace ("RenderContextPool: constructEditForContext - Edit already exists, skipping creation");
        error = {};
        return true;
    }

    try
    {
        const auto options = makeContextEditOptions (engine);
        trace ("RenderContextPool: constructEditForContext creating Edit");

        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        const bool here = mm == nullptr || mm->isThisTheMessageThread() || isDirectMode();

        auto newEdit = here ? audioengine::Edit::createEdit (options) : createEditViaCallAsync (options, error);
        if (newEdit == nullptr)
        {
            if (error.isEmpty())
                error = "Failed to create Edit: the engine made none";
            return false;
        }

        context.edit = std::move (newEdit);
        trace ("RenderContextPool: constructEditForContext edit created");

        if (cacheOwnedByParent)
            trace ("RenderContextPool: constructEditForContext skipping AudioEngineProcessedFileCache (owned by parent cache)");
        else if (isHeadlessRunEnvironment())
            trace ("RenderContextPool: constructEditForContext skipping AudioEngineProcessedFileCache (headless)");

        // Outside those two cases the context's processed-file cache joins
        // here once the preview cache exists; until then it stays empty.

        error = {};
        trace ("RenderContextPool: constructEditForContext success");
        return true;
    }
    catch (const std::exception& e)
    {
        error = "Failed to create Edit: " + juce::String (e.what());
        trace ("RenderContextPool: constructEditForContext exception | " + error);
    }
    catch (...)
    {
        error = "Failed to create Edit: unknown exception";
        trace ("RenderContextPool: constructEditForContext unknown exception");
    }

    return false;
}

std::unique_ptr<audioengine::Edit> RenderContextDispatch::createEditViaCallAsync (const audioengine::Edit::Options& options,
                                                                                   juce::String& error)
{
    auto task = std::make_shared<AsyncEditTask>();

    const bool posted = MessageThreadInvoker::invokeAsync ([task, options]
    {
        {
            const std::lock_guard<std::mutex> lock (task->lock);
            if (! task->abandoned)
                task->edit = audioengine::Edit::createEdit (options);
        }
        task->done.signal();
    });

    if (posted && task->done.wait ((double) RenderContextWaits::get().callAsyncMs))
    {
        const std::lock_guard<std::mutex> lock (task->lock);
        return std::move (task->edit);
    }

    const std::lock_guard<std::mutex> lock (task->lock);
    task->abandoned = true;

    // Made just as the wait ran out: it is here, so it is used.
    if (task->edit != nullptr)
        return std::move (task->edit);

    error = "Timeout waiting for Edit creation on message thread";
    return {};
}

//==============================================================================
void RenderContextDispatch::appendRenderTrace (const juce::String& line)
{
    if (! isVerboseLoggingEnabled() && ! logging::CriticalFileLogger::isCriticalMessage (line))
        return;

    static const juce::File traceFile = []
    {
        auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        for (int i = 0; i < 8; ++i)
        {
            auto parent = folder.getParentDirectory();
            if (! parent.isDirectory() || parent == folder)
                break;
            folder = parent;
        }

        auto logs = folder.getChildFile ("test_logs");
        if (! logs.isDirectory())
            logs = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sorvel_headless_logs");

        logs.createDirectory();
        return logs.getChildFile ("unified_batch_trace.log");
    }();

    static std::mutex writeLock;
    const std::lock_guard<std::mutex> lock (writeLock);
    traceFile.appendText (line + "\r\n", false, false, nullptr);
}

} // namespace sorvel
