// The active path: the nodes whose signal reaches the output of the
// generation the graph plays. Nothing is on it before the first build.

#include "TestHelpers/SorvelUnitTest.h"
#include "UnifiedBuildTestSupport.h"

#include <sorvel_core/Models/NodeGraph/GraphGeneration.h>

namespace sorvel::tests
{

class ActivePathDetectionTests : public SorvelUnitTest
{
public:
    ActivePathDetectionTests() : SorvelUnitTest ("Active Path Detection", "Graph") {}

    void runTest() override
    {
        beginTest ("isNodeOnActivePath returns false before any build");
        {
            auto chain = unified::makeInputGainOutput();
            expect (! chain.graph->isNodeOnActivePath (42));
            expect (! chain.graph->isNodeOnActivePath (chain.gain), "connected, but nothing is built yet");
        }

        beginTest ("isNodeOnActivePath returns false for unknown node IDs");
        {
            auto chain = unified::makeInputGainOutput();
            chain.graph->prepareToPlay (48000.0, 512);
            expect (! chain.graph->isNodeOnActivePath (0));
            expect (! chain.graph->isNodeOnActivePath (99999));
        }

        beginTest ("After a build the chain to the output is on the path; an unconnected node is not");
        {
            auto chain = unified::makeInputGainOutput();
            const auto floating = chain.graph->addNode ("Gain", {});
            chain.graph->prepareToPlay (48000.0, 512);
            expect (chain.graph->getLastRebuildResult().succeeded(), chain.graph->getLastRebuildResult().message);
            for (auto id : { chain.input, chain.gain, chain.output })
                expect (chain.graph->isNodeOnActivePath (id), "node " + juce::String (id) + " on path");
            expect (! chain.graph->isNodeOnActivePath (floating), "floating gain not on path");
        }

        beginTest ("Active path set populated on the generation a build makes");
        {
            auto chain = unified::makeInputGainOutput();
            auto generation = chain.graph->buildGraphGeneration (chain.output, chain.graph->createGraphBuildSnapshot());
            expect (generation->activePathSet != nullptr);
            for (auto id : { chain.input, chain.gain, chain.output })
                expect (generation->activePathSet->count (id) == 1);
            expect (generation->activePathSet->count (99) == 0);
        }
    }
};

static ActivePathDetectionTests activePathDetectionTests;

} // namespace sorvel::tests
