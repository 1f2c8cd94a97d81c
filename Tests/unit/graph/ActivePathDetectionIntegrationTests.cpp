// The reachability rule of the active path on a table of topologies, through
// the generation build itself (channels and pins play no part).

#include "TestHelpers/SorvelUnitTest.h"
#include "UnifiedBuildTestSupport.h"

#include <sorvel_core/Models/NodeGraph/GraphGeneration.h>

#include <vector>

namespace sorvel::tests
{

class ActivePathDetectionIntegrationTests : public SorvelUnitTest
{
public:
    ActivePathDetectionIntegrationTests() : SorvelUnitTest ("Active Path Detection Integration", "Graph") {}

    struct Case
    {
        const char* title;
        std::vector<std::pair<uint32_t, uint32_t>> links;
        uint32_t output;
        std::vector<uint32_t> on, off;
    };

    void runTest() override
    {
        const Case cases[] = {
            { "Linear chain: Input -> Gain -> Output all on active path", { { 1, 2 }, { 2, 3 } }, 3, { 1, 2, 3 }, {} },
            { "Disconnected node not in active path set", { { 1, 3 } }, 3, { 1, 3 }, { 2 } },
            { "Side chain reachable only from elsewhere is not on the path", { { 1, 3 }, { 4, 5 } }, 3, { 1, 3 }, { 4, 5 } },
            { "Switching active output: output A", { { 1, 2 }, { 2, 3 }, { 1, 4 }, { 4, 5 } }, 3, { 1, 2, 3 }, { 4, 5 } },
            { "Switching active output: output B", { { 1, 2 }, { 2, 3 }, { 1, 4 }, { 4, 5 } }, 5, { 1, 4, 5 }, { 2, 3 } },
            { "Parallel chains to same output: both on active path", { { 1, 2 }, { 1, 3 }, { 2, 4 }, { 3, 4 } }, 4, { 1, 2, 3, 4 }, {} },
            { "Deep chain: all 6 nodes on active path", { { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 5 }, { 5, 6 } }, 6, { 1, 2, 3, 4, 5, 6 }, {} },
            { "Disconnected island of connected nodes NOT on active path", { { 1, 2 }, { 3, 4 } }, 2, { 1, 2 }, { 3, 4 } },
            { "No connections: only the output node itself on path", {}, 42, { 42 }, {} },
            { "Multiple outputs: output A", { { 1, 2 }, { 1, 3 } }, 2, { 1, 2 }, { 3 } },
            { "Multiple outputs: output B", { { 1, 2 }, { 1, 3 } }, 3, { 1, 3 }, { 2 } },
        };

        auto chain = unified::makeInputGainOutput();
        for (const auto& c : cases)
        {
            beginTest (c.title);

            std::vector<ConnectionManager::NodeConnection> links;
            for (auto [s, d] : c.links)
            {
                ConnectionManager::NodeConnection link {};
                link.sourceNodeId = s;
                link.destNodeId = d;
                links.push_back (link);
            }

            const GraphBuildSnapshot snapshot ({}, std::move (links), c.output);
            const auto generation = chain.graph->buildGraphGeneration (c.output, snapshot);
            const auto& path = *generation->activePathSet;
            for (auto id : c.on)
                expect (path.count (id) == 1, "node " + juce::String (id) + " on path");
            for (auto id : c.off)
                expect (path.count (id) == 0, "node " + juce::String (id) + " NOT on path");
            expectEquals ((int) path.size(), (int) c.on.size(), "exactly the listed nodes");
        }
    }
};

static ActivePathDetectionIntegrationTests activePathDetectionIntegrationTests;

} // namespace sorvel::tests
