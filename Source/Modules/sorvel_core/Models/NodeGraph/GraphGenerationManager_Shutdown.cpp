#include "GraphGenerationManager.h"
#include <sorvel_core/utils/MessageThreadCheck.h>

#include <sorvel_core/utils/AudioThreadDetection.h>
#include <sorvel_core/utils/GuiMessageLoop.h>
#include <sorvel_core/utils/MessageManagerLockTimeout.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/TraceSwitches.h>

#include <cstdio>
#include <thread>

namespace
{
    void trace (const juce::String& line)
    {
        if (sorvel::isDtorTraceEnabled())
        {
            std::fprintf (stderr, "%s\n", line.toRawUTF8());
            std::fflush (stderr);
        }
    }

}

GraphGenerationManager::~GraphGenerationManager()
{
    // 1. No new weak-reference dispatch starts; scheduling entries return at once.
    trace ("[GGM_DTOR] Entry");
    quiesceState->isBeingDestroyed.store (true);
    shuttingDown.store (true);

    // 2. Timers are message-thread objects.
    trace ("[GGM_DTOR] Stopping timers");
    {
        auto stopTimers = [this]
        {
            if (processingTimer != nullptr)
                processingTimer->stopTimer();
            return true;
        };

        const bool running = processingTimer != nullptr && processingTimer->isTimerRunning();

        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! sorvel::isFrameworkMessageThreadNow() && running)
            sorvel::MessageThreadInvoker::invokeBlocking (stopTimers, 1000, "GraphGenerationManager::~GraphGenerationManager timer stop");
        else
            stopTimers();

        if (processingTimer != nullptr)
            processingTimer->stopTimer();
        processingTimer.reset();
    }
    trace ("[GGM_DTOR] Timers stopped");

    // 3. The background retirement thread.
    stopBackgroundProcessing.store (true);
    {
        const std::lock_guard<std::mutex> wake (backgroundWakeMutex);
        backgroundWake.notify_all();
    }
    {
        const std::lock_guard<std::mutex> lg (retirementThreadMutex);

        if (retirementThread != nullptr && retirementThread->joinable())
        {
            try
            {
                if (retirementThread->get_id() == std::this_thread::get_id())
                    retirementThread->detach();
                else
                    retirementThread->join();
            }
            catch (const std::exception& e)
            {
                std::fprintf (stderr, "[GGM_DTOR] thread::join failed: %s\n", e.what());
            }
        }

        retirementThread.reset();
    }
    trace ("[GGM_DTOR] Background thread joined");

    // 4. A pass that is still finishing.
    trace (juce::String ("[GGM_DTOR] Waiting for background processing to finish, active=")
           + (backgroundProcessingActive.load() ? "yes" : "no"));
    for (int waited = 0; backgroundProcessingActive.load(); waited += 10)
    {
        if (waited >= 1000)
        {
            trace ("[GGM_DTOR] Timeout waiting for background processing after 1000ms, proceeding with cleanup");
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // 5.-8.
    trace ("[GGM_DTOR] Background processing done, calling performShutdownCleanup");
    performShutdownCleanup();
    trace ("[GGM_DTOR] performShutdownCleanup complete");

    trace ("[GGM_DTOR] About to clear retiredGenerations");
    {
        const juce::ScopedLock sl (generationLock);
        std::vector<GenerationPtr> rest;
        rest.swap (retiredGenerations);
        releaseGenerations (rest);
    }
    trace ("[GGM_DTOR] retiredGenerations cleared");

    trace ("[GGM_DTOR] About to reset pendingGeneration");
    {
        std::vector<GenerationPtr> rest { std::move (pendingGeneration) };
        releaseGenerations (rest);
    }
    trace ("[GGM_DTOR] pendingGeneration reset");

    trace ("[GGM_DTOR] About to reset currentGeneration");
    {
        std::vector<GenerationPtr> rest { std::move (currentGeneration) };
        releaseGenerations (rest);
    }
    trace ("[GGM_DTOR] currentGeneration reset");

    // 9. The manager keeps no thread besides the retirement thread.
    trace ("[GGM_DTOR] About to reset m_backgroundThread");
    trace ("[GGM_DTOR] m_backgroundThread reset");

    // 10. The lists own what the retire slots point to: empty them without callbacks.
    trace ("[GGM_DTOR] About to explicitly cleanup hazard pointer manager");
    hazardPointers.stopReclaimThread();
    hazardPointers.abandonAllRetired();
    hazardPointers.clearDeleters();
    trace ("[GGM_DTOR] Hazard pointer manager cleaned up");

    // 11. Dispatches still in flight.
    if (sorvel::isGuiMessageLoopAvailable())
    {
        trace ("[GGM_DTOR] On async dispatch thread; skipping CV wait (self-quiesce bail-out, pending="
               + juce::String (quiesceState->inFlightDispatches.load()) + ")");
    }
    else
    {
        std::unique_lock<std::mutex> lock (quiesceState->mutex);
        const bool quiet = sorvel::threading::WeakRefDispatchHelper::cvWaitUntilInFlightZero (
            *quiesceState, lock, std::chrono::steady_clock::now() + std::chrono::milliseconds (2000));
        jassert (quiet); // dispatches still in flight after 2000 ms
        juce::ignoreUnused (quiet);
    }

    // 12. Queued calls find the manager gone.
    {
        auto mmLock = sorvel::acquireMessageManagerLockWithTimeout (0);
        masterReference.clear();
    }

    trace ("[GGM_DTOR] destructor body done (remaining members will destruct automatically)");
}

void GraphGenerationManager::performShutdownCleanup()
{
    std::vector<GenerationPtr> released;
    {
        const juce::ScopedLock sl (generationLock);

        try
        {
            auto invalidate = [] (const GenerationPtr& g) { if (g != nullptr) g->invalidated.store (true); };
            invalidate (currentGeneration);
            invalidate (pendingGeneration);
            for (auto& g : retiredGenerations)
                invalidate (g);
            for (auto& g : retainedGenerations)
                invalidate (g);

            liveGeneration.store (nullptr);
            stagedGeneration.store (nullptr);

            auto drain = [] (const GenerationPtr& g) { if (g != nullptr) g->waitForReadersThenDrain(); };
            drain (currentGeneration);
            if (pendingGeneration != currentGeneration)
                drain (pendingGeneration);
            for (auto& g : retiredGenerations)
                drain (g);
            for (auto& g : retainedGenerations)
                drain (g);

            released.push_back (std::move (currentGeneration));
            released.push_back (std::move (pendingGeneration));
            for (auto& g : retiredGenerations)
                released.push_back (std::move (g));
            for (auto& g : retainedGenerations)
                released.push_back (std::move (g));
            retiredGenerations.clear();
            retainedGenerations.clear();

            for (auto& slot : fallbackRetireSlots)
                slot.store (nullptr);
        }
        catch (...) {}

        // Released under the lock (the shutdown path); a generation that still
        // has readers is kept instead of freed.
        releaseGenerations (released);
    }
}

void GraphGenerationManager::resetAllGenerations()
{
    performShutdownCleanup();
    nextGenerationId.store (0);
}
