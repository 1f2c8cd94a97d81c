// Stamping freshly built engine nodes with their graph generation.
#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/Models/NodeGraph/GenerationGuardedNode.h>
#include <sorvel_core/Models/NodeGraph/GenerationStamping.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelGraphNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainProcessingCore.h>

namespace sorvel::tests
{

class GraphBuildHelpersTests : public SorvelUnitTest
{
public:
    GraphBuildHelpersTests() : SorvelUnitTest ("GraphBuildHelpers", "Helpers") {}

    /** An engine node of a kind the stamping does not know. */
    struct StubNode : audioengine::graph::Node
    {
        audioengine::graph::NodeProperties getNodeProperties() override { return {}; }
        bool isReadyToProcess() override { return true; }
        void process (ProcessContext&) override {}
    };

    /** A guarded engine node (the tap fan-out node's kind). */
    struct GuardedNode : StubNode, graph::GenerationGuardedNode {};

    void runTest() override
    {
        using Readers = std::shared_ptr<std::atomic<int>>;

        beginTest ("applyGenerationIdToNode handles nullptr safely");
        applyGenerationIdToNode (nullptr, 42, {}, {});
        expect (true, "Reached this line without crashing on nullptr");

        beginTest ("applyGenerationIdToNode handles non-SorvelGraphNode types as no-op");
        {
            StubNode stub;
            auto readers = std::make_shared<std::atomic<int>> (0);
            applyGenerationIdToNode (&stub, 99, readers, {});
            expectEquals (readers.use_count(), (long) 1, "Reached this line without crashing on non-SorvelGraphNode; no reference kept");
        }

        beginTest ("applyGenerationIdToNode is idempotent (callable multiple times with no crash)");
        {
            SorvelNodes::SorvelGraphNode node (std::make_shared<SorvelNodes::SorvelGainProcessingCore> (7), 7);
            std::vector<Readers> counters;
            for (uint64_t id : { 1, 2, 3 })
            {
                counters.push_back (std::make_shared<std::atomic<int>> (0));
                applyGenerationIdToNode (&node, id, counters.back(), {});
            }
            expectEquals ((int) node.generation.load(), 3, "Multiple calls produce no crash and no exception; the last one wins");
            expect (node.generationReaders.load() == counters.back().get(), "the last counter is wired");
        }

        beginTest ("applyGenerationIdToNode accepts genId == 0 (the documented escape value)");
        {
            SorvelNodes::SorvelGraphNode node (std::make_shared<SorvelNodes::SorvelGainProcessingCore> (8), 8);
            applyGenerationIdToNode (&node, 5, {}, {});
            applyGenerationIdToNode (&node, 0, {}, {});
            expectEquals ((int) node.generation.load(), 0, "genId=0 is accepted without crash");
        }

        beginTest ("Each node kind keeps what it needs; an expired reference stores null");
        {
            auto readers = std::make_shared<std::atomic<int>> (0);
            auto retiring = std::make_shared<std::atomic<bool>> (false);

            TestAudioNode audio (9);
            applyGenerationIdToNode (&audio, 11, readers, retiring);
            {
                auto guard = audio.createGenerationGuard();
                expect (guard.isValid(), "an audio node used directly holds the counter");
                expectEquals (readers->load(), 1);
            }

            GuardedNode guarded;
            applyGenerationIdToNode (&guarded, 11, readers, retiring);
            {
                auto guard = guarded.createGenerationGuard();
                expect (guard.isValid(), "a guarded node holds counter and flag");
                retiring->store (true);
                expect (! guarded.createGenerationGuard().isValid(), "a retiring generation refuses new holds");
                retiring->store (false);
            }
            expectEquals (readers->load(), 0, "every hold was given back");

            Readers goneReaders = std::make_shared<std::atomic<int>> (0);
            std::weak_ptr<std::atomic<int>> weakReaders = goneReaders;
            goneReaders.reset();
            applyGenerationIdToNode (&guarded, 12, weakReaders, retiring);
            expect (! guarded.hasGenerationReaders() && ! guarded.createGenerationGuard().isValid(),
                    "an expired counter wires nothing");

        }
    }
};

static GraphBuildHelpersTests graphBuildHelpersTests;

} // namespace sorvel::tests
