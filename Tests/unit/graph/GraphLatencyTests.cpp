// The graph's cumulative latency: the sum along the slowest path from an
// input to the active output.

#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <sorvel_core/Models/NodeGraph/LatencyCalculator.h>
#include <sorvel_core/utils/NullUndoHost.h>

namespace sorvel::tests
{

/** A pass-through audio node that reports a fixed latency. */
class GraphLatencyProbeNode : public SorvelNodes::SorvelAudioNode
{
public:
    GraphLatencyProbeNode (int32_t id, int latencySamples)
        : SorvelAudioNode (id, "LatencyProbe", ParameterLayout(), true), latency (latencySamples) {}

    int getLatencySamples() const override { return latency; }
    void process (ProcessContext&) override {}
    using SorvelAudioNode::process;

private:
    const int latency;
};

class GraphLatencyTests : public SorvelUnitTest
{
public:
    GraphLatencyTests() : SorvelUnitTest ("Graph Cumulative Latency", "Node Graph") {}

    /** Puts a probe into the graph under the id; 0 when the registry refused it. */
    static uint32_t addProbe (SorvelNodeGraph& graph, uint32_t id, int latency)
    {
        NodeInfo info;
        info.nodeId = id;
        info.nodeType = "LatencyProbe";
        info.displayName = "Probe " + juce::String (latency);
        return graph.getNodeRegistry().insertNode (std::make_shared<GraphLatencyProbeNode> ((int32_t) id, latency), info) ? id : 0u;
    }

    void runTest() override
    {
        beginTest ("Gain -> a node reporting 64 samples -> Output: latency 64");
        {
            TestableSorvelNodeGraph graph (NullUndoHost::instance(), nullptr);
            const auto input = graph.addNode ("Input", {});
            const auto gain = graph.addNode ("Gain", {});
            const auto output = graph.addNode ("Output", {});
            const auto probe = addProbe (graph, 5000, 64);
            expect (probe != 0);
            expect (graph.connectNodes (input, 0, gain, 0) && graph.connectNodes (gain, 0, probe, 0) && graph.connectNodes (probe, 0, output, 0));
            graph.setActiveOutputNode (output);
            expectEquals (graph.getTotalLatencySamples(), 64);
        }

        beginTest ("Parallel branches give their maximum; a series adds");
        {
            TestableSorvelNodeGraph graph (NullUndoHost::instance(), nullptr);
            const auto input = graph.addNode ("Input", {});
            const auto output = graph.addNode ("Output", {});
            const auto fast = addProbe (graph, 5000, 64);
            const auto slowA = addProbe (graph, 5001, 100);
            const auto slowB = addProbe (graph, 5002, 28);
            expect (fast != 0 && slowA != 0 && slowB != 0);
            const auto sum = graph.addNode ("Summing", {});
            expect (graph.connectNodes (input, 0, fast, 0) && graph.connectNodes (fast, 0, sum, 0));
            expect (graph.connectNodes (input, 0, slowA, 0) && graph.connectNodes (slowA, 0, slowB, 0) && graph.connectNodes (slowB, 0, sum, 1));
            expect (graph.connectNodes (sum, 0, output, 0));
            graph.setActiveOutputNode (output);
            expectEquals (graph.getTotalLatencySamples(), 128, "the 100 + 28 branch is the slowest");
        }

        beginTest ("Without an output the result is invalid and the graph reports 0");
        {
            TestableSorvelNodeGraph graph (NullUndoHost::instance(), nullptr);
            graph.addNode ("Input", {});
            expect (! LatencyCalculator::calculate (graph.createGraphBuildSnapshot()).valid);
            expectEquals (graph.getTotalLatencySamples(), 0);
        }
    }
};

static GraphLatencyTests graphLatencyTests;

} // namespace sorvel::tests
