// The graph's cumulative latency: the sum along the slowest path from an
// input to the active output; and the latency it reports for real limiter
// chains: latencies add along a serial path, parallel paths give their
// largest sum, and the figure follows the rate the limiters are prepared at.

#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <sorvel_core/Models/NodeGraph/LatencyCalculator.h>
#include <sorvel_core/utils/NullUndoHost.h>

#include <vector>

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


class LatencyCalculatorTests : public SorvelUnitTest
{
public:
    LatencyCalculatorTests() : SorvelUnitTest ("LatencyCalculator", "Latency") {}

    void runTest() override
    {
        // A node list in graph order between Input and Output, and the
        // expected total in units of one prepared limiter's latency.
        struct ChainCase
        {
            const char* title;
            std::vector<const char*> chain;
            int limitersOnPath;
        };

        const ChainCase chains[] = {
            { "Input -> Gain -> Output: zero-latency nodes add nothing", { "Gain" }, 0 },
            { "Input -> Limiter -> Output: the limiter's latency", { "Limiter" }, 1 },
            { "Input -> Limiter -> Limiter -> Output: latencies add", { "Limiter", "Limiter" }, 2 },
            { "Input -> Limiter -> Gain -> Limiter -> Output: a gain between adds 0", { "Limiter", "Gain", "Limiter" }, 2 },
        };

        for (const auto& c : chains)
        {
            beginTest (c.title);
            TestableSorvelNodeGraph graph (NullUndoHost::instance(), nullptr);
            auto previous = graph.addNode ("Input", {});
            std::vector<uint32_t> middle;
            for (auto* type : c.chain)
            {
                const auto id = graph.addNode (type, {});
                expect (id != 0, type);
                expect (graph.connectNodes (previous, 0, id, 0));
                middle.push_back (id);
                previous = id;
            }
            const auto output = graph.addNode ("Output", {});
            expect (graph.connectNodes (previous, 0, output, 0));
            graph.setActiveOutputNode (output);

            const int limiterLatency = prepareAll (graph, middle, 48000.0);
            expect (c.limitersOnPath == 0 || limiterLatency > 0, "a prepared limiter reports its look-ahead");

            const auto result = LatencyCalculator::calculate (graph.createGraphBuildSnapshot(), output);
            expect (result.valid);
            expectEquals (result.latencySamples, c.limitersOnPath * limiterLatency);
            expectEquals (graph.getTotalLatencySamples(), c.limitersOnPath * limiterLatency);
        }

        beginTest ("Parallel paths into a summing point give the slowest sum, not the total");
        {
            // Input -> Limiter -> Sum and Input -> Limiter -> Limiter -> Sum: 2 L, not 3 L.
            TestableSorvelNodeGraph graph (NullUndoHost::instance(), nullptr);
            const auto input = graph.addNode ("Input", {});
            const auto a = graph.addNode ("Limiter", {});
            const auto b1 = graph.addNode ("Limiter", {});
            const auto b2 = graph.addNode ("Limiter", {});
            const auto sum = graph.addNode ("Summing", {});
            const auto output = graph.addNode ("Output", {});
            expect (graph.connectNodes (input, 0, a, 0) && graph.connectNodes (a, 0, sum, 0));
            expect (graph.connectNodes (input, 0, b1, 0) && graph.connectNodes (b1, 0, b2, 0) && graph.connectNodes (b2, 0, sum, 1));
            expect (graph.connectNodes (sum, 0, output, 0));
            graph.setActiveOutputNode (output);

            const int limiterLatency = prepareAll (graph, { a, b1, b2 }, 48000.0);
            expect (limiterLatency > 0);
            expectEquals (graph.getTotalLatencySamples(), 2 * limiterLatency);
        }

        beginTest ("The limiter's latency, and the graph's, follow the rate it is prepared at");
        {
            TestableSorvelNodeGraph graph (NullUndoHost::instance(), nullptr);
            const auto input = graph.addNode ("Input", {});
            const auto limiter = graph.addNode ("Limiter", {});
            const auto output = graph.addNode ("Output", {});
            expect (graph.connectNodes (input, 0, limiter, 0) && graph.connectNodes (limiter, 0, output, 0));
            graph.setActiveOutputNode (output);

            const int at44 = prepareAll (graph, { limiter }, 44100.0);
            expectEquals (graph.getTotalLatencySamples(), at44);
            const int at96 = prepareAll (graph, { limiter }, 96000.0);
            expect (at44 > 0 && at44 < at96, juce::String (at44) + " at 44.1 kHz, " + juce::String (at96) + " at 96 kHz");
            expectEquals (graph.getTotalLatencySamples(), at96);
        }

        beginTest ("An output id the graph does not have gives no valid result");
        {
            TestableSorvelNodeGraph graph (NullUndoHost::instance(), nullptr);
            const auto input = graph.addNode ("Input", {});
            const auto output = graph.addNode ("Output", {});
            expect (graph.connectNodes (input, 0, output, 0));
            expect (! LatencyCalculator::calculate (graph.createGraphBuildSnapshot(), 99999).valid);
            expect (LatencyCalculator::calculate (graph.createGraphBuildSnapshot(), output).valid);
        }
    }

private:
    /** Prepares every listed node at the rate (block 512) and returns the
        latency of the last limiter among them (0 when there is none). */
    int prepareAll (SorvelNodeGraph& graph, const std::vector<uint32_t>& ids, double sampleRate)
    {
        int limiterLatency = 0;
        for (auto id : ids)
        {
            auto* node = graph.getAudioNode (id);
            expect (node != nullptr, "node " + juce::String (id) + " is an audio node");
            if (node == nullptr)
                continue;
            expect (node->prepare (sampleRate, 512));
            if (graph.getNodeInfo (id) != nullptr && graph.getNodeInfo (id)->nodeType == "Limiter")
                limiterLatency = node->getLatencySamples();
        }
        return limiterLatency;
    }
};

static LatencyCalculatorTests latencyCalculatorTests;

} // namespace sorvel::tests
