#include "RenderContext.h"

#include "RenderContextPool.h"

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>
#include <sorvel_core/utils/FileNamingUtility.h>
#include <sorvel_core/utils/MessageManagerLockTimeout.h>
#include <sorvel_core/utils/TraceSwitches.h>
#include <sorvel_engine_bridge/Audio/AudioEngineDeviceAdapter.h>
#include <sorvel_engine_bridge/Models/AudioSession.h>

#include <iostream>

namespace sorvel
{

namespace
{
RenderContextTestHook& renderContextDtorHook()
{
    static RenderContextTestHook hook;
    return hook;
}

void renderContextDtorTrace (const char* line)
{
    if (isDtorTraceEnabled())
        std::cerr << line << std::endl;
}

/** A small, stable number per thread for the lease record (0 means free). */
int32_t renderContextThreadNumber()
{
    static std::atomic<int32_t> next { 1 };
    thread_local const int32_t number = next.fetch_add (1);
    return number;
}

/** Leaked on purpose: an engine object that could not be destroyed where it may be. */
template <typename T>
void renderContextLeak (std::unique_ptr<T>& member)
{
    static std::mutex lock;
    static auto* graveyard = new std::vector<std::shared_ptr<void>>();
    const std::lock_guard<std::mutex> guard (lock);
    graveyard->push_back (std::shared_ptr<void> (member.release(), [] (void*) {}));
}

template <typename T>
void renderContextReset (std::unique_ptr<T>& member, const char* name)
{
    if (isDtorTraceEnabled())
        std::cerr << "[RC_DTOR] About to reset " << name << std::endl;

    try
    {
        member.reset();
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("[RC_DTOR] exception while resetting " + juce::String (name) + ": " + e.what());
    }
    catch (...)
    {
        juce::Logger::writeToLog ("[RC_DTOR] unknown exception resetting " + juce::String (name));
    }

    if (isDtorTraceEnabled())
        std::cerr << "[RC_DTOR] " << name << " reset complete" << std::endl;
}

/** Runs fn where engine objects may go: the dispatch thread, or any thread
    while it holds the message-manager lock. False when the lock could not
    be had; the caller then leaks. */
template <typename Fn>
bool renderContextEngineScope (Fn&& fn)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread() || RenderContextPool::isOnDispatchThread())
    {
        fn();
        return true;
    }

    auto lock = acquireMessageManagerLockWithDeadline (RenderContextPool::engineScopeLockMs);
    if (lock == nullptr || ! lock->lockWasGained())
        return false;

    fn();
    return true;
}
} // namespace

RenderContext::RenderContext() = default;

RenderContext::~RenderContext()
{
    invokeContextDestructorHook();
    renderContextDtorTrace ("[RC_DTOR] RenderContext destructor entry");

    if (nodeGraph != nullptr && audioSession != nullptr)
    {
        renderContextDtorTrace ("[RC_DTOR] About to disconnect nodeGraph from AudioSession");
        audioSession->clearSorvelNodeGraphIfCurrent (nodeGraph.get());
        nodeGraph->connectToAudioSession (nullptr);
        renderContextDtorTrace ("[RC_DTOR] nodeGraph disconnected from AudioSession");
    }

    if (! renderContextEngineScope ([this] { renderContextReset (nodeGraph, "nodeGraph"); }))
    {
        juce::Logger::writeToLog ("[RC_DTOR] MML scope-1 acquisition failed; intentionally leaking nodeGraph to avoid UB");
        renderContextLeak (nodeGraph);
    }

    if (audioSession != nullptr)
    {
        renderContextDtorTrace ("[RC_DTOR] About to run AudioSession::teardownForShutdown");
        try
        {
            audioSession->teardownForShutdown (false);
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog ("[RC_DTOR] exception during AudioSession shutdown: " + juce::String (e.what()));
        }
        catch (...)
        {
            juce::Logger::writeToLog ("[RC_DTOR] unknown exception during AudioSession shutdown");
        }
        renderContextDtorTrace ("[RC_DTOR] AudioSession::teardownForShutdown complete");
    }

    fileNaming.reset();
    fileCache.reset();

    if (! renderContextEngineScope ([this]
        {
            renderContextReset (audioSession, "audioSession");
            renderContextReset (deviceAdapter, "deviceAdapter");
            const std::lock_guard<std::mutex> lock (editLock);
            renderContextReset (edit, "edit");
        }))
    {
        juce::Logger::writeToLog ("[RC_DTOR] MML scope-2 acquisition failed; intentionally leaking audioSession + deviceAdapter + edit to avoid UB");
        renderContextLeak (audioSession);
        renderContextLeak (deviceAdapter);
        renderContextLeak (edit);
    }

    renderContextDtorTrace ("[RC_DTOR] destructor completing");
}

void RenderContext::markLeased()
{
    inUse.store (true);
    leaseThreadId.store (renderContextThreadNumber());
    lastAcquired = std::chrono::steady_clock::now();
}

void RenderContext::markAvailable()
{
    currentInputFile.clear();
    currentOutputFile.clear();
    leaseThreadId.store (0);
    inUse.store (false);
}

void RenderContext::setContextDestructorHookForTesting (std::function<void()> hook)
{
    renderContextDtorHook().set (std::move (hook));
}

void RenderContext::clearContextDestructorHookForTesting()
{
    setContextDestructorHookForTesting ({});
}

void RenderContext::invokeContextDestructorHook()
{
    renderContextDtorHook().invoke();
}

} // namespace sorvel
