#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/effects/EffectNodeTestSignals.h"

#include <sorvel_core/Models/SorvelNodes/filter/SorvelFilterNode.h>

#include <cmath>

namespace sorvel::tests
{
using SorvelNodes::SorvelFilterNode;

/** Measured sine levels through the filter at 48 kHz, after 100 ms. */
class FilterNodeFrequencyResponseTests : public SorvelUnitTest
{
public:
    FilterNodeFrequencyResponseTests() : SorvelUnitTest ("Filter Node Frequency Response", "DSP Quality") {}

    void runTest() override
    {
        struct Case { const char* what; int type; float cutoff; double frequency; double expectedDb; double tolerance; };
        const Case cases[] = {
            { "High Pass 80 Hz at its cutoff",    1, 80.0f,   80.0,    -3.0103, 0.1 },
            { "Low Pass 1 kHz keeps 100 Hz",      0, 1000.0f, 100.0,    0.0,    0.5 },
        };

        beginTest ("Levels at the cutoff and in the pass band");
        for (auto& c : cases)
        {
            SorvelFilterNode node (1, c.cutoff, 0.707f, c.type);
            node.prepare (48000.0, 512);
            const auto m = effect_signals::measureSine ([&node] (juce::AudioBuffer<float>& b) { node.processAudioBuffer (b); }, c.frequency, 48000.0,
                                                        0.5f, 2, 0.1, 1.1);
            expectWithinAbsoluteError (m.gainDb, c.expectedDb, c.tolerance, c.what);

            const double curveDb = 20.0 * std::log10 (std::abs (node.getFrequencyResponse (c.frequency)));
            expectWithinAbsoluteError (curveDb, m.gainDb, 0.1, juce::String (c.what) + " (response curve)");
        }

        beginTest ("Low Pass 1 kHz takes 10 kHz down by at least 35 dB");
        {
            SorvelFilterNode node (2, 1000.0f, 0.707f, 0);
            node.prepare (48000.0, 512);
            const auto m = effect_signals::measureSine ([&node] (juce::AudioBuffer<float>& b) { node.processAudioBuffer (b); }, 10000.0, 48000.0);
            expect (m.gainDb <= -35.0, "10 kHz at " + juce::String (m.gainDb, 2) + " dB");
        }
    }
};

static FilterNodeFrequencyResponseTests filterNodeFrequencyResponseTests;

} // namespace sorvel::tests
