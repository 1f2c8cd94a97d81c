// Engine-node ids: the chain's synthetic ids and the builder's own ids never
// collide with each other or with graph node ids, so a map keyed by id never
// replaces (and frees) a node that is still in use.

#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"
#include "UnifiedBuildTestSupport.h"

#include <sorvel_core/Models/NodeGraph/BufferSourceNode.h>
#include <sorvel_core/Models/NodeGraph/UnifiedBuilderNodes.h>
#include <sorvel_core/Models/NodeGraph/UnifiedGraphBuilder.h>
#include <sorvel_core/utils/NullUndoHost.h>

#include <map>
#include <set>

namespace sorvel::tests
{

class IdCollisionRegressionTests : public SorvelUnitTest
{
public:
    IdCollisionRegressionTests() : SorvelUnitTest ("ID Collision Regression Tests", "Node Graph") {}

    static std::unique_ptr<TestableSorvelNodeGraph> makeGraph()
    {
        return std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
    }

    void runTest() override
    {
        beginTest ("Unique ID generation with edge cases");
        {
            auto graph = makeGraph();
            std::set<uint64_t> ids;
            for (int i = 0; i < 100; ++i)
            {
                const uint64_t id = graph->generateSyntheticNodeId();
                expect ((id & 0xFFF00000u) == 0xBFC00000u, "synthetic ids lie in 0xBFC00000 .. 0xBFCFFFFF");
                expect (ids.insert (id).second, "Generated ID " + juce::String ((juce::int64) id) + " at iteration " + juce::String (i) + " is not unique!");
            }
            expectEquals ((int) ids.size(), 100, "All generated IDs should be unique");
        }

        beginTest ("Fallback nodes with historically colliding IDs");
        {
            // Source ids whose low 16 bits repeat: an id derived from them would collide.
            auto graph = makeGraph();
            std::map<uint32_t, std::unique_ptr<audioengine::graph::Node>> nodes;
            const uint32_t sources[] = { 1, 65537, 131073, 2, 65538 };
            for (auto source : sources)
            {
                const auto id = graph->generateSyntheticNodeId();
                expect (nodes.count (id) == 0, "Generated ID " + juce::String (id) + " for source node " + juce::String (source) + " collides with existing ID!");
                nodes[id] = std::make_unique<SilentNode> (2, id);
            }
            expectEquals ((int) nodes.size(), 5, "All nodes should be in map without overwrites");
            for (auto& [id, node] : nodes)
                expect (node != nullptr && node->getNodeProperties().nodeID == id, "Node with ID " + juce::String (id) + " remains valid");
        }

        beginTest ("Multiple node ID generation without collisions");
        {
            auto graph = makeGraph();
            std::set<uint32_t> ids;
            for (int i = 0; i < 50; ++i)
                expect (ids.insert (graph->generateSyntheticNodeId()).second, "ID collision detected");
            expectEquals ((int) ids.size(), 50);
        }

        beginTest ("Builder nodes take 0xFFF00000 + n in creation order, apart from chain ids and graph ids");
        {
            auto chain = unified::makeInputGainOutput();
            UnifiedGraphBuilder builder (*chain.graph);
            builder.setInsertMode (true);

            // An insert-mode build makes three nodes: buffer source, series connection, output root.
            for (uint32_t build = 0; build < 2; ++build)
            {
                auto handle = builder.buildUnifiedGraph (std::nullopt, nullptr, true);
                expect (handle.root != nullptr, handle.error);
                const auto base = UnifiedGraphBuilder::builderNodeIdBase + build * 3;
                expectEquals ((uint64_t) builder.getActiveBufferSource()->getNodeProperties().nodeID, (uint64_t) base);
                auto* series = handle.root->getDirectInputNodes().front();
                expectEquals ((uint64_t) series->getNodeProperties().nodeID, (uint64_t) base + 1);
                expectEquals ((uint64_t) handle.root->getNodeProperties().nodeID, (uint64_t) base + 2);

                // Below the series node: the chain's nodes carry graph ids or synthetic ids, never builder ids.
                std::vector<audioengine::graph::Node*> stack { series->getDirectInputNodes().front() };
                while (! stack.empty())
                {
                    auto* n = stack.back();
                    stack.pop_back();
                    if (n == builder.getActiveBufferSource())
                        continue;
                    const auto id = (uint64_t) n->getNodeProperties().nodeID;
                    expect ((id & 0xFFF00000u) != UnifiedGraphBuilder::builderNodeIdBase, "chain node " + juce::String ((juce::int64) id) + " is outside the builder band");
                    for (auto* in : n->getDirectInputNodes())
                        stack.push_back (in);
                }
            }
        }
    }
};

static IdCollisionRegressionTests idCollisionRegressionTests;

} // namespace sorvel::tests
