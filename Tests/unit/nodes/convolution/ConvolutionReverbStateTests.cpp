// The convolution reverb's saved state: a full round trip (parameters, IR
// name and bytes), older keys, defaults, and "irData" loaded into a node
// that is not prepared yet.

#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/convolution/ConvolutionTestSupport.h"

namespace sorvel::tests
{
using SorvelNodes::SorvelConvolutionReverbNode;
namespace cs = convolution_support;

class ConvolutionReverbStateTests : public SorvelUnitTest
{
public:
    ConvolutionReverbStateTests() : SorvelUnitTest ("ConvolutionReverb State Serialization", "Integration/Nodes") {}

    void runTest() override
    {
        beginTest ("Saving and loading round-trips every parameter, the IR name and the IR bytes");
        {
            SorvelConvolutionReverbNode source (5000);
            const auto bytes = cs::encodeWav (cs::makeDecayingNoise (2000, 2, 4), 44100.0);
            source.loadImpulseResponse (bytes.getData(), bytes.getSize());

            struct Row { const char* id; float value; };
            const Row rows[] = { { "mix", 0.25f }, { "reverbGain", -7.5f }, { "lowCutFreq", 180.0f }, { "highCutFreq", 9000.0f },
                                 { "filterSlope", 1.2f }, { "pitchShift", -3.0f }, { "attack", 12.0f }, { "hold", 0.6f },
                                 { "decay", 0.4f }, { "release", 30.0f }, { "preDelay", 15.0f } };
            for (auto& r : rows)
                source.setParameterValue (r.id, r.value);
            source.setReverse (true);

            const auto state = source.saveState();
            expectEquals (state.getProperty ("irName").toString(), juce::String ("Custom IR"));
            expect (state.getProperty ("irData").getBinaryData() != nullptr);

            SorvelConvolutionReverbNode target (5001);
            expect (target.loadState (state));
            for (auto& r : rows)
                expectWithinAbsoluteError (target.getParameterValue (r.id), r.value, 1.0e-4f, r.id);
            expect (target.isReversed());
            expectEquals (target.getCurrentIRName(), juce::String ("Custom IR"));
            expect (target.getIRData() == bytes, "the bytes exactly as given");

            SorvelConvolutionReverbNode plain (5002);
            expect (! plain.saveState().hasProperty ("irData"), "no IR data, no property");
        }

        beginTest ("\"mix\" 50 is a percentage; \"gain\" stands in for \"reverbGain\"; a missing name is \"No IR Loaded\"");
        {
            SorvelConvolutionReverbNode node (5003);
            auto state = node.saveState();
            state.setProperty ("mix", 50.0, nullptr);
            state.removeProperty ("reverbGain", nullptr);
            state.setProperty ("gain", -6.0, nullptr);
            state.removeProperty ("irName", nullptr);
            state.setProperty ("lowCutFreq", 5.0, nullptr);   // out of range: clamped

            expect (node.loadState (state));
            expectWithinAbsoluteError (node.getMix(), 0.5f, 1.0e-6f);
            expectWithinAbsoluteError (node.getReverbGain(), -6.0f, 1.0e-6f);
            expectEquals (node.getLowCutFreq(), 20.0f);
            expectEquals (node.getCurrentIRName(), juce::String ("No IR Loaded"));
        }

        beginTest ("\"irData\" loaded into an unprepared node is kept and processed at preparation");
        {
            SorvelConvolutionReverbNode source (5004);
            source.loadImpulseResponse (cs::makeImpulse (2, 480, 240, 0.5f), 48000.0);
            const auto state = source.saveState();

            SorvelConvolutionReverbNode node (5005);
            expect (node.loadState (state));
            expect (! node.hasLoadedIR(), "nothing is processed before preparation");
            expect (! node.getIRData().isEmpty(), "the bytes are kept");

            node.prepare (48000.0, 256);
            expect (node.hasLoadedIR(), "preparation processes the IR");
            expectWithinAbsoluteError (node.getTailLengthSeconds(), 480.0 / 48000.0, 1.0e-9);

            auto click = cs::makeImpulse (2, 512, 0, 1.0f);
            node.processAudioBuffer (click);
            expectEquals (cs::peakIndex (click, 0), 240);
        }
    }
};

static ConvolutionReverbStateTests convolutionReverbStateTests;

} // namespace sorvel::tests
