// Generations made without a graph: their connection snapshot, and the
// generation manager's publish, swap, retirement and node-holder rules.
#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <sorvel_core/Models/NodeGraph/GenerationGuardedNode.h>
#include <sorvel_core/Models/NodeGraph/GenerationStamping.h>
#include <sorvel_core/Models/NodeGraph/GraphGenerationManager.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/NullUndoHost.h>

#include <cmath>
#include <mutex>
#include <thread>

namespace sorvel::tests
{
namespace
{
    using Generation = GraphGenerationManager::Generation;
    using GenerationPtr = GraphGenerationManager::GenerationPtr;

    constexpr double testRate = 48000.0;
    constexpr int testBlock = 64;

    /** Where and how often probe nodes were destroyed. */
    struct DestructionLog
    {
        std::mutex mutex;
        std::vector<std::thread::id> threads;

        int count()
        {
            const std::lock_guard<std::mutex> lg (mutex);
            return (int) threads.size();
        }
    };

    /** A guarded source: 0.25 × sin(2π·441·n / 48000) at the block's reference
        position, silence when its generation refuses the hold. Logs its destruction. */
    struct SineProbeNode final : audioengine::graph::Node, graph::GenerationGuardedNode
    {
        explicit SineProbeNode (DestructionLog* l = nullptr) : log (l) {}
        ~SineProbeNode() override
        {
            if (log != nullptr)
            {
                const std::lock_guard<std::mutex> lg (log->mutex);
                log->threads.push_back (std::this_thread::get_id());
            }
        }

        static float valueAt (int64_t n)
        {
            return (float) (0.25 * std::sin (juce::MathConstants<double>::twoPi * 441.0 * (double) n / testRate));
        }

        audioengine::graph::NodeProperties getNodeProperties() override { return { true, false, 1, 0, 1 }; }
        bool isReadyToProcess() override { return true; }

        void process (ProcessContext& context) override
        {
            auto* out = context.buffers.audio.getChannel (0);
            const auto guard = createGenerationGuard();

            for (audioengine::buffer::FrameCount i = 0; i < context.numSamples; ++i)
                out[i] = guard.isValid() ? valueAt (context.referenceSampleRange.getStart() + (int64_t) i) : 0.0f;
        }

        DestructionLog* log;
    };

    /** A generation that plays one prepared probe node, stamped with its reader state. */
    GenerationPtr makeGeneration (DestructionLog* log = nullptr)
    {
        auto g = std::make_shared<Generation>();
        auto node = std::make_unique<SineProbeNode> (log);
        applyGenerationIdToNode (node.get(), 0, g->readerCount, g->retiring);
        g->extraNodes.push_back (node.get());
        g->preparedGraph = audioengine::graph::node_player_utils::prepareToPlay (std::move (node), nullptr, testRate, testBlock);
        return g;
    }

    /** One block of the live generation, as the audio thread reads it; false when none was live. */
    bool processLiveBlock (GraphGenerationManager& manager, int64_t start, float* out)
    {
        audioengine::buffer::ChannelArrayBuffer<float> buffer (1, testBlock);
        buffer.getView().clear();
        audioengine::MidiMessageArray midi;

        GraphGenerationManager::AudioThreadReader reader (manager);
        auto* g = reader.get();
        if (g == nullptr || g->preparedGraph == nullptr)
            return false;

        audioengine::graph::Node::ProcessContext context { (uint32_t) testBlock, { start, start + testBlock }, { buffer.getView(), midi } };
        audioengine::graph::node_player_utils::processGraph (*g->preparedGraph, context);
        std::copy_n (buffer.getView().getChannel (0), testBlock, out);
        return true;
    }

    /** A clock the cases move by hand. */
    struct ManualClock final : public IGraphClock
    {
        int64_t now = 1000000;
        int64_t nowMs() const override { return now; }
    };

    struct CountedNode final : public SorvelNodes::SorvelNode
    {
        CountedNode (int32_t id, std::atomic<int>& destroyed) : SorvelNode (id, NodeType::Audio, "Counted"), destructions (destroyed) {}
        ~CountedNode() override { destructions.fetch_add (1); }
        std::atomic<int>& destructions;
    };

}

class ConnectionSnapshotFallbackTests : public SorvelUnitTest
{
public:
    ConnectionSnapshotFallbackTests() : SorvelUnitTest ("Connection Snapshot Fallback Tests", "Concurrency") {}

    void runTest() override
    {
        snapshotCases();
        publishAndSwap();
        republishEveryBlock();
        nodeHolders();
        readersThatNeverLeave();
    }

private:
    void snapshotCases()
    {
        beginTest ("Empty snapshot detection");
        {
            Generation g;
            expect (g.connectionSnapshot.empty(), "New generation should have empty snapshot");
            expectEquals ((int) g.id, 0, "a new generation has id 0");
        }

        beginTest ("Populated snapshot detection");
        {
            Generation g;
            g.connectionSnapshot.push_back ({ 1, 0, 2, 0, -1 });
            g.connectionSnapshot.push_back ({ 2, 0, 3, 0, -1 });
            expect (! g.connectionSnapshot.empty(), "Generation with connections should have non-empty snapshot");
            expectEquals ((int) g.connectionSnapshot.size(), 2, "Snapshot should have 2 connections");
        }

        beginTest ("Snapshot cleared on demand");
        {
            Generation g;
            g.connectionSnapshot.push_back ({ 1, 0, 2, 0, -1 });
            expect (! g.connectionSnapshot.empty(), "Should have connection");
            g.connectionSnapshot.clear();
            expect (g.connectionSnapshot.empty(), "Should be empty after clear");
        }
    }

    void publishAndSwap()
    {
        beginTest ("Publish, swap, publish, swap: ids 1 and 2; the drain destroys the replaced generation where retirement runs");
        {
            DestructionLog log;
            GraphGenerationManager manager;
            expectEquals ((int) manager.getLiveGenerationId(), -1, "nothing is live before the first swap");
            {
                GraphGenerationManager::AudioThreadReader reader (manager);
                expect (reader.get() == nullptr, "a reader before any generation gets none");
            }

            expectEquals ((int) manager.publishGeneration (makeGeneration (&log)), 1);
            expect (manager.hasCurrentGeneration(), "staged until the swap");
            expect (manager.swapGeneration());
            expect (! manager.swapGeneration(), "a swap with nothing staged changes nothing");
            expectEquals ((int) manager.getLiveGenerationId(), 1);

            expectEquals ((int) manager.publishGeneration (makeGeneration (&log)), 2);
            expect (manager.swapGeneration());
            expectEquals ((int) manager.getLiveGenerationId(), 2);

            const auto caller = std::this_thread::get_id();
            const bool bare = juce::MessageManager::getInstanceWithoutCreating() == nullptr
                              && ! threading::HeadlessMessageThread::isRunning();

            expect (manager.drainRetiredGenerations (1000), "nothing is left to retire");
            expectEquals (log.count(), 1, "generation 1 is destroyed, generation 2 plays on");
            expectEquals (manager.getRetiredGenerationCount(), 0);

            if (log.count() == 1 && bare)
                expect (log.threads.front() == caller, "without a message manager the caller destroys it");
        }

        beginTest ("resetAllGenerations, then publish: id 1");
        {
            GraphGenerationManager manager;
            for (int i = 0; i < 3; ++i)
                manager.publishGeneration (makeGeneration());
            manager.resetAllGenerations();
            expectEquals ((int) manager.publishGeneration (makeGeneration()), 1);
        }

        beginTest ("Publish twice without a swap: the first is retired (state 4) and the swap takes the second");
        {
            DestructionLog log;
            GraphGenerationManager manager;
            auto first = makeGeneration (&log);
            auto* firstRaw = first.get();
            manager.publishGeneration (std::move (first));
            manager.publishGeneration (makeGeneration (&log));

            expectEquals ((int) firstRaw->state.load(), (int) Generation::Retired);
            expectEquals (manager.getRetiredGenerationCount(), 1);
            expectEquals ((int) manager.peekPendingGeneration()->id, 2);
            expect (manager.swapGeneration());
            expectEquals ((int) manager.getLiveGenerationId(), 2, "the swap takes the second");
            expect (manager.drainRetiredGenerations (1000));
            expectEquals (log.count(), 1, "the never-played first one is destroyed");
        }
    }

    void republishEveryBlock()
    {
        beginTest ("A sine through a graph republished every block comes out complete: no skipped block of the live generation");

        constexpr int numBlocks = 64;
        GraphGenerationManager manager;
        std::vector<float> output ((size_t) (numBlocks * testBlock), 0.0f);

        manager.publishGeneration (makeGeneration());
        manager.swapGeneration();

        int missing = 0, wrong = 0;

        for (int block = 0; block < numBlocks; ++block)
        {
            // Even blocks run between a publish and its swap: the generation
            // still live must play them in full.
            const bool publishFirst = block % 2 == 0;
            if (publishFirst)
                expect (manager.publishGeneration (makeGeneration()) > 0);

            if (! processLiveBlock (manager, (int64_t) block * testBlock, output.data() + block * testBlock))
                ++missing;

            if (! publishFirst)
                expect (manager.publishGeneration (makeGeneration()) > 0);
            manager.swapGeneration();
        }

        for (int block = 0; block < numBlocks; ++block)
        {
            for (int i = 0; i < testBlock; ++i)
            {
                const auto n = (int64_t) block * testBlock + i;
                if (output[(size_t) n] != SineProbeNode::valueAt (n))
                {
                    ++wrong;
                    break;
                }
            }
        }

        expectEquals (missing, 0, "every block found a live generation");
        expectEquals (wrong, 0, "no block dropped, skipped or repeated");
        expectEquals ((int) manager.getLiveGenerationId(), numBlocks + 1);
        expect (manager.drainRetiredGenerations (2000), "the replaced generations are all destroyed");
    }

    void nodeHolders()
    {
        beginTest ("A node removed while a generation uses it is released when that generation is retired, then destroyed once");

        auto graph = std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
        ManualClock clock;
        graph->setGraphClock (clock);
        auto& registry = graph->getNodeRegistry();
        std::atomic<int> destroyed { 0 };
        registry.registerNode (std::make_shared<CountedNode> (300, destroyed));

        auto* manager = graph->getGenerationManager();
        expect (manager != nullptr, "the graph owns a generation manager from construction");
        if (manager == nullptr)
            return;

        auto using300 = makeGeneration();
        using300->graphNodeIds.push_back (300);
        expect (graph->publishGraphGeneration (std::move (using300)) > 0);

        expect (graph->removeNode (300));
        clock.now += NodeRegistry::extendedRetireGraceMs + 1000;
        expectEquals (registry.purgeRetiredNodes (false), 0, "held while its generation is live");

        expect (graph->publishGraphGeneration (makeGeneration()) > 0, "a rebuild without the node");
        expect (graph->drainDeferredGraphCleanup (2000), "the old generation is retired and destroyed");
        expectEquals (destroyed.load(), 0, "released, not yet deleted");

        expectEquals (registry.purgeRetiredNodes (false), 1, "the next purge deletes it");
        expectEquals (registry.purgeRetiredNodes (false), 0);
        expectEquals (destroyed.load(), 1, "destroyed exactly once");
    }

    void readersThatNeverLeave()
    {
        beginTest ("A generation whose reader never leaves is kept, counted and never freed");

        std::weak_ptr<Generation> watched;
        std::shared_ptr<std::atomic<int>> counter;
        const int abandonedBefore = GraphGenerationManager::getAbandonedGenerationCount();
        {
            GraphGenerationManager manager;
            auto g = makeGeneration();
            watched = g;
            counter = g->readerCount;
            manager.publishGeneration (std::move (g));
            manager.swapGeneration();
            counter->fetch_add (1); // a reader inside one of its nodes

            manager.publishGeneration (makeGeneration());
            manager.swapGeneration();
            expect (! manager.drainRetiredGenerations (0), "a generation with a reader is not collected");
            expect (! watched.expired());
        }

        expect (! watched.expired(), "kept after the manager is gone");
        expectEquals (GraphGenerationManager::getAbandonedGenerationCount(), abandonedBefore + 1, "counted once");
        counter->fetch_sub (1);
    }
};

static ConnectionSnapshotFallbackTests connectionSnapshotFallbackTests;

} // namespace sorvel::tests
