#include "TestHelpers/GraphTestEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestEngineManager.h"

#include <sorvel_core/Models/NodeGraph/ConnectionManager.h>
#include <sorvel_core/Models/NodeGraph/GraphGeneration.h>
#include <sorvel_core/Models/NodeGraph/UnifiedGraphBuildContext.h>

namespace sorvel::tests
{

/**
    In an offline render the graph's input node is fed by the file-reading
    node that stands in for it under its id; nodes downstream find their
    source by that id in the connection snapshot. Each case builds a small
    graph, switches it to the pass-through input of an offline render and
    checks that a chain for the output is built.
*/
class OfflineRenderInputNodeIDPreservationTests : public SorvelUnitTest
{
public:
    OfflineRenderInputNodeIDPreservationTests() : SorvelUnitTest ("OfflineRenderInputNode ID Preservation", "Streaming Render") {}

    void runTest() override
    {
        struct Case
        {
            const char* title;
            juce::StringArray types;
            const char* chainMessage;
        };

        const Case cases[] = {
            { "OfflineRenderInputNode preserves original SorvelInputNode ID", { "Input", "Output" },
              "buildNodeChainForUnifiedGraph should return a node in offline render mode" },
            { "Connection snapshot lookup succeeds with preserved ID", { "Input", "Gain", "Output" },
              "buildNodeChainForUnifiedGraph should return a node" },
            { "Delay node finds input via connectionSnapshot in offline render mode", { "Input", "Delay", "Output" },
              "buildNodeChainForUnifiedGraph should return a node" },
        };

        for (auto& c : cases)
        {
            beginTest (c.title);
            GraphTestEnvironment env (TestEngineManager::getSharedEngine(), true);
            expect (env.graph != nullptr, "the environment made its graph");

            const bool ran = env.withGraphOnMessageThread ([this, &c] (TestableSorvelNodeGraph& graph)
            {
                std::vector<uint32_t> ids;
                for (auto& type : c.types)
                {
                    ids.push_back (graph.addNode (type, "Test " + type, { 0.0, 0.0 }));
                    expect (ids.back() != 0, type + " node should be created");
                }

                for (size_t i = 0; i + 1 < ids.size(); ++i)
                {
                    const auto r = graph.getConnectionManager().addConnection (ids[i], 0, ids[i + 1], 0);
                    expect (r.wasOk(), c.types[(int) i] + " -> " + c.types[(int) i + 1] + " connection should succeed: " + r.getErrorMessage());
                }

                graph.prepareToPlay (48000.0, 512);
                graph.setForceUnifiedInputPassthrough (true);

                const auto outputId = ids.back();
                auto generation = graph.buildGraphGeneration (outputId, graph.getNodeRegistry().createGraphBuildSnapshot());
                expect (generation != nullptr, "a generation is built");

                if (generation != nullptr)
                {
                    auto chain = graph.buildNodeChainForUnifiedGraph (outputId, nullptr, *generation);
                    expect (chain.succeeded(), juce::String (c.chainMessage) + ": " + chain.error);
                }

                graph.setForceUnifiedInputPassthrough (false);
            });

            expect (ran, "Graph operation should complete on the message thread");
        }
    }
};

static OfflineRenderInputNodeIDPreservationTests offlineRenderInputNodeIDPreservationTests;

} // namespace sorvel::tests
