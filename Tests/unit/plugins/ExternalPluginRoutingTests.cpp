// Sidechain routing and the unavailable state of the hosted plug-in node.

#include "ExternalPluginNodeTestRig.h"
#include "TestHelpers/SorvelUnitTest.h"

namespace SorvelTests
{

namespace
{
    /** An audio node that plays a constant on every channel: a sidechain source with a node id. */
    class ExternalRoutingToneNode : public SorvelNodes::SorvelAudioNode
    {
    public:
        ExternalRoutingToneNode (int32_t id, float level) : SorvelAudioNode (id, "Tone", {}, false), value (level) {}

        audioengine::graph::NodeProperties getNodeProperties() override { return { true, false, 2, 0, (size_t) getNodeId() + 100 }; }

        void process (ProcessContext& context) override
        {
            for (uint32_t c = 0; c < context.buffers.audio.getNumChannels(); ++c)
                std::fill_n (context.buffers.audio.getChannel (c), context.numSamples, value);
        }

    private:
        float value;
    };

    /** Main sine source, a tone node (id 77) and the plug-in node under test, as one engine graph. */
    struct ExternalRoutingRig
    {
        ExternalRoutingRig (std::unique_ptr<SorvelExternalPluginNode> nodeToRun, bool toneIsInput)
            : source (std::make_unique<sorvel::tests::SineSourceNode> (2, 1000.0, 48000.0)),
              tone (std::make_unique<ExternalRoutingToneNode> (77, 0.5f)),
              node (nodeToRun.get()),
              output (2, 256)
        {
            std::vector<audioengine::graph::Node*> inputs { source.get() };
            if (toneIsInput)
                inputs.push_back (tone.get());
            node->setInputNodes (inputs, 1);
            graph = audioengine::graph::node_player_utils::prepareToPlay (std::move (nodeToRun), nullptr, 48000.0, 256);
        }

        audioengine::buffer::ChannelArrayView<float> runBlock()
        {
            output.getView().clear();
            midi.clear();
            audioengine::graph::Node::ProcessContext context { 256u, { position, position + 256 }, { output.getView(), midi } };
            audioengine::graph::node_player_utils::processGraph (*graph, context);
            position += 256;
            return output.getView();
        }

        std::unique_ptr<sorvel::tests::SineSourceNode> source;
        std::unique_ptr<ExternalRoutingToneNode> tone;
        SorvelExternalPluginNode* node;
        std::unique_ptr<audioengine::graph::NodeGraph> graph;
        audioengine::buffer::ChannelArrayBuffer<float> output;
        audioengine::MidiMessageArray midi;
        int64_t position = 0;
    };

    float externalRoutingChannelEnergy (const audioengine::buffer::ChannelArrayView<float>& block, uint32_t channel)
    {
        double sum = 0.0;
        for (uint32_t i = 0; i < block.getNumFrames(); ++i)
            sum += (double) block.getChannel (channel)[i] * block.getChannel (channel)[i];
        return (float) (sum / juce::jmax (1u, block.getNumFrames()));
    }
}

//==============================================================================
class ExternalPluginNodeSidechainTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginNodeSidechainTests() : SorvelUnitTest ("SorvelExternalPluginNode Sidechain", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("A plug-in with a second input bus reports its sidechain");
        {
            auto node = makeNodeWith (30, std::make_unique<MockSidechainPlugin>());
            expect (node->hasSidechainInput());
            expectEquals (node->getSidechainChannelCount(), 2);
            expectEquals (node->getSidechainStartChannel(), 2);
        }

        // The mock writes what it hears on its sidechain to its outputs.
        struct Row { const char* name; bool enabled; bool toneIsInput; bool monoSidechain; bool left; bool right; };
        const Row rows[] = {
            { "enabled source among the inputs: the plug-in hears it", true,  true,  false, true,  true },
            { "sidechain switched off: silence",                       false, true,  false, false, false },
            { "source not among the inputs: never fetched",            true,  false, false, false, false },
            { "mono sidechain bus: the first channel only",            true,  true,  true,  true,  false },
        };

        for (const auto& row : rows)
        {
            beginTest (row.name);
            auto node = makeNodeWith (31, std::make_unique<MockSidechainPlugin> (row.monoSidechain ? juce::AudioChannelSet::mono()
                                                                                                     : juce::AudioChannelSet::stereo()));
            node->setSidechainNodeId (77);
            node->setParameterValue ("sidechainEnabled", row.enabled ? 1.0f : 0.0f);
            ExternalRoutingRig rig (std::move (node), row.toneIsInput);

            audioengine::buffer::ChannelArrayView<float> block;
            for (int i = 0; i < 4; ++i)
                block = rig.runBlock();

            expect ((externalRoutingChannelEnergy (block, 0) > 1.0e-6f) == row.left, "left");
            expect ((externalRoutingChannelEnergy (block, 1) > 1.0e-6f) == row.right, "right");
        }
    }
};

//==============================================================================
class ExternalPluginProductionSidechainTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginProductionSidechainTests() : SorvelUnitTest ("SorvelExternalPluginNode Production Sidechain Routing", "Sorvel") {}

    void runTest() override
    {
        beginTest ("The sidechain follows the input gain and the node id set later; id 0 means none");
        {
            auto node = makeNodeWith (32, std::make_unique<MockSidechainPlugin>());
            node->setParameterValue ("sidechainEnabled", 1.0f);
            node->setParameterValue ("inputGain", -6.0f);
            ExternalRoutingRig rig (std::move (node), true);

            auto block = rig.runBlock();
            expectEquals (externalRoutingChannelEnergy (block, 0), 0.0f, "no sidechain id yet");

            rig.node->setSidechainNodeId (77);
            for (int i = 0; i < 4; ++i)
                block = rig.runBlock();

            expectWithinAbsoluteError (block.getChannel (0)[10], 0.5f * std::pow (10.0f, -0.3f), 1.0e-5f);
            expectWithinAbsoluteError (block.getChannel (1)[10], 0.5f * std::pow (10.0f, -0.3f), 1.0e-5f);

            rig.node->setSidechainNodeId (78);
            block = rig.runBlock();
            expectEquals (externalRoutingChannelEnergy (block, 0), 0.0f, "an id that is not among the inputs gives silence");
        }

        beginTest ("The sidechain id counts in the parameter hash only while the sidechain is enabled");
        {
            SorvelExternalPluginNode node (33, juce::PluginDescription());
            const auto off = node.computeParameterHash();
            node.setSidechainNodeId (9);
            expect (node.computeParameterHash() == off, "off: the id does not count");
            node.setParameterValue ("sidechainEnabled", 1.0f);
            const auto on = node.computeParameterHash();
            node.setSidechainNodeId (10);
            expect (node.computeParameterHash() != on);
        }
    }
};

//==============================================================================
class ExternalPluginUnavailableStateTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginUnavailableStateTests() : SorvelUnitTest ("External Plugin Unavailable State", "Nodes") {}

    void runTest() override
    {
        beginTest ("The user's bypass survives a failure and its clearing");
        {
            SorvelExternalPluginNode node (40, juce::PluginDescription());
            node.setUserBypass (true);
            node.markPluginUnavailable (true, "Gone");
            expect (node.isBypassed() && node.isPluginUnavailable());
            node.markPluginUnavailable (false, {});
            expect (node.isBypassed(), "still bypassed: the user chose it");
            expect (node.isUserBypassed());
        }

        beginTest ("An automatic bypass that the user lifted is not imposed again when the plug-in comes back");
        {
            SorvelExternalPluginNode node (41, juce::PluginDescription());
            node.markPluginUnavailable (true, "Gone");
            expect (node.isBypassed());
            expect (! node.isUserBypassed(), "an automatic bypass never reads as the user's");
            node.setUserBypass (false);
            node.markPluginUnavailable (false, {});
            expect (! node.isBypassed());
        }

        beginTest ("Failure, then clear: not bypassed; twice keeps the bypass and takes the second name");
        {
            SorvelExternalPluginNode node (42, juce::PluginDescription());
            node.markPluginUnavailable (true, {});
            expect (node.isPluginUnavailable() && node.getUnavailablePluginName().isEmpty());
            node.markPluginUnavailable (true, "Second");
            expect (node.isBypassed());
            expectEquals (node.getUnavailablePluginName(), juce::String ("Second"));
            node.markPluginUnavailable (false, {});
            expect (! node.isBypassed() && ! node.isPluginUnavailable());
        }

        beginTest ("A saved state without userBypassed restores the node not bypassed");
        {
            SorvelExternalPluginNode node (43, juce::PluginDescription());
            node.markPluginUnavailable (true, "Gone");
            auto tree = node.saveState();
            tree.removeProperty ("userBypassed", nullptr);
            tree.setProperty ("bypassed", true, nullptr);
            tree.removeChild (tree.getChildWithName ("PluginState"), nullptr);

            SorvelExternalPluginNode restored (43, juce::PluginDescription());
            expect (restored.loadState (tree));
            expect (! restored.isBypassed());
            expect (! restored.isPluginUnavailable(), "no saved plug-in: not marked unavailable");
        }
    }
};

static ExternalPluginNodeSidechainTests externalPluginNodeSidechainTests;
static ExternalPluginProductionSidechainTests externalPluginProductionSidechainTests;
static ExternalPluginUnavailableStateTests externalPluginUnavailableStateTests;

} // namespace SorvelTests
