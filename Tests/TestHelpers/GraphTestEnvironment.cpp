#include "GraphTestEnvironment.h"

#include <sorvel_core/utils/DefaultSettingsStore.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_engine_bridge/Audio/AudioEngineDeviceAdapter.h>
#include <sorvel_engine_bridge/Models/AudioSession.h>

#include <atomic>
#include <cstdlib>

namespace
{
    /** The graph and session the destructor releases exactly once, whichever
        of the posted release and the fallback on the calling thread runs first. */
    struct ScopedGraphResources
    {
        std::unique_ptr<TestableSorvelNodeGraph> graph;
        std::unique_ptr<sorvel::AudioSession> session;
        std::atomic<bool> released { false };

        void release()
        {
            if (released.exchange (true))
                return;

            if (graph != nullptr)
            {
                graph->connectToAudioSession (nullptr);
                if (session != nullptr)
                    session->clearSorvelNodeGraphIfCurrent (graph.get());
                graph->stopTimers (session.get());
            }

            session.reset();
            graph.reset();
        }
    };

    int teardownDrainLimitMs()
    {
        const auto* raw = std::getenv ("SORVEL_TEARDOWN_DRAIN_MS");
        const int value = raw != nullptr ? std::atoi (raw) : 1000;
        return value < 1 ? 1 : value;
    }
}

GraphTestEnvironment::GraphTestEnvironment (audioengine::Engine* e, bool clearOnStart)
    : engine (e), clearGraphOnStart (clearOnStart)
{
    headlessEnvironment = sorvel::isHeadlessRunEnvironment();
    if (headlessEnvironment)
        messageThreadLease = acquireSharedMessageThread();

    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr && ! sorvel::isEnvFlagEnabled ("SORVEL_GUI_ONLY"))
        juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

    initialiseEnvironment();
}

void GraphTestEnvironment::initialiseEnvironment()
{
    if (engine == nullptr)
        return;

    deviceAdapter = std::make_unique<sorvel::AudioEngineDeviceAdapter> (*engine, &sorvel::DefaultSettingsStore::instance());
    if (headlessEnvironment)
        deviceAdapter->initializeOffline();

    session = std::make_unique<sorvel::AudioSession> (*engine, *deviceAdapter, true, true);

    invokeOnMessageThread ([this]
    {
        graph = std::make_unique<TestableSorvelNodeGraph> (sorvel::NullUndoHost::instance(), nullptr);
        if (graph != nullptr && session != nullptr)
        {
            session->setTransportSuspended (true);
            session->setSorvelNodeGraph (graph.get());
        }
    }, "GraphTestEnvironment::initialiseEnvironment.createGraph", 10000);

    if (graph != nullptr && clearGraphOnStart)
        graph->clearGraph();
}

bool GraphTestEnvironment::invokeOnMessageThread (std::function<void()> fn, const juce::String& label, int limitMs)
{
    if (! fn)
        return true;

    return sorvel::MessageThreadInvoker::invokeBlocking ([fn = std::move (fn)]
    {
        try
        {
            fn();
            return true;
        }
        catch (...)
        {
            jassertfalse; // a step of the graph environment threw
            return false;
        }
    }, limitMs, label);
}

bool GraphTestEnvironment::withGraphOnMessageThread (const std::function<void (TestableSorvelNodeGraph&)>& fn)
{
    if (graph == nullptr)
        return false;

    auto* g = graph.get();
    return invokeOnMessageThread ([g, &fn] { fn (*g); }, "GraphTestEnvironment::withGraphOnMessageThread", 5000);
}

void GraphTestEnvironment::waitForPostedWork (int limitMs)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm != nullptr && mm->isThisTheMessageThread())
    {
        juce::Timer::callPendingTimersSynchronously();
        return;
    }

    // Both kinds of message thread run their work in order: a no-op that
    // returns means everything posted before it has run.
    sorvel::MessageThreadInvoker::invokeBlocking ([] { return true; }, limitMs, "GraphTestEnvironment drain");
}

GraphTestEnvironment::~GraphTestEnvironment()
{
    auto resources = std::make_shared<ScopedGraphResources>();
    resources->graph = std::move (graph);
    resources->session = std::move (session);

    const bool headlessRunning = sorvel::threading::HeadlessMessageThread::isRunning();
    const bool ownsShare = messageThreadLease.holdsReference && ! messageThreadLease.usesForeignThread;
    bool releasedOnMessageThread = false;

    if (! headlessRunning || ownsShare)
        releasedOnMessageThread = invokeOnMessageThread ([resources] { resources->release(); },
                                                         "GraphTestEnvironment::~GraphTestEnvironment", 30000);

    if (! releasedOnMessageThread)
        resources->release();

    waitForPostedWork (releasedOnMessageThread ? teardownDrainLimitMs() : 100);

    deviceAdapter.reset();
    engine = nullptr;
    juceInitialiser.reset();
    resources.reset();
    releaseSharedMessageThread (messageThreadLease);
}
