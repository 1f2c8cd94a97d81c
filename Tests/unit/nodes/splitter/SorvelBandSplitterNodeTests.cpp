#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/MessageThreadTestHelpers.h"

#include <sorvel_core/Models/SorvelNodes/splitter/SorvelBandSplitterNode.h>

namespace sorvel::tests
{
using SorvelNodes::SorvelBandSplitterNode;

class SorvelBandSplitterNodeTests : public SorvelUnitTest
{
public:
    SorvelBandSplitterNodeTests() : SorvelUnitTest ("Sorvel Band Splitter Node", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("A new node has 3 bands, one input and pins Band 1 … 3; 4 bands give a fourth pin");
        {
            SorvelBandSplitterNode node (1);
            expectEquals (node.getNumBands(), 3);
            expectEquals (node.getNumInputChannels(), 1);
            expectEquals (node.getNumOutputChannels(), 3);
            expectEquals (node.getInputPinName (0), juce::String ("Input"));
            expectEquals (node.getOutputPinName (2), juce::String ("Band 3"));
            expectEquals (node.getOutputPinName (3), juce::String());

            node.setNumBands (4);
            expectEquals (node.getNumOutputChannels(), 4);
            expectEquals (node.getOutputPinName (3), juce::String ("Band 4"));

            node.setNumBands (2);
            expectEquals (node.getNumOutputChannels(), 2);
            expectEquals (node.getOutputPinName (2), juce::String());
        }

        beginTest ("Two input channels: pins Input L and Input R, output pin 3 is Band 2 of the right channel");
        {
            SorvelBandSplitterNode node (2);
            node.updateChannelConfiguration (2, 6);
            expectEquals (node.getInputPinName (0), juce::String ("Input L"));
            expectEquals (node.getInputPinName (1), juce::String ("Input R"));
            expectEquals (node.getOutputPinName (3), juce::String ("Band 2"));
            expectEquals (node.getNumOutputChannels(), 6);
            node.updateChannelConfiguration (12, 12);
            expectEquals (node.getNumInputChannels(), 8);
        }

        beginTest ("setNumBands clamps to 2 … 8; an unchanged count announces nothing, changes coalesce");
        {
            ensureDispatchThread();
            std::atomic<int> calls { 0 };
            SorvelBandSplitterNode node (3);
            node.onOutputsChanged = [&calls] { ++calls; };

            node.setNumBands (1);
            expectEquals (node.getNumBands(), 2);
            node.setNumBands (12);
            expectEquals (node.getNumBands(), 8);
            letPostedWorkRun();
            expect (waitUntil ([&calls] { return calls.load() >= 1; }));
            letPostedWorkRun();
            expectEquals (calls.load(), 1);

            node.setNumBands (8);
            letPostedWorkRun();
            expectEquals (calls.load(), 1);
        }

        beginTest ("Crossovers are used sorted and spaced; the sorted position maps back to its parameter");
        {
            struct Case { float a; float b; float first; float second; int parameterOfFirst; };
            const Case cases[] = { { 2000.0f, 500.0f, 500.0f, 2000.0f, 1 }, { 1000.0f, 1100.0f, 1000.0f, 1260.0f, 0 } };

            for (auto& c : cases)
            {
                SorvelBandSplitterNode node (4);
                node.setParameterValueWithoutUndo ("crossover0", c.a);
                node.setParameterValueWithoutUndo ("crossover1", c.b);
                expectWithinAbsoluteError (node.getCrossoverFrequency (0), c.first, 0.01f);
                expectWithinAbsoluteError (node.getCrossoverFrequency (1), c.second, 0.01f);
                expectEquals (node.getCrossoverParameterIndex (0), c.parameterOfFirst);
                expectEquals (node.getCrossoverFrequency (2), 0.0f);
            }
        }

        beginTest ("After preparing at 32 kHz a crossover of 18000 Hz is used at 14400 Hz");
        {
            SorvelBandSplitterNode node (5);
            node.setNumBands (2);
            node.setParameterValueWithoutUndo ("crossover0", 18000.0f);
            expect (node.prepare (32000.0, 512));
            expectWithinAbsoluteError (node.getCrossoverFrequency (0), 14400.0f, 0.01f);
            expectWithinAbsoluteError (node.getProcessingCore()->getEffectiveCrossoverFrequency (0), 14400.0f, 0.01f);
        }

        beginTest ("The parameter hash follows the channel and band counts and is stable otherwise");
        {
            SorvelBandSplitterNode a (6), b (7);
            expectEquals (a.computeParameterHash(), b.computeParameterHash());
            const auto before = a.computeParameterHash();
            a.updateChannelConfiguration (2, 6);
            expect (a.computeParameterHash() != before);
            const auto twoChannels = a.computeParameterHash();
            a.setNumBands (5);
            expect (a.computeParameterHash() != twoChannels);
        }

        beginTest ("Save and load keep the band and channel counts; a stored count of 0 loads as 2");
        {
            SorvelBandSplitterNode a (8);
            a.setNumBands (6);
            a.updateChannelConfiguration (2, 12);
            auto tree = a.saveState();

            SorvelBandSplitterNode b (8);
            expect (b.loadState (tree));
            expectEquals (b.getNumBands(), 6);
            expectEquals (b.getNumInputChannels(), 2);

            tree.setProperty ("numBands", 0, nullptr);
            expect (b.loadState (tree));
            expectEquals (b.getNumBands(), 2);
        }

        beginTest ("No mix parameter, and mix is never bindable");
        {
            SorvelBandSplitterNode node (9);
            expect (node.getRawParameterValue ("mix") == nullptr);
            expect (! node.hasMix());
            expect (node.classifyParameter ("mix").bindingClass != SorvelNodes::SorvelAudioNode::MacroParamInfo::Bindable);
            expect (node.classifyParameter ("numBands").safety == SorvelNodes::SorvelAudioNode::MacroParamInfo::Blocked);
        }
    }
};

static SorvelBandSplitterNodeTests sorvelBandSplitterNodeTests;

} // namespace sorvel::tests
