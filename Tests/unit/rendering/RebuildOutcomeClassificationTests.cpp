// What a rebuild reports: a rebuild that built nothing is a failure with a
// reason, never a silent success, and it leaves the live generation playing.

#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"
#include "unit/graph/UnifiedBuildTestSupport.h"

#include <sorvel_core/Models/NodeGraph/GraphGenerationManager.h>
#include <sorvel_core/Models/NodeGraph/UnifiedGraphBuilder.h>
#include <sorvel_core/utils/ThrottledLogging.h>
#include <sorvel_core/utils/NullUndoHost.h>

namespace sorvel::tests
{
using unified::HandClock;
using unified::LogCapture;
using unified::peakOf;
using unified::sineBlock;

class RebuildOutcomeClassificationTests : public SorvelUnitTest
{
public:
    RebuildOutcomeClassificationTests() : SorvelUnitTest ("Rebuild Outcome Classification", "Rendering") {}

    static std::unique_ptr<TestableSorvelNodeGraph> makeGraph()
    {
        return std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
    }

    /** Runs the rebuild entry and returns what it reported to its callback (-1: never called). */
    static int rebuildOutcome (SorvelNodeGraph& graph)
    {
        int outcome = -1;
        graph.rebuildGraphTopology ([&outcome] (bool ok) { outcome = ok ? 1 : 0; }, GraphRebuildCoordinator::GraphTopologyChanged, ChangeOrigin::External);
        return outcome;
    }

    static float playPeak (SorvelNodeGraph& graph)
    {
        auto in = sineBlock (2, 512, 0.25f);
        juce::AudioBuffer<float> out (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 10; ++i)
            graph.processBlock (in, out, midi, 0.0);
        return peakOf (out);
    }

    void runTest() override
    {
        resetThrottledLogKeys();

        beginTest ("Input and Output with no connection: the build fails with a message and no generation is built");
        {
            LogCapture log;
            auto graph = makeGraph();
            graph->addNode ("Input", {});
            graph->addNode ("Output", {});
            graph->prepareToPlay (48000.0, 512);

            const auto result = graph->getLastRebuildResult();
            expect (! result.succeeded(), "a graph without a route is a failed build");
            expect (result.message.contains ("no route from Input to Output"), result.message);
            expect (graph->isNoRouteToOutput());
            expectEquals ((int) graph->getGenerationManager()->getPublishCount(), 0, "no generation reported as built");
            expect (log.countContaining ("no route from Input to Output") >= 1, "the reason is in the log");
            expectEquals (rebuildOutcome (*graph), 0, "the callback hears of the failure");
            expectEquals (playPeak (*graph), 0.0f, "nothing plays");
        }

        beginTest ("A build the chain refuses: failure code, nothing published, the live generation keeps playing");
        {
            auto chain = unified::makeInputGainOutput();
            auto& graph = chain.graph;
            const auto gain = chain.gain, output = chain.output;
            graph->prepareToPlay (48000.0, 512);
            expect (graph->getLastRebuildResult().succeeded(), graph->getLastRebuildResult().message);
            expectWithinAbsoluteError (playPeak (*graph), 0.25f, 1.0e-4f);
            const auto published = graph->getGenerationManager()->getPublishCount();

            // A chain deeper than the build allows, instead of the single gain.
            graph->disconnectNodes (gain, 0, output, 0);
            auto previous = gain;
            for (int i = 0; i < 70; ++i)
            {
                const auto next = graph->addNode ("Gain", {});
                graph->connectNodes (previous, 0, next, 0);
                previous = next;
            }
            graph->connectNodes (previous, 0, output, 0);

            expectEquals (rebuildOutcome (*graph), 0, "the refused build is reported as a failure");
            expect (graph->getLastRebuildResult().code != GraphResult::None);
            expect (graph->getLastRebuildResult().message.contains ("deeper"), graph->getLastRebuildResult().message);
            expectEquals (graph->getGenerationManager()->getPublishCount(), published, "no generation published");
            expectWithinAbsoluteError (playPeak (*graph), 0.25f, 1.0e-4f, "the previous generation still plays");
        }

        beginTest ("No output node: code NoOutputNode, reported as a failure");
        {
            auto graph = makeGraph();
            const auto input = graph->addNode ("Input", {});
            const auto gain = graph->addNode ("Gain", {});
            graph->connectNodes (input, 0, gain, 0);
            graph->prepareToPlay (48000.0, 512);
            expectEquals (graph->getLastRebuildResult().code, (int32_t) GraphResult::NoOutputNode);
            expectEquals (rebuildOutcome (*graph), 0);
        }

        beginTest ("A failing rebuild logs once a minute per code");
        {
            resetThrottledLogKeys();
            HandClock clock;
            LogCapture log;
            auto graph = makeGraph();
            graph->setGraphClock (clock);
            graph->addNode ("Input", {});
            graph->addNode ("Output", {});
            graph->prepareToPlay (48000.0, 512);
            rebuildOutcome (*graph);
            rebuildOutcome (*graph);
            expectEquals (log.countContaining ("Unified graph rebuild failed: InvalidConnection"), 1, "repeats within a minute stay quiet");
            clock.advance (60000);
            rebuildOutcome (*graph);
            expectEquals (log.countContaining ("Unified graph rebuild failed: InvalidConnection"), 2, "a minute later it logs again");
        }

        beginTest ("Route problems are named: a cycle, a missing route, and none for a connected chain");
        {
            auto entry = [] (uint32_t id, const char* type, bool input)
            {
                GraphBuildSnapshot::NodeEntry e;
                e.nodeId = id;
                e.nodeType = type;
                e.isInputSource = input;
                return e;
            };
            auto link = [] (uint32_t s, uint32_t d) { ConnectionManager::NodeConnection c {}; c.sourceNodeId = s; c.destNodeId = d; return c; };

            GraphBuildSnapshot chain ({ entry (1, "Input", true), entry (100, "Gain", false), entry (2, "Output", false) },
                                      { link (1, 100), link (100, 2) }, 2);
            expect (UnifiedGraphBuilder::findRouteProblem (chain, 2).isEmpty());

            GraphBuildSnapshot cycle ({ entry (1, "Input", true), entry (100, "Gain", false), entry (101, "Gain", false), entry (2, "Output", false) },
                                      { link (1, 100), link (100, 101), link (101, 100), link (101, 2) }, 2);
            expectEquals (UnifiedGraphBuilder::findRouteProblem (cycle, 2), juce::String ("the connections contain a cycle"));

            GraphBuildSnapshot island ({ entry (1, "Input", true), entry (100, "Gain", false), entry (2, "Output", false) },
                                       { link (100, 2) }, 2);
            expectEquals (UnifiedGraphBuilder::findRouteProblem (island, 2), juce::String ("no route from Input to Output"));
        }
    }
};

static RebuildOutcomeClassificationTests rebuildOutcomeClassificationTests;

} // namespace sorvel::tests
