#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelGraphNode.h>

#include <cmath>

namespace sorvel::tests
{
using SorvelNodes::SorvelGraphNode;
using SorvelNodes::SorvelProcessingCore;

namespace
{
/** A core of any name that multiplies by 3; optionally a source. */
class NamedCore : public SorvelProcessingCore
{
public:
    NamedCore (juce::String n, int outputs = -1, bool source = false)
        : SorvelProcessingCore (1), name (std::move (n)), outputCount (outputs), isSourceCore (source) {}

    bool prepareProcessing (double rate, int block) override { storePrepareSettings (rate, block); return true; }
    void processBuffer (const AudioView& block) override { audioengine::buffer::applyGain (block, 3.0f); ++blocks; }
    int getNumInputChannels() const override { return isSourceCore ? 0 : -1; }
    int getNumOutputChannels() const override { return outputCount; }
    juce::String getName() const override { return name; }
    void setDelegateInputNodes (const std::vector<audioengine::graph::Node*>& inputs, uint64_t) override { ++propagations; lastInputs = inputs; }

    juce::String name;
    int outputCount;
    bool isSourceCore;
    int blocks = 0, propagations = 0;
    std::vector<audioengine::graph::Node*> lastInputs;
};
} // namespace

class ProcessingCoreSignalFlowTests : public SorvelUnitTest
{
public:
    ProcessingCoreSignalFlowTests() : SorvelUnitTest ("Processing Core Signal Flow", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("A graph node refuses a null core");
        {
            try
            {
                SorvelGraphNode node (nullptr, 1);
                expect (false, "no exception");
            }
            catch (const std::invalid_argument& e)
            {
                expectEquals (juce::String (e.what()), juce::String ("SorvelGraphNode cannot be constructed with null core"));
            }
        }

        beginTest ("Channel caps by core type");
        {
            struct Case { const char* name; int cap; };
            const Case cases[] = { { "Output", 64 }, { "ChannelConverter", 64 }, { "Gain", 64 }, { "Normalization", 64 },
                                   { "MyAMBISONICDecoder", 32 }, { "Delay", 16 }, { "Reverb", 16 }, { "Distortion", 8 },
                                   { "Compressor", 64 }, { "ParametricEQ", 64 }, { "Filter", 64 } };

            for (auto& c : cases)
                expectEquals (SorvelGraphNode::channelCapForCoreName (c.name), c.cap, c.name);
        }

        beginTest ("Channel counts: unwired, resolved from the widest input, capped and reported");
        {
            auto core = std::make_shared<NamedCore> ("Distortion");
            SorvelGraphNode node (core, 0x100000007ULL);
            expectEquals (node.getNodeProperties().numberOfChannels, 2);
            expectEquals ((int) node.getNodeProperties().nodeID, 7);

            SineSourceNode six (6, 100.0, 48000.0), twelve (12, 100.0, 48000.0);
            propagateUnifiedNodeInputs (node, { &six });
            expectEquals (node.getNodeProperties().numberOfChannels, 6);
            expect (! node.hasTruncatedInput());
            expectEquals (core->propagations, 1);

            propagateUnifiedNodeInputs (node, { nullptr, &twelve });
            expectEquals (node.getNodeProperties().numberOfChannels, 8);
            expect (node.hasTruncatedInput(), "a wider input is flagged, never dropped silently");

            auto source = std::make_shared<NamedCore> ("Generator", 4, true);
            SorvelGraphNode sourceNode (source, 2);
            propagateUnifiedNodeInputs (sourceNode, {});
            expectEquals (sourceNode.getNodeProperties().numberOfChannels, 4);
            expect (sourceNode.isReadyToProcess());
        }

        beginTest ("Extra inputs are added once and listed after the wired ones");
        {
            auto core = std::make_shared<NamedCore> ("Distortion");
            SorvelGraphNode node (core, 3);
            SineSourceNode a (2, 100.0, 48000.0), b (2, 100.0, 48000.0);
            propagateUnifiedNodeInputs (node, { &a });

            propagateResolvedExtraInputs (node, &a);
            expectEquals (core->propagations, 1, "an input already wired changes nothing");

            propagateResolvedExtraInputs (node, &b);
            expectEquals (core->propagations, 2);
            expect (node.getDirectInputNodes() == std::vector<audioengine::graph::Node*> { &a, &b });
        }

        beginTest ("A gain core runs through its graph node in a playback graph");
        {
            auto core = std::make_shared<SorvelNodes::SorvelGainProcessingCore> (5, -6.0f);
            auto graphNode = std::make_unique<SorvelGraphNode> (core, 5);
            auto source = std::make_unique<SineSourceNode> (2, 440.0, 48000.0);
            propagateUnifiedNodeInputs (*graphNode, { source.get() });

            auto graph = audioengine::graph::node_player_utils::prepareToPlay (std::move (graphNode), nullptr, 48000.0, 256);
            core->getDelegateNode()->flushPendingParameterChangesForRender();

            audioengine::buffer::ChannelArrayBuffer<float> out (2, 256);
            audioengine::MidiMessageArray midi;
            audioengine::graph::Node::ProcessContext context { 256, { 0, 256 }, { out.getView(), midi } };
            audioengine::graph::node_player_utils::processGraph (*graph, context);

            const float g = std::pow (10.0f, -6.0f / 20.0f);
            for (int c = 0; c < 2; ++c)
                expectWithinAbsoluteError (out.getView().getChannel ((uint32_t) c)[100],
                                           g * SineSourceNode::valueAt (440.0, 48000.0, 100, c), 1.0e-6f);
        }

        beginTest ("Two inputs clear the block before the core runs; a retired generation outputs silence");
        {
            auto core = std::make_shared<NamedCore> ("Distortion");
            SorvelGraphNode node (core, 6);
            SineSourceNode a (2, 100.0, 48000.0), b (2, 100.0, 48000.0);
            propagateUnifiedNodeInputs (node, { &a, &b });

            audioengine::buffer::ChannelArrayBuffer<float> out (2, 16);
            audioengine::MidiMessageArray midi;
            std::fill_n (out.getView().getChannel (0), 16, 1.0f);
            audioengine::graph::Node::ProcessContext context { 16, { 0, 16 }, { out.getView(), midi } };
            node.process (context);
            expectEquals (out.getView().getChannel (0)[3], 0.0f);
            expectEquals (core->blocks, 1);

            auto readers = std::make_shared<std::atomic<int>> (0);
            node.generationReaders = readers.get();
            node.destroying = true;
            std::fill_n (out.getView().getChannel (0), 16, 1.0f);
            node.process (context);
            expectEquals (out.getView().getChannel (0)[3], 0.0f);
            expectEquals (core->blocks, 1, "the core is not touched");
            expectEquals (readers->load(), 0);
            expect (node.getDirectInputNodes().empty());
            expect (! node.isReadyToProcess());
        }
    }
};

static ProcessingCoreSignalFlowTests processingCoreSignalFlowTests;

} // namespace sorvel::tests
