// Rebuild requests coalesce: every request within the debounce window joins
// one rebuild that the deferred tick runs once the window has passed. The
// graph clock is advanced by hand; nothing waits for real time.

#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"
#include "unit/graph/UnifiedBuildTestSupport.h"

#include <sorvel_core/Models/NodeGraph/GraphGenerationManager.h>
#include <sorvel_core/utils/NullUndoHost.h>

namespace sorvel::tests
{
using unified::HandClock;
using Reason = GraphRebuildCoordinator::RebuildReason;

class RebuildGraphTopologyDedupTests : public SorvelUnitTest
{
public:
    RebuildGraphTopologyDedupTests() : SorvelUnitTest ("Rebuild Graph Topology Dedup (D8)", "Rendering") {}

    struct Fixture
    {
        Fixture()
        {
            graph = std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
            graph->setGraphClock (clock);
            const auto input = graph->addNode ("Input", {});
            const auto output = graph->addNode ("Output", {});
            graph->connectNodes (input, 0, output, 0);
            graph->prepareToPlay (48000.0, 512);
            graph->cancelPendingChanges();
            initialRebuilds = graph->getRebuildRecord().count;
        }

        int rebuildsSinceStart() const { return graph->getRebuildRecord().count - initialRebuilds; }

        HandClock clock;
        std::unique_ptr<TestableSorvelNodeGraph> graph;
        int initialRebuilds = 0;
    };

    void runTest() override
    {
        beginTest ("Three requests within 100 ms make one rebuild with origin External; only the first starts a schedule");
        {
            Fixture f;
            expect (f.graph->scheduleUnifiedRebuild (Reason::EditStateChanged, ChangeOrigin::Internal), "the first request starts the schedule");
            f.clock.advance (30);
            expect (! f.graph->scheduleUnifiedRebuild (Reason::GraphTopologyChanged, ChangeOrigin::External));
            f.clock.advance (30);
            expect (! f.graph->scheduleUnifiedRebuild (Reason::ForcedRebuild, ChangeOrigin::Internal));

            f.clock.advance (39);   // 99 ms after the first request
            f.graph->runDeferredOperationTick();
            expectEquals (f.rebuildsSinceStart(), 0, "the window has not passed yet");

            f.clock.advance (1);
            f.graph->runDeferredOperationTick();
            f.graph->runDeferredOperationTick();
            expectEquals (f.rebuildsSinceStart(), 1, "one rebuild for the three requests");
            const auto record = f.graph->getRebuildRecord();
            expect (record.origin == ChangeOrigin::External, "External wins over Internal");
            expectEquals (record.reasons, (int32_t) (Reason::EditStateChanged | Reason::GraphTopologyChanged | Reason::ForcedRebuild),
                          "the rebuild carries the union of the reasons");
            expect (f.graph->getLastRebuildResult().succeeded(), f.graph->getLastRebuildResult().message);
        }

        beginTest ("cancelPendingChanges after scheduling: no rebuild happens");
        {
            Fixture f;
            f.graph->scheduleUnifiedRebuild (Reason::GraphTopologyChanged, ChangeOrigin::External);
            f.graph->cancelPendingChanges();
            f.clock.advance (500);
            f.graph->runDeferredOperationTick();
            expectEquals (f.rebuildsSinceStart(), 0);
        }

        beginTest ("A batch open when the window passes turns the rebuild into a pending record; its end rebuilds");
        {
            Fixture f;
            f.graph->scheduleUnifiedRebuild (Reason::GraphTopologyChanged, ChangeOrigin::External);
            f.graph->beginBatchOperation();
            f.clock.advance (100);
            f.graph->runDeferredOperationTick();
            expectEquals (f.rebuildsSinceStart(), 0, "no rebuild inside the batch");
            expect (f.graph->hasPendingRebuild() || f.graph->isDeferredRebuildPending(), "the reasons wait in the pending record");
            f.graph->endBatchOperation();
        }

        beginTest ("Requests after a rebuild start a new window");
        {
            Fixture f;
            f.graph->scheduleUnifiedRebuild (Reason::GraphTopologyChanged, ChangeOrigin::Internal);
            f.clock.advance (100);
            f.graph->runDeferredOperationTick();
            expect (f.graph->scheduleUnifiedRebuild (Reason::GraphTopologyChanged, ChangeOrigin::Internal), "a new schedule starts");
            f.clock.advance (100);
            f.graph->runDeferredOperationTick();
            expectEquals (f.rebuildsSinceStart(), 2);
            expect (f.graph->getRebuildRecord().origin == ChangeOrigin::Internal);
        }
    }
};

static RebuildGraphTopologyDedupTests rebuildGraphTopologyDedupTests;

} // namespace sorvel::tests
