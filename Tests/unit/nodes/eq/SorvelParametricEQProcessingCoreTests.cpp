#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/effects/EffectNodeTestSignals.h"

#include <sorvel_core/Models/SorvelNodes/eq/SorvelParametricEQProcessingCore.h>

namespace sorvel::tests
{
using SorvelNodes::SorvelParametricEQProcessingCore;

class SorvelParametricEQProcessingCoreTests : public SorvelUnitTest
{
public:
    SorvelParametricEQProcessingCoreTests() : SorvelUnitTest ("Sorvel ParametricEQ ProcessingCore", "DSP/Nodes/ParametricEQ") {}

    void runTest() override
    {
        beginTest ("Older per-band keys load into the current parameters, on core and node");
        {
            struct Case { const char* key; float value; const char* current; float expected; int band; };
            const Case cases[] = {
                { "band5_frequency", 2000.0f, "freq5", 2000.0f, 4 },
                { "band5_frequency", 5.0f,    "freq5", 20.0f,   4 },
                { "band3_freq",      700.0f,  "freq3", 700.0f,  2 },
                { "band2_gain",      40.0f,   "gain2", 30.0f,   1 },
            };

            for (auto& c : cases)
            {
                SorvelParametricEQProcessingCore core (1);
                core.prepareProcessing (48000.0, 512);
                juce::ValueTree older ("ParametricEQCore");
                older.setProperty (c.key, c.value, nullptr);
                expect (core.loadState (older), c.key);
                expectWithinAbsoluteError (core.getParameterValue (c.current), c.expected, 0.01f, c.key);

                auto* node = core.getDelegateNode();
                const float onNode = juce::String (c.current).startsWith ("freq") ? node->getBandFrequency (c.band) : node->getBandGain (c.band);
                expectWithinAbsoluteError (onNode, c.expected, 0.01f, juce::String (c.key) + " on the node");
            }
        }

        beginTest ("A current key wins over its older form; an older enable key switches the band on");
        {
            SorvelParametricEQProcessingCore core (2);
            core.prepareProcessing (48000.0, 512);
            juce::ValueTree state ("ParametricEQCore");
            state.setProperty ("band2_gain", 9.0f, nullptr).setProperty ("gain2", -3.0f, nullptr).setProperty ("band3_enabled", true, nullptr);
            expect (core.loadState (state));
            expectWithinAbsoluteError (core.getParameterValue ("gain2"), -3.0f, 0.01f);
            expectEquals (core.getParameterValue ("enable3"), 1.0f);
            expect (core.getDelegateNode()->isBandEnabled (2));
        }

        beginTest ("Band parameters reach the node's band setters; a sync carries all eight bands");
        {
            SorvelParametricEQProcessingCore core (3);
            core.prepareProcessing (48000.0, 512);

            for (int b = 0; b < 8; ++b)
                core.getParameterAdapter()->setParameterValue ("freq" + juce::String (b + 1), 100.0f * (float) (b + 1));

            core.syncParametersToNode();
            for (int b = 0; b < 8; ++b)
                expectWithinAbsoluteError (core.getDelegateNode()->getBandFrequency (b), 100.0f * (float) (b + 1), 0.01f);

            core.setParameterValue ("solo4", 0.7f);
            expect (core.getDelegateNode()->isBandSoloed (3));
        }

        beginTest ("A bypassed core leaves the block unchanged; every channel of a 64-channel block is processed");
        {
            SorvelParametricEQProcessingCore core (4);
            core.prepareProcessing (48000.0, 512);
            core.setParameterValue ("outputGain", -6.0f);

            core.setBypassed (true);
            auto noise = effect_signals::noiseBuffer (2, 512, 2);
            juce::AudioBuffer<float> copy;
            copy.makeCopyOf (noise);
            core.processBuffer (audioengine::buffer::toView (noise));
            for (int i = 0; i < 512; ++i)
                expectEquals (noise.getSample (0, i), copy.getSample (0, i));

            core.setBypassed (false);
            juce::AudioBuffer<float> wide (64, 512);
            for (int k = 0; k < 10; ++k)
            {
                for (int c = 0; c < 64; ++c)
                    juce::FloatVectorOperations::fill (wide.getWritePointer (c), 0.5f, 512);
                core.processBuffer (audioengine::buffer::toView (wide));
            }
            // A DC level through the 80 Hz high-pass decays to nothing on every channel.
            for (int c = 0; c < 64; ++c)
                expect (wide.getMagnitude (c, 448, 64) < 0.01f, "channel " + juce::String (c + 1));
        }
    }
};

static SorvelParametricEQProcessingCoreTests sorvelParametricEQProcessingCoreTests;

} // namespace sorvel::tests
