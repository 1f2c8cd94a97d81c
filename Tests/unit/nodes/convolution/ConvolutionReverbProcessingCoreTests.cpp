// The convolution reverb's processing core: its layout, forwarding of
// values to the node, the node's state saved inside the core's and replayed
// into a node that comes later, and blocks through the core's dry/wet path.

#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/convolution/ConvolutionTestSupport.h"

namespace sorvel::tests
{
using SorvelNodes::SorvelConvolutionReverbNode;
using SorvelNodes::SorvelConvolutionReverbProcessingCore;
namespace cs = convolution_support;

class ConvolutionReverbProcessingCoreTests : public SorvelUnitTest
{
public:
    ConvolutionReverbProcessingCoreTests() : SorvelUnitTest ("ConvolutionReverb Processing Core", "Integration/Nodes") {}

    static juce::ValueTree coreStateWithImpulse (int delay)
    {
        SorvelConvolutionReverbNode node (1);
        node.loadImpulseResponse (cs::makeImpulse (2, 2 * delay + 1, delay, 1.0f), 48000.0);
        juce::ValueTree tree ("ConvolutionReverbCore");
        tree.setProperty ("mix", 1.0, nullptr);
        tree.appendChild (node.saveState(), nullptr);
        return tree;
    }

    void runTest() override
    {
        beginTest ("The layout is the node's twelve parameters with a continuous mix last");
        {
            SorvelConvolutionReverbProcessingCore core (6000);
            const juce::StringArray expected { "reverbGain", "lowCutFreq", "highCutFreq", "filterSlope", "pitchShift", "attack",
                                               "hold", "decay", "release", "preDelay", "reverse", "mix" };
            juce::StringArray ids;
            for (auto* p : core.getParameterAdapter()->getState().processor.getParameters())
                if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                    ids.add (withId->paramID);
            expect (ids == expected, ids.joinIntoString (","));

            auto* mix = dynamic_cast<juce::AudioParameterFloat*> (core.getParameterAdapter()->getState().getParameter ("mix"));
            expect (mix != nullptr && mix->range.interval == 0.0f && mix->get() == 1.0f);
            auto* low = dynamic_cast<juce::AudioParameterFloat*> (core.getParameterAdapter()->getState().getParameter ("lowCutFreq"));
            expect (low != nullptr && std::abs (low->range.convertFrom0to1 (0.5f) - 141.42f) < 0.5f, "the geometric centre sits mid-travel");
        }

        beginTest ("A state loaded before the node exists reaches the node; other tree types are refused");
        {
            SorvelConvolutionReverbProcessingCore core (6001);
            expect (! core.loadState (juce::ValueTree ("AlgorithmicReverbCore")));
            expect (core.loadState (coreStateWithImpulse (100)));
            expect (! core.saveState().getChild (0).isValid(), "without a node, no child");

            core.prepareProcessing (48000.0, 256);
            auto* node = core.getDelegateNode();
            expect (node != nullptr && node->hasLoadedIR(), "the node took the IR at its preparation");
            expect (core.saveState().getChild (0).hasProperty ("irData"), "the node's state is the last child");

            core.setParameterValue ("highCutFreq", 50000.0f);
            core.setParameterValue ("reverse", 1.0f);
            expectEquals (node->getHighCutFreq(), 20000.0f);
            expect (node->isReversed());
        }

        beginTest ("Through the core: a delayed impulse IR echoes the block; mix 0 leaves it dry");
        {
            SorvelConvolutionReverbProcessingCore core (6002);
            core.loadState (coreStateWithImpulse (100));
            core.prepareProcessing (48000.0, 512, 2);

            juce::AudioBuffer<float> buffer = cs::makeImpulse (2, 512, 0, 1.0f);
            core.processBuffer (audioengine::buffer::toView (buffer));
            // The cut filters (20 Hz, 20 kHz) round the click's single sample off.
            expectEquals (cs::peakIndex (buffer, 0), 100);
            expectEquals (cs::peakIndex (buffer, 1), 100);
            expectGreaterThan (buffer.getSample (1, 100), 0.5f);
            expectLessThan (buffer.getMagnitude (0, 0, 90), 1.0e-3f, "nothing before the echo");

            core.setParameterValue ("mix", 0.0f);
            juce::AudioBuffer<float> dry = cs::makeImpulse (2, 512, 0, 1.0f);
            for (int i = 0; i < 4; ++i)   // let the mix ramp settle
            {
                dry = cs::makeImpulse (2, 512, 0, 1.0f);
                core.processBuffer (audioengine::buffer::toView (dry));
            }
            expectWithinAbsoluteError (dry.getSample (0, 0), 1.0f, 1.0e-4f);
            expectLessThan (std::abs (dry.getSample (0, 100)), 1.0e-4f);
        }

        beginTest ("The graph's node hands its IR to the core's node");
        {
            SorvelConvolutionReverbNode graphNode (6003);
            graphNode.loadImpulseResponse (cs::makeImpulse (2, 64, 32, 1.0f), 48000.0);

            SorvelConvolutionReverbProcessingCore core (6003);
            core.adoptNodeState (graphNode);
            core.prepareProcessing (48000.0, 256, 2);
            expect (core.getDelegateNode() != nullptr && core.getDelegateNode()->hasLoadedIR());
            expect (core.getDelegateNode()->getIRCacheEntry() == graphNode.getIRCacheEntry(), "one shared processed IR");
        }
    }
};

static ConvolutionReverbProcessingCoreTests convolutionReverbProcessingCoreTests;

} // namespace sorvel::tests
