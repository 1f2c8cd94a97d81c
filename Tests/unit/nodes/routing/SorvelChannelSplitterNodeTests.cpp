#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/MessageThreadTestHelpers.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelSplitterNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelSplitterProcessingCore.h>

#include <limits>

namespace sorvel::tests
{
using SorvelNodes::SorvelChannelSplitterNode;
using SorvelNodes::SorvelChannelSplitterProcessingCore;

class SorvelChannelSplitterNodeTests : public SorvelUnitTest
{
public:
    SorvelChannelSplitterNodeTests() : SorvelUnitTest ("Sorvel Channel Splitter Node", "Audio Nodes") {}

    static void processBlock (SorvelChannelSplitterNode& node, int channels)
    {
        audioengine::buffer::ChannelArrayBuffer<float> block ((uint32_t) channels, 16);
        audioengine::MidiMessageArray midi;
        audioengine::graph::Node::ProcessContext context { 16, { 0, 16 }, { block.getView(), midi } };
        node.process (context);
    }

    void runTest() override
    {
        beginTest ("A fresh node: 2 pins, no input channels");
        {
            SorvelChannelSplitterNode node (1);
            expectEquals (node.getDescription(), juce::String ("Channel Splitter: 0 ch input -> 2 output pins"));
            expectEquals (node.getNodeProperties().numberOfChannels, 2);
            expect (! node.supportsBypass());
        }

        beginTest ("Pin counts are kept within 1 … 8, also through the parameter");
        {
            SorvelChannelSplitterNode node (2);
            struct Case { int set; int expected; };
            for (auto c : { Case { 12, 8 }, Case { 0, 1 }, Case { 5, 5 } })
            {
                node.setNumOutputs (c.set);
                expectEquals (node.getNumOutputPins(), c.expected);
                expectWithinAbsoluteError (node.getParameterValue ("numOutputs"), (float) c.expected, 1.0e-4f, "the parameter follows");
            }

            auto* p = node.getParameterState().getParameter ("numOutputs");
            p->setValueNotifyingHost (p->convertTo0to1 (3.6f));
            expectEquals (node.getNumOutputPins(), 4);
        }

        beginTest ("A prepared node follows its input's channel count and notifies once per change burst");
        {
            SorvelChannelSplitterNode node (3);
            std::atomic<int> callbacks { 0 };
            node.onOutputsChanged = [&callbacks] { ++callbacks; };

            processBlock (node, 6);
            expectEquals (node.getNumInputChannelsSeen(), 0, "an unprepared node keeps its count");

            node.prepare (48000.0, 16);

            {
                // Nothing is dispatched while the message-manager lock is held here.
                const juce::MessageManagerLock lock;
                processBlock (node, 6);
                node.setNumOutputs (3);
                node.setNumOutputs (4);
                processBlock (node, 10);
            }

            expect (waitUntil ([&] { return callbacks.load() >= 1; }), "the callback arrives");
            letPostedWorkRun();
            expectEquals (callbacks.load(), 1);
            expectEquals (node.getNumInputChannelsSeen(), 8);
        }

        beginTest ("Held peaks decay and hold the larger value");
        {
            SorvelChannelSplitterNode node (4);
            node.updateChannelPeak (2, 0.6f);
            node.updateChannelPeak (2, 0.5f);
            expectWithinAbsoluteError (node.getChannelPeak (2), 0.57f, 1.0e-6f);

            node.updateChannelPeak (3, 0.4f);
            node.updateChannelPeak (3, 0.5f);
            expectEquals (node.getChannelPeak (3), 0.5f);
            node.updateChannelPeak (3, std::numeric_limits<float>::quiet_NaN());
            expectWithinAbsoluteError (node.getChannelPeak (3), 0.475f, 1.0e-6f);
            expectEquals (node.getChannelPeak (9), 0.0f);

            node.decayChannelPeaks (8);
            expectWithinAbsoluteError (node.getChannelPeak (3), 0.475f, 1.0e-6f);
            node.decayChannelPeaks (-3);
            expectWithinAbsoluteError (node.getChannelPeak (3), 0.475f * 0.95f, 1.0e-6f);
        }

        beginTest ("Saved counts are clamped on load; the hash follows the input channel count");
        {
            SorvelChannelSplitterNode node (5);
            auto state = node.saveState();
            state.setProperty ("numOutputPins", 20, nullptr);
            state.setProperty ("numInputChannels", -1, nullptr);

            SorvelChannelSplitterNode restored (6);
            expect (restored.loadState (state));
            expectEquals (restored.getNumOutputPins(), 8);
            expectEquals (restored.getNumInputChannelsSeen(), 0);

            SorvelChannelSplitterNode two (7), six (8);
            two.updateChannelConfiguration (2, 2);
            six.updateChannelConfiguration (6, 2);
            expect (two.computeParameterHash() != six.computeParameterHash());
        }

        beginTest ("Splitter core: captures channels onto pins, clears unused pins, feeds the meters");
        {
            SorvelChannelSplitterProcessingCore core (9);
            core.setParameterValue ("numChannels", 3.0f);
            core.prepareProcessing (48000.0, 16);
            auto node = std::make_shared<SorvelChannelSplitterNode> (9);
            core.setDelegateNode (node);

            audioengine::buffer::ChannelArrayBuffer<float> block (2, 16);
            for (uint32_t c = 0; c < 2; ++c)
                std::fill_n (block.getView().getChannel (c), 16, 0.25f * (float) (c + 1));

            core.processBuffer (block.getView());
            expect (core.hasCapturedData());
            expectEquals (core.getOutputBuffer (1).getSample (0, 7), 0.5f);
            expectEquals (core.getOutputBuffer (2).getSample (0, 7), 0.0f, "the third pin has no channel");
            expectEquals (core.getOutputBuffer (5).getNumSamples(), 1, "an unused pin reads silence");
            expectEquals (node->getChannelPeak (1), 0.5f);
            expectEquals (block.getView().getChannel (1)[3], 0.5f, "the block passes unchanged");

            core.setNumChannels (9);
            core.setNumChannels (0);
            expectEquals (core.getNumOutputChannels(), 3);
            core.setParameterValue ("numChannels", 12.0f);
            expectEquals (core.getNumOutputChannels(), 8);
        }
    }
};

static SorvelChannelSplitterNodeTests sorvelChannelSplitterNodeTests;

} // namespace sorvel::tests
