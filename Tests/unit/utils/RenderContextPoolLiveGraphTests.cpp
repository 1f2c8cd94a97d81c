#include "TestHelpers/GraphTestEnvironment.h"
#include "TestHelpers/LogLineCapture.h"
#include "TestHelpers/RenderContextPoolFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"

#include <sorvel_core/Models/Presets/PresetManager.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainNode.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_engine_bridge/utils/RenderContextPool.h>

#include <future>
#include <thread>

namespace sorvel::tests
{
namespace
{
/** A clone source whose snapshot could not be taken. */
class LiveGraphEmptyPayloadSource final : public IRenderGraphCloneSource
{
public:
    RenderClonePayload createRenderClonePayload() override { return {}; }
};

/** Lets whatever serves as the message thread run for a moment: pumps the
    loop when the caller is the message thread, else waits on the future. */
template <typename Future>
bool liveGraphWaitPumping (Future& future, int limitMs)
{
    for (int waited = 0; waited < limitMs; waited += 10)
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm != nullptr && mm->isThisTheMessageThread())
            mm->runDispatchLoopUntil (10);
        if (future.wait_for (std::chrono::milliseconds (mm != nullptr && mm->isThisTheMessageThread() ? 0 : 10))
                == std::future_status::ready)
            return true;
    }
    return false;
}

/** A render-context pool meeting a live node graph: contexts filled from the
    graph or from preset data, and contexts destroyed only on the dispatch thread. */
class RenderContextPoolLiveGraphTests : public SorvelUnitTest
{
public:
    RenderContextPoolLiveGraphTests() : SorvelUnitTest ("RenderContextPool Live Graph", "Utils/RenderContextPool") {}

    void runTest() override
    {
        engine = requireTestEngine (*this);
        if (engine == nullptr)
            return;

        testInvalidPayloadSourceReturnsFalse();
        testValidSourceGraphClones();
        testClonePreservesNodeParameters();
        testOutputNodeIsSet();
        testCacheOwnedContextSkipsStandaloneEdit();
        testInitializeContextFromPresetData();
        testOffDispatchShutdownRoutesTeardownToDispatcher();
        testShutdownFromWorkerThreadDestroysOnDispatchThread();
    }

private:
    audioengine::Engine* engine = nullptr;

    struct PresetFolder
    {
        juce::File folder;
        std::unique_ptr<PresetManager> manager;
    };

    PresetFolder makePresetFolder()
    {
        PresetFolder p;
        p.folder = TestPaths::getSandboxRoot().getChildFile ("rcp_live_graph_tests_" + juce::Uuid().toDashedString().removeCharacters ("-"));
        p.folder.createDirectory();
        p.manager = std::make_unique<PresetManager> (p.folder, nullptr);
        return p;
    }

    std::unique_ptr<GraphTestEnvironment> makeGraphEnvironment()
    {
        auto env = std::make_unique<GraphTestEnvironment> (engine, true);
        env->withGraphOnMessageThread ([] (TestableSorvelNodeGraph& g)
        {
            // Connected: an offline render clone needs a route from Input to Output.
            const auto input = g.addNode ("Input", "Input", { 0.0, 0.0 });
            const auto output = g.addNode ("Output", "Output", { 0.0, 0.0 });
            g.connectNodes (input, 0, output, 0);
        });
        return env;
    }

    RenderContextPool::ContextLease leaseFrom (RenderContextPool& pool)
    {
        auto lease = pool.acquire (5000);
        expect (lease.isValid(), "Should acquire a context");
        return lease;
    }

    void testInvalidPayloadSourceReturnsFalse()
    {
        beginTest ("Invalid clone payload returns false");
        LiveGraphEmptyPayloadSource source;
        auto presets = makePresetFolder();
        RenderContextPool pool (*engine, presets.manager.get(), 1, 2, nullptr);
        auto lease = leaseFrom (pool);
        if (! lease.isValid())
            return;

        LogLineCapture log;
        expect (! pool.initializeFromLiveGraph (lease.getShared(), source, 0, {}),
                "Should return false when source produces an invalid payload");
        expectEquals (log.countContaining ("[RenderContextPool] initializeFromLiveGraph: source produced invalid clone payload"), 1);
    }

    void testValidSourceGraphClones()
    {
        beginTest ("Valid source graph clones successfully");
        auto env = makeGraphEnvironment();
        expect (env->graph != nullptr && ! env->graph->getAllNodeIds().isEmpty(), "Source graph should have nodes after populating");
        if (env->graph == nullptr)
            return;

        auto presets = makePresetFolder();
        RenderContextPool pool (*engine, presets.manager.get(), 1, 2, nullptr);
        auto lease = leaseFrom (pool);
        if (! lease.isValid())
            return;

        expect (pool.initializeFromLiveGraph (lease.getShared(), *env->graph, 0, {}), "Should successfully clone the source graph");
        expect (lease->nodeGraph != nullptr, "Context should have a nodeGraph after init");
        if (lease->nodeGraph != nullptr)
            expect (! lease->nodeGraph->getAllNodeIds().isEmpty(), "Cloned graph should have nodes");
    }

    void testClonePreservesNodeParameters()
    {
        beginTest ("Clone preserves node parameters");
        auto env = makeGraphEnvironment();
        unsigned gainId = 0;
        env->withGraphOnMessageThread ([&] (TestableSorvelNodeGraph& g)
        {
            gainId = g.addNode ("Gain", "TestGain", { 0.0, 0.0 });
            if (auto* gain = dynamic_cast<SorvelNodes::SorvelGainNode*> (g.getNode (gainId)))
                gain->setGainDb (-6.0f);
        });
        expect (gainId != 0, "Should add a gain node");

        auto presets = makePresetFolder();
        RenderContextPool pool (*engine, presets.manager.get(), 1, 2, nullptr);
        auto lease = leaseFrom (pool);
        if (! lease.isValid() || env->graph == nullptr)
            return;

        expect (pool.initializeFromLiveGraph (lease.getShared(), *env->graph, 0, {}), "Should clone successfully");
        bool found = false;
        if (auto* clone = lease->nodeGraph.get())
        {
            for (auto id : clone->getAllNodeIds())
            {
                if (auto* gain = dynamic_cast<SorvelNodes::SorvelGainNode*> (clone->getNode (id)))
                {
                    expectWithinAbsoluteError (gain->getGainDb(), -6.0f, 0.01f);
                    found = true;
                    break;
                }
            }
        }
        expect (found, "Cloned graph should contain a GainNode");
    }

    void testOutputNodeIsSet()
    {
        beginTest ("Output node is set correctly");
        auto env = makeGraphEnvironment();
        const auto outputs = env->graph != nullptr ? env->graph->getOutputNodeIds() : juce::Array<uint32_t>();
        expect (! outputs.isEmpty(), "The environment graph should have an Output node");
        if (outputs.isEmpty())
            return;

        const auto target = outputs.getFirst();
        auto presets = makePresetFolder();
        RenderContextPool pool (*engine, presets.manager.get(), 1, 2, nullptr);
        auto lease = leaseFrom (pool);
        if (! lease.isValid())
            return;

        expect (pool.initializeFromLiveGraph (lease.getShared(), *env->graph, target, {}), "Should clone with output node set");
        if (lease->nodeGraph != nullptr)
        {
            const auto actual = lease->nodeGraph->getActiveOutputNodeId();
            expect (actual == target, "Active output node should match target: got " + juce::String (actual)
                                          + ", expected " + juce::String (target));
        }
    }

    void testCacheOwnedContextSkipsStandaloneEdit()
    {
        beginTest ("Cache-owned context skips unused standalone Edit");
        auto env = makeGraphEnvironment();
        RenderContextPool pool (*engine, 1, 2, true, nullptr);
        auto lease = pool.acquire (5000);
        expect (lease.isValid(), "Should acquire a cache-owned context");
        if (! lease.isValid() || env->graph == nullptr)
            return;

        expect (! lease->hasEdit(), "Cache-owned context should not create an unused standalone AudioEngine Edit");
        expect (pool.initializeFromLiveGraph (lease.getShared(), *env->graph, 0, {}),
                "Cache-owned context should still initialize through real graph/audio-session code");
        expect (lease->nodeGraph != nullptr, "Context should hold the cloned graph");
        expect (lease->audioSession != nullptr, "Context should hold the production audio session");
    }

    void testInitializeContextFromPresetData()
    {
        auto env = makeGraphEnvironment();
        if (env->graph == nullptr)
            return;

        const auto document = env->graph->createRenderClonePayload().state.getProperty ("presetVar");
        uint32_t inputId = 0;
        for (auto id : env->graph->getAllNodeIds())
            if (! env->graph->getOutputNodeIds().contains (id))
                inputId = id;

        struct Case
        {
            const char* name;
            juce::var presetData;
            unsigned outputNodeId;
            bool expected;
            juce::String expectedLine;
        };

        const Case cases[] = {
            { "void preset data", juce::var(), 0, false, "RenderContextPool: Failed to load preset graph into context" },
            { "preset graph as JSON text, own output", juce::JSON::toString (document), 0, true, {} },
            { "output node id of an Input node", document, inputId, false,
              "RenderContextPool::initializeContext - Failed to set active output node " + juce::String (inputId) },
        };

        auto presets = makePresetFolder();
        RenderContextPool pool (*engine, presets.manager.get(), 1, 1, nullptr);

        for (const auto& c : cases)
        {
            beginTest (juce::String ("initializeContext: ") + c.name);
            auto lease = leaseFrom (pool);
            if (! lease.isValid())
                continue;

            LogLineCapture log;
            expect (pool.initializeContext (lease.getShared(), c.presetData, c.outputNodeId) == c.expected, c.name);
            if (c.expectedLine.isNotEmpty())
                expectEquals (log.countContaining (c.expectedLine), 1, c.name);
            else
                expect (lease->nodeGraph != nullptr && ! lease->nodeGraph->getOutputNodeIds().isEmpty(),
                        "The context graph should hold the preset's Output node");
        }
    }

    void testOffDispatchShutdownRoutesTeardownToDispatcher()
    {
        beginTest ("Off-dispatch shutdown routes RenderContext teardown to dispatcher");

        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        auto* headless = threading::HeadlessMessageThread::getRunningInstance();
        if (mm == nullptr && headless == nullptr)
            headless = threading::HeadlessMessageThread::getShared();
        if (mm == nullptr && headless == nullptr)
        {
            expect (true, "Skipped: no JUCE MessageManager or HeadlessMessageThread dispatcher is active");
            return;
        }

        auto contextBox = std::make_shared<RenderContext>();
        std::weak_ptr<RenderContext> weakContext = contextBox;

        std::mutex mutex;
        std::thread::id workerId;
        std::atomic<bool> workerExecuted { false }, destroyReturned { false }, hookObserved { false },
                          ranOnDispatcher { false }, ranInlineOnWorker { false };

        RenderContextPool::setDispatchDestroyHookForTesting ([&]
        {
            std::thread::id worker;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                worker = workerId;
            }
            if ((mm != nullptr && mm->isThisTheMessageThread()) || threading::HeadlessMessageThread::isCurrentThreadMessageThread())
                ranOnDispatcher = true;
            hookObserved = true;
            if (std::this_thread::get_id() == worker)
                ranInlineOnWorker = true;
        });
        struct HookGuard { ~HookGuard() { RenderContextPool::clearDispatchDestroyHookForTesting(); } } hookGuard;

        auto result = std::async (std::launch::async, [&]
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                workerId = std::this_thread::get_id();
            }
            workerExecuted = true;
            const bool destroyed = RenderContextPool::destroyContextForTesting (contextBox, 3000);
            destroyReturned = true;
            return destroyed;
        });

        const bool ready = liveGraphWaitPumping (result, 6000);
        expect (ready, "Off-dispatch destroy should complete while the dispatcher is pumped");
        if (ready)
            result.get();

        expect (workerExecuted.load(), "Worker should execute the destroy path");
        expect (destroyReturned.load(), "Off-dispatch destroy should return");
        expect (contextBox == nullptr, "Caller-held context reference should be moved into the destroy path");
        expectEquals ((int) weakContext.use_count(), 0, "Test RenderContext should be destroyed after dispatcher reset");
        expect (hookObserved.load(), "RenderContext destroy hook should observe contextBox->reset()");
        expect (ranOnDispatcher.load(), "RenderContext destruction must run on the active dispatcher");
        expect (! ranInlineOnWorker.load(), "RenderContext destruction must not run inline on the off-dispatch worker");
    }

    void testShutdownFromWorkerThreadDestroysOnDispatchThread()
    {
        beginTest ("Worker-thread shutdown tears down contexts through dispatch thread");
        if (! isEnvFlagEnabled ("SORVEL_GUI_ONLY"))
        {
            expect (true, "Skipped in headless mode: AudioEngine Edit teardown requires a real MessageManager lock");
            return;
        }

        auto env = makeGraphEnvironment();
        auto presets = makePresetFolder();
        auto pool = std::make_unique<RenderContextPool> (*engine, presets.manager.get(), 2, 4, nullptr);
        {
            auto lease = pool->acquire (5000);
            expect (lease.isValid(), "Should acquire a real context before worker shutdown");
            if (lease.isValid() && env->graph != nullptr)
                expect (pool->initializeFromLiveGraph (lease.getShared(), *env->graph, 0, {}),
                        "Sanity: context should hold real production graph state before shutdown");
        }

        auto result = std::async (std::launch::async, [&] { return pool->shutdown (5000); });
        const bool ready = liveGraphWaitPumping (result, 8000);
        expect (ready, "Worker-thread shutdown should complete while the dispatch loop is pumped");
        if (ready)
            expect (result.get(), "Worker-thread shutdown should report graceful completion");

        pool.reset();
    }
};

static RenderContextPoolLiveGraphTests renderContextPoolLiveGraphTests;

} // namespace
} // namespace sorvel::tests
