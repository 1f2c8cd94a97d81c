// The gate's processing core: clamping and forwarding of its parameters, the
// node-only settings it keeps for its node, and the key signal it routes
// from another node of the render graph into the gate.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelGraphNode.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelGateProcessingCore.h>

namespace sorvel::tests::gate_core
{

using SorvelNodes::SorvelGateProcessingCore;

namespace
{
    /** A constant on every channel, reporting a given node id. */
    class GateCoreConstantSource : public audioengine::graph::Node
    {
    public:
        GateCoreConstantSource (float v, size_t id) : value (v), nodeId (id) {}

        audioengine::graph::NodeProperties getNodeProperties() override { return { true, false, 2, 0, nodeId }; }

        void process (ProcessContext& context) override
        {
            for (uint32_t c = 0; c < context.buffers.audio.getNumChannels(); ++c)
                std::fill_n (context.buffers.audio.getChannel (c), context.numSamples, value);
        }

    private:
        float value;
        size_t nodeId;
    };

    /** Main source → gate core (in its graph node) with the key source as an
        extra input; the gate's output gain after 40 blocks. */
    float keyedGateGain (float mainLevel, float keyLevel, int keyId, bool sidechainOn)
    {
        auto core = std::make_shared<SorvelGateProcessingCore> (20, -40.0f);
        core->setParameterValue ("hold", 0.0f);
        core->setParameterValue ("release", 1.0f);
        core->setParameterValue ("sidechainEnabled", sidechainOn ? 1.0f : 0.0f);
        core->setSidechainNodeId (keyId);

        auto main = std::make_unique<GateCoreConstantSource> (mainLevel, 7);
        auto key = std::make_unique<GateCoreConstantSource> (keyLevel, 8);
        auto graphNode = std::make_unique<SorvelNodes::SorvelGraphNode> (core, 20);
        SorvelNodes::propagateUnifiedNodeInputs (*graphNode, { main.get() });
        SorvelNodes::propagateResolvedExtraInputs (*graphNode, key.get());

        auto graph = audioengine::graph::node_player_utils::prepareToPlay (std::move (graphNode), nullptr, 48000.0, 512);
        audioengine::buffer::ChannelArrayBuffer<float> out (2, 512);
        audioengine::MidiMessageArray midi;

        for (int b = 0; b < 40; ++b)
        {
            out.getView().clear();
            audioengine::graph::Node::ProcessContext context { 512, { (int64_t) b * 512, (int64_t) (b + 1) * 512 }, { out.getView(), midi } };
            audioengine::graph::node_player_utils::processGraph (*graph, context);
        }

        return out.getView().getChannel (1)[511] / mainLevel;
    }
}

class GateProcessingCoreTests : public SorvelUnitTest
{
public:
    GateProcessingCoreTests() : SorvelUnitTest ("Gate ProcessingCore", "DSP/ProcessingCores") {}

    void runTest() override
    {
        beginTest ("Initial threshold, clamping by id, unknown ids read 0");
        {
            SorvelGateProcessingCore core (1, -30.0f);
            expectEquals (core.getParameterValue ("threshold"), -30.0f);
            expectEquals (SorvelGateProcessingCore (2, 10.0f).getParameterValue ("threshold"), 0.0f);

            core.setParameterValue ("threshold", -100.0f);
            expectEquals (core.getParameterValue ("threshold"), -80.0f);
            core.setParameterValue ("hysteresis", 20.0f);
            expectEquals (core.getParameterValue ("hysteresis"), 12.0f);
            core.setParameterValue ("hold", 900.0f);
            expectEquals (core.getParameterValue ("hold"), 500.0f);
            expectEquals (core.getParameterValue ("ratio"), 0.0f);
            expectEquals (core.getName(), juce::String ("Gate"));
        }

        beginTest ("The node gets the stored values, the node-only settings and the key source when it is created");
        {
            SorvelGateProcessingCore core (3, -40.0f);
            core.setParameterValue ("range", -20.0f);
            core.setParameterValue ("lookahead", 3.0f);
            core.setParameterValue ("sidechainEnabled", 1.0f);
            core.setSidechainNodeId (42);
            expectEquals (core.getSidechainNodeId(), 42);
            expect (core.prepareProcessing (48000.0, 512));

            auto* node = core.getDelegateNode();
            expect (node != nullptr);
            if (node != nullptr)
            {
                expectEquals (node->getRange(), -20.0f);
                expect (node->isSidechainEnabled());
                expectEquals (node->getSidechainNodeId(), 42);
                expectEquals (node->getLatencySamples(), 144);
                expectEquals (core.getLatencySamples(), 144);
            }
        }

        beginTest ("A loud key opens the gate on a quiet signal; a silent key keeps it closed on a loud one");
        {
            expectGreaterThan (keyedGateGain (0.0005f, 0.5f, 8, true), 0.99f);
            expectLessThan (keyedGateGain (0.5f, 0.0f, 8, true), 0.01f);
        }

        beginTest ("A key source that is not among the inputs, or a switched-off sidechain: the gate keys on its own signal");
        {
            expectLessThan (keyedGateGain (0.0005f, 0.5f, 99, true), 0.01f);
            expectLessThan (keyedGateGain (0.0005f, 0.5f, 8, false), 0.01f);
            expectGreaterThan (keyedGateGain (0.5f, 0.0f, 8, false), 0.99f);
        }
    }
};

static GateProcessingCoreTests gateProcessingCoreTests;

} // namespace sorvel::tests::gate_core
