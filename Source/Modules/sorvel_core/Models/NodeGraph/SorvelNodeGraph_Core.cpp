#include "SorvelNodeGraph.h"
#include "UnifiedGraphBuilder.h"
#include <sorvel_core/Models/Playback/SafeNodePlayer.h>

#include "GraphSerializer.h"
#include "RegistryConnectionStore.h"

#include <sorvel_core/interfaces/IGraphAttachableSession.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/MessageManagerLockTimeout.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/TraceSwitches.h>

#include <cstdio>
#include <mutex>

std::atomic<int32_t> SorvelNodeGraph::lightweightBuildCallCount { 0 };

namespace
{
    std::mutex sharedFactoriesMutex;
    std::function<std::shared_ptr<sorvel::IAudioSession>()> ownedSessionFactory;
    sorvel::IEngineNodeFactory* sharedEngineNodeFactory = nullptr;

    std::shared_ptr<sorvel::IAudioSession> makeOwnedSession()
    {
        std::function<std::shared_ptr<sorvel::IAudioSession>()> factory;
        {
            const std::lock_guard<std::mutex> lg (sharedFactoriesMutex);
            factory = ownedSessionFactory;
        }
        return factory ? factory() : nullptr;
    }

    void dtorTrace (const char* line)
    {
        if (sorvel::isDtorTraceEnabled())
        {
            std::fprintf (stderr, "%s\n", line);
            std::fflush (stderr);
        }
    }

    void graphTrace (const juce::String& line)
    {
        if (sorvel::isGraphTraceEnabled())
            sorvel::logLine (sorvel::LogLevelInfo, "SorvelNodeGraph", line);
    }

    // Sessions whose release on the message thread timed out: parked so the
    // engine objects are never destroyed off the message thread.
    constexpr size_t sessionQuarantineCap = 32;
    std::mutex sessionQuarantineMutex;
    std::vector<std::shared_ptr<std::shared_ptr<sorvel::IAudioSession>>> sessionQuarantine;

    void quarantineSession (std::shared_ptr<std::shared_ptr<sorvel::IAudioSession>> carrier)
    {
        const std::lock_guard<std::mutex> lg (sessionQuarantineMutex);
        std::erase_if (sessionQuarantine, [] (auto& c) { return c == nullptr || *c == nullptr; });

        if (sessionQuarantine.size() >= sessionQuarantineCap)
        {
            sorvel::logLine (sorvel::LogLevelWarn, "SorvelNodeGraph",
                             juce::String (juce::CharPointer_UTF8 ("[SNG_DTOR] WARNING: ownedTestSession quarantine cap reached (32 entries) \xe2\x80\x94 dropping carrier on the floor; MT is severely wedged.")));
            return;
        }

        sessionQuarantine.push_back (std::move (carrier));
    }
}

//==============================================================================
/** Runs the graph's deferred operations every 10 ms on the message thread. */
class SorvelNodeGraph::DeferredOperationTimer final : public juce::Timer
{
public:
    explicit DeferredOperationTimer (SorvelNodeGraph& g) : graph (&g) {}
    void timerCallback() override
    {
        if (auto* g = graph.get(); g != nullptr && ! g->isShuttingDown())
            g->runDeferredOperationTick();
    }

private:
    juce::WeakReference<SorvelNodeGraph> graph;
};

void SorvelNodeGraph::stopDeferredOperationTimer()
{
    if (deferredOperationTimer != nullptr)
        deferredOperationTimer->stopTimer();
}

//==============================================================================
SorvelNodeGraph::SorvelNodeGraph (sorvel::IUndoHost& host, SorvelCoreContext* context)
    : undoHost (host), coreContext (context)
{
    connectionManager = std::make_unique<ConnectionManager> (nodeLock, static_cast<sorvel::IConnectionGraphHost&> (*this));
    nodeRegistry = std::make_unique<NodeRegistry> (nodeLock, *this, *connectionManager);
    connectionStore = std::make_unique<RegistryConnectionStore> (nodeLock, *nodeRegistry);
    connectionManager->setNodeStore (connectionStore.get());
    graphSerializer = std::make_shared<GraphSerializer> (nodeLock, *this, *nodeRegistry, *connectionManager);
    rebuildGuardState = std::make_unique<RebuildGuardState> (static_cast<sorvel::IGraphRebuildHost*> (this));

    stubNodeFactory = &sorvel::StubNodeFactory::instance();
    setEngineNodeFactory (nullptr);

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    notificationsDisabled = mm == nullptr || sorvel::isHeadlessRunEnvironment();

    if (mm == nullptr && ! sorvel::threading::HeadlessMessageThread::isRunning() && sorvel::isHeadlessRunEnvironment())
        headlessThread = std::make_unique<sorvel::threading::HeadlessMessageThread> (nullptr, 5000);

    if (notificationsDisabled && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        notificationsDisabled = false;

    // The mode coordinator only ever reports Unified; until it is built the
    // graph is in that mode by construction.
    graphTrace ("SorvelNodeGraph: Constructor initialized with mode: Unified");

    unifiedGraphBuilder = bridgeNodeFactory->createUnifiedGraphBuilder (*this);
    if (unifiedGraphBuilder != nullptr)
    {
        graphTrace ("SorvelNodeGraph: Created unified graph builder in constructor");
        graphTrace ("SorvelNodeGraph: UNIFIED MODE - Will rebuild when AudioSession is ready");
    }

    preparationNodeGraph = std::make_unique<audioengine::graph::NodeGraph>();
    createGenerationMachinery();

    const bool interactive = isMessageThreadNow() && ! sorvel::isHeadlessRunEnvironment();

    if (interactive)
    {
        addNode ("Input", "Input", { 1300.0, 1500.0 });
        if (const auto outputId = addNode ("Output", "Output", { 1700.0, 1500.0 }); outputId != 0)
            setActiveOutputNode (outputId);
    }

    deferredOperationTimer = std::make_unique<DeferredOperationTimer> (*this);
    if (interactive)
        deferredOperationTimer->startTimer (deferredTickIntervalMs);
}

SorvelNodeGraph::SorvelNodeGraph (sorvel::IAudioSession* session)
    : SorvelNodeGraph (sorvel::NullUndoHost::instance(), nullptr)
{
    attachToSessionAtConstruction (session);
}

SorvelNodeGraph::SorvelNodeGraph()
    : SorvelNodeGraph (sorvel::NullUndoHost::instance())
{
}

SorvelNodeGraph::SorvelNodeGraph (sorvel::IUndoHost& host)
    : SorvelNodeGraph (host, nullptr)
{
    ownedTestSession = makeOwnedSession();
    attachToSessionAtConstruction (ownedTestSession.get());
}

SorvelNodeGraph::SorvelNodeGraph (std::shared_ptr<sorvel::IAudioSession> session)
    : SorvelNodeGraph (std::move (session), sorvel::NullUndoHost::instance())
{
}

SorvelNodeGraph::SorvelNodeGraph (std::shared_ptr<sorvel::IAudioSession> session, sorvel::IUndoHost& host)
    : SorvelNodeGraph (host, nullptr)
{
    ownedTestSession = std::move (session);
    attachToSessionAtConstruction (ownedTestSession.get());
}

void SorvelNodeGraph::attachToSessionAtConstruction (sorvel::IAudioSession* session)
{
    if (session == nullptr)
        return;

    if (auto* attachable = dynamic_cast<sorvel::IGraphAttachableSession*> (session))
        attachable->setSorvelNodeGraph (this);
    else
        connectToAudioSession (session);
}

SorvelNodeGraph::~SorvelNodeGraph()
{
    // 1. Late debounce ticks find a changed generation; everything else checks shuttingDown.
    rebuildGuardState->rebuildGeneration.fetch_add (1);
    shuttingDown.store (true);

    // 3. The session forgets this graph only when it still points here.
    if (auto* attachable = dynamic_cast<sorvel::IGraphAttachableSession*> (audioSession))
        attachable->clearSorvelNodeGraphIfCurrent (this);

    // 4. Render listeners drop their pointers.
    std::vector<sorvel::IRenderGraphChangeListener*> listeners;
    {
        const juce::ScopedLock sl (renderListenerLock);
        listeners.swap (renderGraphChangeListeners);
    }
    for (auto* l : listeners)
        l->renderGraphSourceDestroyed (*this);

    // 5. Posted lambdas that run late find the graph gone; one running now
    //    (the message thread may be another thread) finishes first.
    postGate->close();
    {
        auto mmLock = sorvel::acquireMessageManagerLockWithTimeout (0);
        masterReference.clear();
    }

    // 6.
    undoHost.clearUndoHistory();

    // 8. Timers are message-thread objects.
    auto stopTimers = [this]
    {
        if (deferredOperationTimer != nullptr)
            deferredOperationTimer->stopTimer();
        if (rebuildGuardState->debounceTimer != nullptr)
            rebuildGuardState->debounceTimer->stopTimer();
        return true;
    };

    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || isMessageThreadNow() || deferredOperationTimer == nullptr)
        stopTimers();
    else
        sorvel::MessageThreadInvoker::invokeBlocking (stopTimers, 1000, "SorvelNodeGraph::~SorvelNodeGraph timer stop");

    // 9.
    {
        const juce::ScopedLock sl (rebuildGuardState->rebuildGuardLock);
        rebuildGuardState->reset();
    }

    // 10.
    if (audioSession != nullptr)
    {
        if (sessionListenerToken != 0)
            audioSession->removeChangedCallback (sessionListenerToken);
        sessionListenerToken = 0;
        audioSession = nullptr;
    }

    // 11-13.
    shutdownPlayback();
    {
        const juce::ScopedLock sl (nodeLock);
        clearGraphNoLock();
    }

    dtorTrace ("[SNG_DTOR] After clearGraphNoLock(), about to reset headless thread");
    headlessThread.reset();
    dtorTrace ("[SNG_DTOR] After headless thread reset");
    dtorTrace ("[SNG_DTOR] Timer already stopped, continuing cleanup");

    // 15. Members whose destructors assert off the message thread go under its lock.
    {
        auto mmLock = sorvel::acquireMessageManagerLockWithTimeout (0);
        livePlayer.reset();          // the engine graph goes before the generation it plays
        generationManager.reset();
        unifiedGraphBuilder.reset();
        ownBuilder.reset();
        transportContextManager.reset();
        rebuildGuardState->debounceTimer.reset();
        nodePlayerSlot.reset();
        graphSerializer.reset();
        if (connectionManager != nullptr)
            connectionManager->setNodeStore (nullptr);
        connectionStore.reset();
        nodeRegistry.reset();
        connectionManager.reset();
    }
    dtorTrace ("[SNG_DTOR] JUCE-asserting members explicitly reset under lock");

    // 16. A session the graph owns is released on the message thread.
    if (ownedTestSession != nullptr)
    {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || isMessageThreadNow())
        {
            ownedTestSession.reset();
        }
        else
        {
            auto carrier = std::make_shared<std::shared_ptr<sorvel::IAudioSession>> (std::move (ownedTestSession));
            const bool released = sorvel::MessageThreadInvoker::invokeBlocking ([carrier] { carrier->reset(); return true; }, 5000,
                                                                        "~SorvelNodeGraph::ownedTestSession.reset");
            if (! released)
            {
                sorvel::logLine (sorvel::LogLevelWarn, "SorvelNodeGraph",
                                 juce::String (juce::CharPointer_UTF8 ("[SNG_DTOR] WARNING: MT dispatch timed out for ownedTestSession.reset() \xe2\x80\x94 quarantining shared_ptr<AudioSession> to avoid off-MT engine destruction. Investigate MT wedge.")));
                jassertfalse; // the message thread did not take the session in time
                quarantineSession (std::move (carrier));
            }
        }
    }

    dtorTrace ("[SNG_DTOR] destructor body done");

    // 17.
    deferredOperationTimer.reset();
    rebuildGuardState.reset();
    graphModeManager.reset();
    IConnectionGraphHost::masterReference.clear();
}

//==============================================================================
void SorvelNodeGraph::setOwnedSessionFactory (std::function<std::shared_ptr<sorvel::IAudioSession>()> factory)
{
    const std::lock_guard<std::mutex> lg (sharedFactoriesMutex);
    ownedSessionFactory = std::move (factory);
}

void SorvelNodeGraph::setSharedEngineNodeFactory (sorvel::IEngineNodeFactory* factory)
{
    const std::lock_guard<std::mutex> lg (sharedFactoriesMutex);
    sharedEngineNodeFactory = factory;
}

void SorvelNodeGraph::setEngineNodeFactory (sorvel::IEngineNodeFactory* factory)
{
    if (factory == nullptr)
    {
        const std::lock_guard<std::mutex> lg (sharedFactoriesMutex);
        factory = sharedEngineNodeFactory;
    }

    bridgeNodeFactory = factory != nullptr ? factory : &sorvel::NullEngineNodeFactory::instance();
}

void SorvelNodeGraph::setVisualNodeFactory (sorvel::INodeFactory* factory)
{
    stubNodeFactory = factory != nullptr ? factory : &sorvel::StubNodeFactory::instance();
}

void SorvelNodeGraph::setGraphClock (const sorvel::IGraphClock& clock)
{
    graphClock = &clock;
    nodeRegistry->setClock (clock);
    rebuildGuardState->clock = &clock;
}

bool SorvelNodeGraph::isMessageThreadNow() const
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

//==============================================================================
void SorvelNodeGraph::connectToAudioSession (sorvel::IAudioSession* session)
{
    attachSessionUnderNodeLock (session);
    if (session == nullptr || shuttingDown.load())
        return;

    // Unified-mode steps, outside the node lock (a rebuild takes the guard
    // lock first): a session without an Edit only stops the debounce; with
    // one, a prepared graph rebuilds for it, and a recorded pending rebuild
    // is scheduled now that it may run.
    cancelPendingChanges();
    if (isEditlessSession())
        return;

    if (prepared)
        requestUnifiedRebuild (GraphRebuildCoordinator::GraphTopologyChanged);
    flushPendingRebuild();
}

void SorvelNodeGraph::attachSessionUnderNodeLock (sorvel::IAudioSession* session)
{
    const juce::ScopedLock sl (nodeLock);

    if (audioSession != nullptr && sessionListenerToken != 0)
        audioSession->removeChangedCallback (sessionListenerToken);
    sessionListenerToken = 0;

    audioSession = session;
    if (session == nullptr)
        return;

    // The session's changes feed the playback-speed check of rebuild
    // scheduling; the listener holds only a weak reference to the graph.
    if (! sorvel::isHeadlessRunEnvironment() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        juce::WeakReference<SorvelNodeGraph> weak (this);
        sessionListenerToken = session->addChangedCallback ([weak]
        {
            if (auto* g = weak.get(); g != nullptr && ! g->isShuttingDown())
                g->internalChangeCount.fetch_add (1);
        });
    }
}

void SorvelNodeGraph::stopTimers (sorvel::IAudioSession* session)
{
    if (deferredOperationTimer != nullptr)
        deferredOperationTimer->stopTimer();

    {
        const juce::ScopedLock sl (rebuildGuardState->rebuildGuardLock);
        if (rebuildGuardState->debounceTimer != nullptr)
            rebuildGuardState->debounceTimer->stopTimer();
        rebuildGuardState->pendingRebuild = false;
        rebuildGuardState->pendingReasonBits = 0;
    }

    unifiedGraphBuilder.reset();
    ownBuilder.reset();

    if (auto* attachable = dynamic_cast<sorvel::IGraphAttachableSession*> (session))
        attachable->clearSorvelNodeGraphIfCurrent (this);

    connectToAudioSession (nullptr);
}

void SorvelNodeGraph::runDeferredOperationTick()
{
    if (shuttingDown.load() || nodeRegistry == nullptr)
        return;

    runScheduledRebuildIfDue();
    nodeRegistry->purgeRetiredNodes (audioCallbackActive.load());
}

void SorvelNodeGraph::shutdownPlayback()
{
    playbackReady.store (false);
    hasPlayer.store (false);
    livePlayerRaw.store (nullptr);

    // A block already inside processBlock finishes before the player goes (bounded).
    for (int i = 0; i < 200 && audioCallbackActive.load(); ++i)
        juce::Thread::sleep (1);

    livePlayer.reset();
    prepared = false;
}

//==============================================================================
bool SorvelNodeGraph::isEditlessSession() const
{
    // Sessions that run without an Edit say so through the run environment
    // until the session interface reports it itself.
    return audioSession != nullptr && sorvel::isHeadlessRunEnvironment();
}

bool SorvelNodeGraph::isDeferredRebuildPending() const
{
    return rebuildGuardState != nullptr && rebuildGuardState->deferredRebuildPending;
}

bool SorvelNodeGraph::isPlayerUpdateSuppressed() const
{
    return false;
}

bool SorvelNodeGraph::isUnifiedMode() const
{
    // The mode coordinator never reports a transition outside a mode switch,
    // and the graph has no other mode.
    return true;
}

juce::var SorvelNodeGraph::getPerformanceStats()
{
    const juce::ScopedLock sl (nodeLock);
    auto* stats = new juce::DynamicObject();
    const auto counts = nodeRegistry->getNodeCounts();
    stats->setProperty ("processCallCount", static_cast<juce::int64> (processCallCount));
    stats->setProperty ("graphRebuildCount", static_cast<juce::int64> (graphRebuildCount));
    stats->setProperty ("totalProcessingTime", totalProcessingTime);
    stats->setProperty ("lastProcessTime", lastProcessTime);
    stats->setProperty ("lastRebuildTimeMs", lastRebuildTimeMs);
    stats->setProperty ("lastBufferSize", lastBufferSize);
    stats->setProperty ("lastChannelCount", lastChannelCount);
    stats->setProperty ("averageProcessTime", processCallCount > 0 ? totalProcessingTime / static_cast<double> (processCallCount) : 0.0);
    stats->setProperty ("totalNodeCount", counts.second);
    stats->setProperty ("audioNodeCount", counts.first);
    stats->setProperty ("connectionCount", static_cast<int> (connectionManager->getConnections().size()));
    stats->setProperty ("cacheSize", 0);
    stats->setProperty ("dirtyCacheCount", nodeRegistry->getDirtyNodeCount());
    return juce::var (stats);
}

int SorvelNodeGraph::getLightweightBuildCallCount()    { return lightweightBuildCallCount.load(); }
void SorvelNodeGraph::resetLightweightBuildCallCount() { lightweightBuildCallCount.store (0); }
