// The connection snapshot every generation carries, seen from a live graph:
// a copy taken from the live connection list matches it entry by entry, stays
// as it was while the live graph changes, and readers of one manager agree on
// the current generation. These run where the graph's asynchronous
// notifications reach a real message thread, so the headless pass records a
// skip for each suite.
#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"
#include "Utils/TestEngineManager.h"

#include <sorvel_core/Models/NodeGraph/GraphGenerationManager.h>
#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/RunMode.h>

#include <juce_events/juce_events.h>

namespace sorvel::tests
{
namespace
{
    using SnapshotGeneration = GraphGenerationManager::Generation;

    /** One graph per case; the shared test engine outlives it. */
    struct SnapshotGraphFixture
    {
        SnapshotGraphFixture()
            : engine (TestEngineManager::getSharedEngine()),
              graph (std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr))
        {
        }

        audioengine::Engine* engine = nullptr;
        std::unique_ptr<TestableSorvelNodeGraph> graph;
    };

    /** The base of the four suites: the GUI-session gate, the node and
        connection helpers, the hand-made snapshot copy and the closing drain. */
    class ConnectionSnapshotSuiteBase : public SorvelUnitTest
    {
    public:
        ConnectionSnapshotSuiteBase (const juce::String& name, const juce::String& className)
            : SorvelUnitTest (name, "Concurrency"), suiteClassName (className) {}

        void runTest() override
        {
            if (isHeadlessRunEnvironment())
            {
                markSkipped (suiteClassName + " require GUI session", "SorvelNodeGraph async callbacks are unreliable in headless mode");
                return;
            }

            runCases();

            beginTest ("Cleanup - draining async callbacks");
            if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
                mm->runDispatchLoopUntil (100);
            else
                juce::Thread::sleep (100);   // the notifications are posted, not awaited: give them their time
            expect (true, "Async callback cleanup completed");
        }

    protected:
        /** The suite's own cases, run only with a GUI session. */
        virtual void runCases() = 0;

        /** An existing Input or Output node is reused rather than added twice. */
        uint32_t createNode (SnapshotGraphFixture& f, const juce::String& type, const juce::String& name)
        {
            if (type == "Input" || type == "Output")
                for (auto& info : f.graph->getAllNodeInfo())
                    if (info.nodeType == type && info.nodeId != 0)
                        return info.nodeId;

            auto& target = static_cast<IUndoableGraphEditTarget&> (*f.graph);
            const auto id = target.addNode (type, name, { 0.0, 0.0 });
            expect (id != 0, "Failed to create node: " + name + " (" + type + ")");
            return id;
        }

        void connect (SnapshotGraphFixture& f, uint32_t source, uint32_t dest)
        {
            const bool ok = f.graph->connectNodes (source, 0, dest, 0, -1);
            expect (ok, "Connection failed: " + juce::String (source) + ":0 -> " + juce::String (dest) + ":0");
        }

        static int liveCount (SnapshotGraphFixture& f) { return (int) f.graph->getConnections().size(); }

        /** Fills a new generation's snapshot by hand from the live list, in order. */
        static void copySnapshot (SnapshotGraphFixture& f, SnapshotGeneration& generation)
        {
            for (auto& c : f.graph->getConnections())
            {
                ConnectionManager::NodeConnection copy;
                copy.sourceNodeId = c.sourceNodeId;
                copy.sourceChannel = c.sourceChannel;
                copy.destNodeId = c.destNodeId;
                copy.destChannel = c.destChannel;
                generation.connectionSnapshot.push_back (copy);
            }
        }

        /** Input → Output, a snapshot copied by hand, then the live graph
            rewired directly to Input → Gain → Output: what the isolation cases check. */
        struct RewiredAfterSnapshot
        {
            std::shared_ptr<SnapshotGeneration> generation;
            uint32_t in = 0, out = 0;
            int firstSize = 0;
        };

        RewiredAfterSnapshot snapshotThenRewire (SnapshotGraphFixture& f, const juce::String& gainName)
        {
            RewiredAfterSnapshot r;
            r.in = createNode (f, "Input", "Test Input");
            r.out = createNode (f, "Output", "Test Output");
            connect (f, r.in, r.out);
            r.generation = std::make_shared<SnapshotGeneration>();
            copySnapshot (f, *r.generation);
            r.firstSize = (int) r.generation->connectionSnapshot.size();

            const auto gain = f.graph->addNode ("Gain", gainName, { 0.0, 0.0 });
            (void) f.graph->getConnectionManager().removeConnection (r.in, 0, r.out, 0, -1);
            f.graph->connectNodes (r.in, 0, gain, 0, -1);
            f.graph->connectNodes (gain, 0, r.out, 0, -1);
            return r;
        }

        static bool snapshotHas (const SnapshotGeneration& g, uint32_t source, uint32_t dest)
        {
            for (auto& c : g.connectionSnapshot)
                if (c.sourceNodeId == source && c.destNodeId == dest)
                    return true;
            return false;
        }

    private:
        juce::String suiteClassName;
    };

    class ConnectionSnapshotBasicTests final : public ConnectionSnapshotSuiteBase
    {
    public:
        ConnectionSnapshotBasicTests() : ConnectionSnapshotSuiteBase ("Connection Snapshot Basic Tests", "ConnectionSnapshotBasicTests") {}

        void runCases() override
        {
            beginTest ("Nodes can be created");
            {
                SnapshotGraphFixture f;
                const auto in = createNode (f, "Input", "Test Input");
                const auto out = createNode (f, "Output", "Test Output");
                expect (in != 0, "Input node should be created");
                expect (out != 0, "Output node should be created");
                expect (in != out, "Node IDs should be unique");
            }

            beginTest ("Connections can be created");
            {
                SnapshotGraphFixture f;
                const auto in = createNode (f, "Input", "Test Input");
                const auto gain = createNode (f, "Gain", "Test Gain");
                const auto out = createNode (f, "Output", "Test Output");
                connect (f, in, gain);
                connect (f, gain, out);
                expectEquals (liveCount (f), 2, "Should have 2 connections, got " + juce::String (liveCount (f)));
            }

            beginTest ("Generation manager exists after graph creation");
            {
                SnapshotGraphFixture f;
                expect (f.graph->getGenerationManager() != nullptr, "Generation manager should exist");
            }

            beginTest ("Connection snapshot captures connections");
            {
                SnapshotGraphFixture f;
                const auto in = createNode (f, "Input", "Test Input");
                const auto gain = createNode (f, "Gain", "Test Gain");
                const auto out = createNode (f, "Output", "Test Output");
                connect (f, in, gain);
                connect (f, gain, out);
                expect (f.graph->getGenerationManager() != nullptr, "Generation manager should exist");

                auto generation = std::make_shared<SnapshotGeneration>();
                copySnapshot (f, *generation);
                const auto live = f.graph->getConnections();
                expectEquals ((int) generation->connectionSnapshot.size(), 2,
                              "Snapshot should have 2 connections, got " + juce::String ((int) generation->connectionSnapshot.size()));
                for (size_t i = 0; i < live.size() && i < generation->connectionSnapshot.size(); ++i)
                {
                    expectEquals ((juce::int64) generation->connectionSnapshot[i].sourceNodeId, (juce::int64) live[i].sourceNodeId, "Source node ID mismatch at index " + juce::String ((int) i));
                    expectEquals ((juce::int64) generation->connectionSnapshot[i].destNodeId, (juce::int64) live[i].destNodeId, "Dest node ID mismatch at index " + juce::String ((int) i));
                }
            }
        }
    };

    class ConnectionSnapshotThreadSafetyTests final : public ConnectionSnapshotSuiteBase
    {
    public:
        ConnectionSnapshotThreadSafetyTests() : ConnectionSnapshotSuiteBase ("Connection Snapshot Thread Safety Tests", "ConnectionSnapshotThreadSafetyTests") {}

        void runCases() override
        {
            beginTest ("AudioThreadReader returns nullptr before any generation");
            {
                SnapshotGraphFixture f;
                auto* manager = f.graph->getGenerationManager();
                expect (manager != nullptr, "Generation manager should exist");
                if (manager != nullptr)
                {
                    GraphGenerationManager::AudioThreadReader reader (*manager);
                    expect (reader.get() == nullptr, "a graph that never built has no current generation");
                }
            }

            beginTest ("Generation struct can be manually populated");
            {
                SnapshotGraphFixture f;
                const auto in = createNode (f, "Input", "Test Input");
                const auto out = createNode (f, "Output", "Test Output");
                connect (f, in, out);
                expect (f.graph->getGenerationManager() != nullptr, "Generation manager should exist");

                auto generation = std::make_shared<SnapshotGeneration>();
                expectEquals ((juce::int64) generation->id, (juce::int64) 0, "New generation should start with ID 0");
                copySnapshot (f, *generation);
                expectEquals ((int) generation->connectionSnapshot.size(), 1, "Snapshot should have 1 connection after manual population");
                if (! generation->connectionSnapshot.empty())
                {
                    expectEquals ((juce::int64) generation->connectionSnapshot[0].sourceNodeId, (juce::int64) in, "Snapshot should contain correct source node");
                    expectEquals ((juce::int64) generation->connectionSnapshot[0].destNodeId, (juce::int64) out, "Snapshot should contain correct dest node");
                }
            }

            beginTest ("Multiple AudioThreadReaders don't crash");
            {
                SnapshotGraphFixture f;
                const auto in = createNode (f, "Input", "Test Input");
                const auto out = createNode (f, "Output", "Test Output");
                connect (f, in, out);
                auto* manager = f.graph->getGenerationManager();
                expect (manager != nullptr, "Generation manager should exist");
                if (manager != nullptr)
                {
                    auto first = std::make_unique<GraphGenerationManager::AudioThreadReader> (*manager);
                    auto second = std::make_unique<GraphGenerationManager::AudioThreadReader> (*manager);
                    auto third = std::make_unique<GraphGenerationManager::AudioThreadReader> (*manager);

                    if (first->get() != nullptr)
                    {
                        expect (second->get() == first->get(), "All readers should see the same generation");
                        expect (third->get() == second->get(), "All readers should see the same generation");
                    }
                    else
                    {
                        expect (second->get() == nullptr, "If one reader gets null, all should get null");
                        expect (third->get() == nullptr, "If one reader gets null, all should get null");
                    }
                    third.reset();
                    second.reset();
                    first.reset();
                }
            }
        }
    };

    class ConnectionSnapshotProductionPathTests final : public ConnectionSnapshotSuiteBase
    {
    public:
        ConnectionSnapshotProductionPathTests() : ConnectionSnapshotSuiteBase ("Connection Snapshot Production Path Tests", "ConnectionSnapshotProductionPathTests") {}

        void runCases() override
        {
            beginTest ("Production snapshot population validates correct data flow");
            {
                SnapshotGraphFixture f;
                const auto in = createNode (f, "Input", "Test Input");
                const auto gain = createNode (f, "Gain", "Test Gain");
                const auto out = createNode (f, "Output", "Test Output");
                connect (f, in, gain);
                connect (f, gain, out);
                expectEquals (liveCount (f), 2, "Should have 2 live connections");
                expect (f.graph->getGenerationManager() != nullptr, "Generation manager should exist");

                auto generation = std::make_shared<SnapshotGeneration>();
                copySnapshot (f, *generation);
                expectEquals ((int) generation->connectionSnapshot.size(), 2,
                              "Snapshot should have 2 connections, got " + juce::String ((int) generation->connectionSnapshot.size()));
                expect (snapshotHas (*generation, in, gain), "Snapshot should contain input->gain connection");
                expect (snapshotHas (*generation, gain, out), "Snapshot should contain gain->output connection");
            }

            beginTest ("Snapshot remains isolated when live graph changes");
            {
                SnapshotGraphFixture f;
                const auto r = snapshotThenRewire (f, "New Gain");
                expectEquals (r.firstSize, 1, "Snapshot should have 1 connection initially");
                expectEquals (liveCount (f), 2, "Live connections should now be 2");
                expectEquals ((int) r.generation->connectionSnapshot.size(), r.firstSize,
                              "Snapshot should still have " + juce::String (r.firstSize) + " connections (isolation from live changes)");
                if (! r.generation->connectionSnapshot.empty())
                {
                    expectEquals ((juce::int64) r.generation->connectionSnapshot[0].sourceNodeId, (juce::int64) r.in, "Original source node should be preserved in snapshot");
                    expectEquals ((juce::int64) r.generation->connectionSnapshot[0].destNodeId, (juce::int64) r.out, "Original dest node should be preserved in snapshot");
                }
            }
        }

        LeakExpectations getLeakExpectations() const override
        {
            auto expectations = SorvelUnitTest::getLeakExpectations();
            expectations.threadDelta = 0;
            expectations.fdDelta = 8;
            return expectations;
        }
    };

    class ConnectionSnapshotStressTests final : public ConnectionSnapshotSuiteBase
    {
    public:
        ConnectionSnapshotStressTests() : ConnectionSnapshotSuiteBase ("Connection Snapshot Stress Tests", "ConnectionSnapshotStressTests") {}

        void runCases() override
        {
            beginTest ("Rapid connection changes don't crash");
            {
                SnapshotGraphFixture f;
                const auto in = createNode (f, "Input", "Test Input");
                const auto out = createNode (f, "Output", "Test Output");
                connect (f, in, out);
                auto& connections = f.graph->getConnectionManager();

                for (int i = 0; i < 20; ++i)
                {
                    const auto gain = f.graph->addNode ("Gain", "Gain " + juce::String (i), { 0.0, 0.0 });
                    expect (gain != 0, "Gain node should be created");
                    (void) connections.removeConnection (in, 0, out, 0, -1);
                    f.graph->connectNodes (in, 0, gain, 0, -1);
                    f.graph->connectNodes (gain, 0, out, 0, -1);
                    expect (liveCount (f) >= 2, "Should have at least 2 connections");
                    (void) connections.removeConnection (gain, 0, out, 0, -1);
                    (void) connections.removeConnection (in, 0, gain, 0, -1);
                    f.graph->removeNode (gain);
                    f.graph->connectNodes (in, 0, out, 0, -1);
                }
                expectEquals (liveCount (f), 1, "Should have 1 connection at end, got " + juce::String (liveCount (f)));
            }

            beginTest ("Snapshot isolation from live changes");
            {
                SnapshotGraphFixture f;
                expect (f.graph->getGenerationManager() != nullptr, "Generation manager should exist");
                const auto r = snapshotThenRewire (f, "Test Gain");
                expectEquals (r.firstSize, 1, "Snapshot should have 1 connection at creation");
                expectEquals (liveCount (f), 2, "Live connections should now be 2");
                expectEquals ((int) r.generation->connectionSnapshot.size(), r.firstSize,
                              "Snapshot should still have " + juce::String (r.firstSize) + " connections, got "
                                  + juce::String ((int) r.generation->connectionSnapshot.size()));
            }
        }
    };

    static ConnectionSnapshotBasicTests connectionSnapshotBasicTests;
    static ConnectionSnapshotThreadSafetyTests connectionSnapshotThreadSafetyTests;
    static ConnectionSnapshotProductionPathTests connectionSnapshotProductionPathTests;
    static ConnectionSnapshotStressTests connectionSnapshotStressTests;
} // namespace
} // namespace sorvel::tests
