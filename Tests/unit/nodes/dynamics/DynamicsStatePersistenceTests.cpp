// Saving dynamics nodes while they process, restoring values from the
// saved tree, and identical output from a restored compressor.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelCompressorNode.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelLimiterNode.h>

#include <cmath>

namespace sorvel::tests
{
using SorvelNodes::SorvelCompressorNode;
using SorvelNodes::SorvelLimiterNode;

namespace dynamics_state_tests
{
    /** A 1 kHz tone at dbfs on 2 channels × 512 samples, continuing from block index. */
    juce::AudioBuffer<float> tone (float dbfs, int block)
    {
        juce::AudioBuffer<float> b (2, 512);
        const float a = std::pow (10.0f, dbfs / 20.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                b.setSample (c, i, a * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (block * 512 + i) / 48000.0));
        return b;
    }

    bool allFinite (const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (! std::isfinite (b.getSample (c, i)))
                    return false;
        return true;
    }
} // namespace dynamics_state_tests

class DynamicsStatePersistenceTests : public SorvelUnitTest
{
public:
    DynamicsStatePersistenceTests() : SorvelUnitTest ("Dynamics State Persistence", "DSP/Nodes/State") {}

    void runTest() override
    {
        using namespace dynamics_state_tests;

        beginTest ("Compressor state save/load during active processing");
        {
            SorvelCompressorNode node (0x570001, -18.0f);
            node.updateChannelConfiguration (2, 2);
            node.prepare (48000.0, 512);
            node.setRatio (6.0f);
            node.setAttack (5.0f);
            node.setRelease (150.0f);
            for (int b = 0; b < 10; ++b)
            {
                auto buffer = tone (-6.0f, b);
                node.processAudioBuffer (buffer);
            }
            const auto state = node.saveState();
            expect (state.isValid(), "State should be valid during processing");
            for (int b = 10; b < 20; ++b)
            {
                auto buffer = tone (-6.0f, b);
                node.processAudioBuffer (buffer);
                expect (allFinite (buffer), "Output should remain finite after state save");
            }
            const auto params = state.getChildWithName ("PARAMETERS");
            expect (params.isValid() && params.getNumChildren() > 0, "PARAMETERS tree should contain parameter data");
        }

        beginTest ("Limiter state save/load during active processing");
        {
            SorvelLimiterNode node (0x570002);
            node.updateChannelConfiguration (2, 2);
            node.prepare (48000.0, 512);
            node.setParameterValue ("ceiling", -9.0f);
            node.setParameterValue ("release", 80.0f);
            for (int b = 0; b < 10; ++b)
            {
                auto buffer = tone (-3.0f, b);
                node.processAudioBuffer (buffer);
            }
            const auto state = node.saveState();
            expect (state.isValid(), "State should be valid during processing");

            node.setParameterValue ("ceiling", -3.0f);
            node.setParameterValue ("release", 200.0f);
            node.loadState (state);
            expectWithinAbsoluteError (node.getRawParameterValue ("ceiling")->load(), -9.0f, 0.1f, "Ceiling should be restored");
            expectWithinAbsoluteError (node.getRawParameterValue ("release")->load(), 80.0f, 1.0f, "Release should be restored");

            for (int b = 10; b < 15; ++b)
            {
                auto buffer = tone (-3.0f, b);
                node.processAudioBuffer (buffer);
                expect (allFinite (buffer), "Output should be finite after state restore");
                expectLessOrEqual (buffer.getMagnitude (0, 512), std::pow (10.0f, -9.0f / 20.0f) + 1.0e-5f);
            }
        }

        beginTest ("Restored state produces identical processing");
        {
            SorvelCompressorNode a (0x570003, -15.0f), b (0x570004, 0.0f);
            for (auto* n : { &a, &b })
            {
                n->updateChannelConfiguration (2, 2);
                n->prepare (48000.0, 512);
            }
            a.setRatio (4.0f);
            a.setAttack (10.0f);
            a.setRelease (100.0f);
            b.loadState (a.saveState());

            float worst = 0.0f;
            for (int k = 0; k < 10; ++k)
            {
                auto x = tone (-6.0f, k), y = tone (-6.0f, k);
                a.processAudioBuffer (x);
                b.processAudioBuffer (y);
                for (int i = 0; i < 512; ++i)
                    worst = std::max (worst, std::abs (x.getSample (0, i) - y.getSample (0, i)));
            }
            expectLessThan (worst, 1.0e-6f);
        }
    }
};

static DynamicsStatePersistenceTests dynamicsStatePersistenceTests;

} // namespace sorvel::tests
