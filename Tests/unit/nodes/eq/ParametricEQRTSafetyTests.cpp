#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/effects/EffectNodeTestSignals.h"

#include <sorvel_core/Models/SorvelNodes/eq/SorvelParametricEQProcessingCore.h>

namespace sorvel::tests
{
using SorvelNodes::SorvelParametricEQProcessingCore;

/** After one warm-up block, blocks allocate nothing, also while band
    frequency, gain, slope and switches change between blocks. */
class ParametricEQRTSafetyTests : public SorvelUnitTest
{
public:
    ParametricEQRTSafetyTests() : SorvelUnitTest ("ParametricEQ RT Safety", "DSP/Nodes/ParametricEQ") {}

    void runTest() override
    {
        beginTest ("100 blocks after one warm-up block allocate nothing while parameters change");
        {
            SorvelParametricEQProcessingCore core (5);
            core.prepareProcessing (48000.0, 512);
            core.setParameterValue ("enable2", 1.0f);
            core.setParameterValue ("enable8", 1.0f);
            auto noise = effect_signals::noiseBuffer (6, 512, 4);
            core.processBuffer (audioengine::buffer::toView (noise));

            for (int k = 0; k < 100; ++k)
            {
                core.setParameterValue ("freq2", 200.0f + 20.0f * (float) (k % 40));
                core.setParameterValue ("gain2", (float) (k % 24) - 12.0f);
                core.setParameterValue ("slope1", (float) (k % 3));
                core.setParameterValue ("slope8", (float) ((k / 3) % 3));
                core.setParameterValue ("mute2", k % 7 == 0 ? 1.0f : 0.0f);
                core.setParameterValue ("outputGain", (float) (k % 10) - 5.0f);
                const juce::UnitTestAllocationChecker checker (*this);
                core.processBuffer (audioengine::buffer::toView (noise));
            }

            expect (effect_signals::allFinite (noise));
        }
    }
};

static ParametricEQRTSafetyTests parametricEQRTSafetyTests;

} // namespace sorvel::tests
