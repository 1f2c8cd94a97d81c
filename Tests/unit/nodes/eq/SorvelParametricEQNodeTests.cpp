#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/effects/EffectNodeTestSignals.h"

#include <sorvel_core/Models/SorvelNodes/eq/SorvelParametricEQNode.h>

#include <cmath>
#include <limits>

namespace sorvel::tests
{
using SorvelNodes::SorvelParametricEQNode;

class SorvelParametricEQNodeTests : public SorvelUnitTest
{
public:
    SorvelParametricEQNodeTests() : SorvelUnitTest ("Sorvel Parametric EQ Node", "DSP/Nodes") {}

    static std::unique_ptr<SorvelParametricEQNode> preparedNode (int id = 1)
    {
        auto node = std::make_unique<SorvelParametricEQNode> (id);
        node->prepare (48000.0, 512);
        return node;
    }

    static double levelDb (SorvelParametricEQNode& node, double frequency)
    {
        return effect_signals::measureSine ([&node] (juce::AudioBuffer<float>& b) { node.processAudioBuffer (b); }, frequency, 48000.0).gainDb;
    }

    void runTest() override
    {
        beginTest ("The layout holds 66 parameters; a prepared new node filters with band 1 only");
        {
            auto node = preparedNode();
            const auto& params = node->getParameterState().processor.getParameters();
            int ranged = 0;
            juce::String first, last;
            for (auto* p : params)
                if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (p))
                {
                    if (r->getParameterID() == "bypass")
                        continue;
                    if (ranged++ == 0)
                        first = r->getParameterID();
                    last = r->getParameterID();
                }
            expectEquals (ranged, 66);
            expectEquals (first, juce::String ("outputGain"));
            expectEquals (last, juce::String ("solo8"));

            expect (node->isBandEnabled (0));
            for (int b = 1; b < 8; ++b)
                expect (! node->isBandEnabled (b), "band " + juce::String (b + 1));
            expectEquals (node->getBandType (0), 4);
            expectEquals (node->getBandType (7), 3);
        }

        beginTest ("Setters clamp and write the parameters; index 8 changes nothing");
        {
            auto node = preparedNode();
            node->setBandFrequency (1, 5.0f);
            expectEquals (node->getBandFrequency (1), 20.0f);
            node->setBandFrequency (1, 30000.0f);
            expectEquals (node->getBandFrequency (1), 20000.0f);
            node->setBandGain (2, 40.0f);
            expectEquals (node->getBandGain (2), 30.0f);
            node->setBandGain (2, -45.0f);
            expectEquals (node->getBandGain (2), -30.0f);
            node->setBandQ (3, 0.01f);
            expectWithinAbsoluteError (node->getBandQ (3), 0.1f, 1.0e-6f);
            expectWithinAbsoluteError (node->getParameterValue ("q4"), 0.1f, 1.0e-6f);

            node->setBandGain (8, 12.0f);
            expectEquals (node->getBandFrequency (8), 1000.0f);
            expectWithinAbsoluteError (node->getBandQ (8), 0.707f, 1.0e-6f);
        }

        beginTest ("A \"Band0\" child of 500 Hz, +4 dB, Q 2 loads as band 1 with those values, enabled");
        {
            auto node = preparedNode();
            node->setBandEnabled (0, false);
            auto state = node->saveState();
            juce::ValueTree band0 ("Band0");
            band0.setProperty ("frequency", 500.0f, nullptr).setProperty ("gain", 4.0f, nullptr).setProperty ("q", 2.0f, nullptr);
            state.appendChild (band0, nullptr);

            auto loaded = preparedNode (2);
            expect (loaded->loadState (state));
            expectWithinAbsoluteError (loaded->getBandFrequency (0), 500.0f, 0.01f);
            expectWithinAbsoluteError (loaded->getBandGain (0), 4.0f, 0.01f);
            expectWithinAbsoluteError (loaded->getBandQ (0), 2.0f, 0.001f);
            expect (loaded->isBandEnabled (0));
            expectWithinAbsoluteError (loaded->getParameterValue ("freq1"), 500.0f, 0.01f);
        }

        beginTest ("The only band, muted and soloed, passes the signal; the output gain still applies");
        {
            auto node = preparedNode();
            node->setBandMuted (0, true);
            node->setBandSolo (0, true);
            node->setParameterValue ("outputGain", 6.0f);
            expectWithinAbsoluteError (levelDb (*node, 40.0), 6.0, 0.05);

            node->setBandMuted (0, false);
            expect (levelDb (*node, 40.0) < -6.0, "unmuted, the soloed high-pass filters again");
        }

        beginTest ("Switching 48 to 24 dB/oct leaves no trace: the dropped stages become identity");
        {
            auto switched = preparedNode (3), fresh = preparedNode (4);
            switched->setBandSlope (0, 2);
            fresh->setBandSlope (0, 1);
            expect (levelDb (*switched, 40.0) < -40.0, "48 dB/oct");

            switched->setBandSlope (0, 1);
            const double a = levelDb (*switched, 40.0), b = levelDb (*fresh, 40.0);
            expectWithinAbsoluteError (a, b, 0.05);
            expectWithinAbsoluteError (a, -24.0, 1.0);
        }

        beginTest ("NaN and infinite input give finite output, 0 there; later blocks are normal");
        {
            auto node = preparedNode();
            juce::AudioBuffer<float> b (2, 256);
            b.clear();
            b.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());
            b.setSample (1, 9, -std::numeric_limits<float>::infinity());
            node->processAudioBuffer (b);
            expect (effect_signals::allFinite (b));
            expectEquals (b.getMagnitude (0, 256), 0.0f);
            expectWithinAbsoluteError (levelDb (*node, 1000.0), 0.0, 0.1);
        }

        beginTest ("Every channel of a 64-channel block is equalised; bypass leaves the block unchanged");
        {
            auto node = preparedNode();
            node->setBandType (0, 0);
            node->setBandFrequency (0, 1000.0f);
            node->setBandGain (0, 12.0f);
            juce::AudioBuffer<float> b (64, 512);
            for (int k = 0; k < 10; ++k)
            {
                for (int c = 0; c < 64; ++c)
                    for (int i = 0; i < 512; ++i)
                        b.setSample (c, i, 0.1f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (k * 512 + i) / 48000.0));
                node->processAudioBuffer (b);
            }
            for (int c = 0; c < 64; ++c)
                expect (b.getMagnitude (c, 0, 512) > 0.35f, "channel " + juce::String (c + 1));

            node->setBypassImmediately (true);
            auto noise = effect_signals::noiseBuffer (2, 512, 9);
            juce::AudioBuffer<float> copy;
            copy.makeCopyOf (noise);
            node->processAudioBuffer (noise);
            for (int i = 0; i < 512; ++i)
                expectEquals (noise.getSample (1, i), copy.getSample (1, i));
        }
    }
};

static SorvelParametricEQNodeTests sorvelParametricEQNodeTests;

} // namespace sorvel::tests
