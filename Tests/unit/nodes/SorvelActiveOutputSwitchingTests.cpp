#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestEngineManager.h"

#include <audio_engine/engine/Engine.h>

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>
#include <sorvel_core/utils/NullUndoHost.h>

#include <functional>

namespace sorvel::tests
{

/** The active output follows the latest accepted selection, only Output
    nodes can be selected, and removing the active output leaves none. */
class SorvelActiveOutputSwitchingTests : public SorvelUnitTest
{
public:
    SorvelActiveOutputSwitchingTests() : SorvelUnitTest ("Sorvel Active Output Switching", "Nodes") {}

    void runTest() override
    {
        beginTest ("Active output switching follows latest selection");

        auto engine = TestEngineManager::createIsolatedEngine ("SorvelActiveOutputSwitchingTests");
        {
            SorvelNodeGraph graph (NullUndoHost::instance(), nullptr);
            graph.clearGraph();

            const auto input = graph.addNode ("Input", "Input", {});
            expectNotEquals ((int) input, 0, "Failed to create input node");

            const auto a = graph.addNode ("Output", "Output A", { 200.0, 0.0 });
            const auto b = graph.addNode ("Output", "Output B", { 200.0, 100.0 });
            auto active = [&graph] { return (int) graph.getNodeRegistry().getActiveOutputNodeId(); };
            expectEquals (active(), (int) a, "The first Output added becomes the active output");

            expect (graph.connectNodes (input, 0, a, 0, -1), "Failed to connect Input -> OutputA");
            expect (graph.connectNodes (input, 0, b, 0, -1), "Failed to connect Input -> OutputB");

            const auto outputs = graph.getOutputNodeIds();
            expect (outputs.contains (a) && outputs.contains (b), "Both output nodes should be registered");

            struct Step { const char* what; std::function<bool()> call; bool checkResult; bool expectedResult; int expectedActive;
                          const char* resultMessage; const char* activeMessage; };
            const Step steps[] = {
                { "a", [&] { return graph.setActiveOutputNode (a); }, true, true, (int) a,
                  "Should accept OutputA as active output", "Active output should be OutputA" },
                { "b", [&] { return graph.setActiveOutputNode (b); }, true, true, (int) b,
                  "Should accept OutputB as active output", "Active output should be OutputB" },
                { "c", [&] { return graph.setActiveOutputNode (input); }, true, false, (int) b,
                  "Non-output node should be rejected as active output", "Active output should remain OutputB after rejection" },
                { "d", [&] { return graph.removeNode (b); }, false, false, 0,
                  "", "Active output should reset after removing the active node" },
                { "e", [&] { return graph.setActiveOutputNode (a); }, true, true, (int) a,
                  "OutputA should become active again", "Active output should be OutputA" },
                { "f", [&] { return graph.removeNode (a); }, false, false, 0,
                  "", "Active output should reset after removing the final output" },
            };

            for (const auto& step : steps)
            {
                const bool result = step.call();
                if (step.checkResult)
                    expect (result == step.expectedResult, juce::String (step.what) + ": " + step.resultMessage);
                expectEquals (active(), step.expectedActive, juce::String (step.what) + ": " + step.activeMessage);
            }

            expect (graph.getOutputNodeIds().isEmpty(), "All output nodes should be removed");
        }
        engine.reset();
    }
};

static SorvelActiveOutputSwitchingTests sorvelActiveOutputSwitchingTests;

} // namespace sorvel::tests
