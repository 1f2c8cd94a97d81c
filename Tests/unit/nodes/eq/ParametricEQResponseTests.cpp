#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/effects/EffectNodeTestSignals.h"

#include <sorvel_core/Models/SorvelNodes/eq/SorvelParametricEQNode.h>

namespace sorvel::tests
{
using SorvelNodes::SorvelParametricEQNode;

/** Measured sine levels through the equaliser at 48 kHz, after 100 ms. */
class ParametricEQResponseTests : public SorvelUnitTest
{
public:
    ParametricEQResponseTests() : SorvelUnitTest ("Parametric EQ Response", "DSP/Nodes") {}

    struct Case
    {
        const char* what;
        std::function<void (SorvelParametricEQNode&)> setUp;
        double frequency, expectedDb, tolerance;
    };

    void runTest() override
    {
        auto bell = [] (SorvelParametricEQNode& n)
        {
            n.setBandEnabled (0, false);
            n.setBandEnabled (3, true);
            n.setBandType (3, 0);
            n.setBandFrequency (3, 1000.0f);
            n.setBandGain (3, 6.0f);
            n.setBandQ (3, 1.0f);
        };
        auto defaults = [] (SorvelParametricEQNode&) {};
        auto slope24 = [] (SorvelParametricEQNode& n) { n.setBandSlope (0, 1); };

        const Case cases[] = {
            { "bell +6 dB, 1 kHz, Q 1 at 1 kHz",  bell,     1000.0,  6.0,  0.1 },
            { "default band 1 at 80 Hz",           defaults, 80.0,   -3.0,  0.1 },
            { "default band 1 at 40 Hz",           defaults, 40.0,  -12.3,  0.5 },
            { "default band 1 at 1 kHz",           defaults, 1000.0, 0.0,   0.1 },
            { "band 1 at 24 dB/oct, 40 Hz",        slope24,  40.0,  -24.0,  1.0 },
        };

        beginTest ("Band levels on steady sines");
        for (auto& c : cases)
        {
            SorvelParametricEQNode node (1);
            node.prepare (48000.0, 512);
            c.setUp (node);
            const auto m = effect_signals::measureSine ([&node] (juce::AudioBuffer<float>& b) { node.processAudioBuffer (b); }, c.frequency, 48000.0);
            expect (m.finite, c.what);
            expectWithinAbsoluteError (m.gainDb, c.expectedDb, c.tolerance, c.what);
        }
    }
};

static ParametricEQResponseTests parametricEQResponseTests;

} // namespace sorvel::tests
