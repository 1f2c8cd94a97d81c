#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/effects/EffectNodeTestSignals.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelGraphNode.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelCompressorNode.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelCompressorProcessingCore.h>

#include <cmath>
#include <limits>

namespace sorvel::tests
{
using SorvelNodes::SorvelCompressorNode;
using SorvelNodes::SorvelCompressorProcessingCore;

class CompressorBallisticsTests : public SorvelUnitTest
{
public:
    CompressorBallisticsTests() : SorvelUnitTest ("Compressor Ballistics", "DSP/Nodes") {}

    static constexpr double rate = 48000.0;

    static float gainDbOf (float gain) { return 20.0f * std::log10 (gain); }

    /** A prepared node at the acceptance settings: −20 dB, 4:1, 1 ms, 100 ms, hard knee, peak. */
    static std::unique_ptr<SorvelCompressorNode> makeNode (int channels = 2)
    {
        auto node = std::make_unique<SorvelCompressorNode> (1, -20.0f);
        node->updateChannelConfiguration (channels, channels);
        node->prepare (rate, 512);
        return node;
    }

    /** Runs constant blocks of one level per channel until settled; the output of the last block. */
    static juce::AudioBuffer<float> settle (SorvelCompressorNode& node, std::initializer_list<float> levels, int blocks = 40)
    {
        juce::AudioBuffer<float> b ((int) levels.size(), 512);

        for (int k = 0; k < blocks; ++k)
        {
            int c = 0;
            for (float level : levels)
                juce::FloatVectorOperations::fill (b.getWritePointer (c++), level, 512);
            node.processAudioBuffer (b);
        }

        return b;
    }

    void runTest() override
    {
        beginTest ("Gain computer: hard knee below threshold is exactly 1; soft knee and auto make-up match the curve");
        {
            expect (SorvelCompressorNode::computeGain (-20.5f, -20.0f, 0.0f, 0.25f) == 1.0f);
            expect (SorvelCompressorNode::computeGain (-60.0f, -20.0f, 0.0f, 0.25f) == 1.0f);

            struct Case { float level, knee, expectedDb; };
            const Case cases[] = { { -20.0f, 10.0f, -0.9375f }, { -15.0f, 10.0f, -3.75f }, { -10.0f, 0.0f, -7.5f }, { -25.0f, 10.0f, 0.0f } };

            for (auto& c : cases)
                expectWithinAbsoluteError (gainDbOf (SorvelCompressorNode::computeGain (c.level, -20.0f, c.knee, 0.25f)), c.expectedDb, 1.0e-4f,
                                           "level " + juce::String (c.level) + ", knee " + juce::String (c.knee));

            expectWithinAbsoluteError (SorvelCompressorNode::automaticMakeupDb (-20.0f, 0.0f, 4.0f), 15.0f, 1.0e-4f);
        }

        beginTest ("A steady level under a hard-knee threshold passes bit-identical");
        {
            auto node = makeNode();
            const auto out = settle (*node, { 0.05f, 0.05f });   // −26 dBFS
            expectEquals (out.getSample (0, 511), 0.05f);
            expectEquals (out.getSample (1, 0), 0.05f);
            expectEquals (node->getGainReductionDb(), 0.0f);
        }

        beginTest ("Auto make-up adds 15 dB at −20 dB, 4:1; 21 dB with 6 dB manual");
        {
            struct Case { float manual; float expectedDb; };
            for (auto c : { Case { 0.0f, 15.0f }, Case { 6.0f, 21.0f } })
            {
                auto node = makeNode();
                node->setAutoMakeup (true);
                node->setMakeupGain (c.manual);
                const auto out = settle (*node, { 0.01f, 0.01f });   // −40 dBFS: no reduction
                expectWithinAbsoluteError (gainDbOf (out.getSample (0, 511) / 0.01f), c.expectedDb, 0.01f);
            }
        }

        beginTest ("Linked mode reduces a quiet channel by the loud one's gain; unlinked leaves it unchanged");
        {
            struct Case { bool linked; bool quietReduced; };
            for (auto c : { Case { true, true }, Case { false, false } })
            {
                auto node = makeNode();
                node->setChannelLink (c.linked);
                const auto out = settle (*node, { 1.0f, 0.01f });
                expect (out.getSample (0, 511) < 0.5f, "the loud channel is compressed");
                expect ((out.getSample (1, 511) < 0.0099f) == c.quietReduced, c.linked ? "linked" : "unlinked");

                if (! c.linked)
                    expectEquals (out.getSample (1, 511), 0.01f);
            }
        }

        beginTest ("NaN and infinite input give finite output, 0 at those samples");
        {
            auto node = makeNode();
            juce::AudioBuffer<float> b (2, 512);
            b.clear();
            b.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
            b.setSample (1, 20, std::numeric_limits<float>::infinity());
            b.setSample (0, 30, -std::numeric_limits<float>::infinity());
            b.setSample (1, 40, 0.5f);
            node->processAudioBuffer (b);
            expect (effect_signals::allFinite (b));
            expectEquals (b.getSample (0, 10), 0.0f);
            expectEquals (b.getSample (1, 20), 0.0f);
            expectEquals (b.getSample (0, 30), 0.0f);
            expect (b.getSample (1, 40) > 0.0f);
        }

        beginTest ("A 1 kHz sine settles at −17 dBFS peak from −8 dBFS and at −15 dBFS from 0 dBFS");
        {
            struct Case { float inputDb, expectedDb; };
            for (auto c : { Case { -8.0f, -17.0f }, Case { 0.0f, -15.0f } })
            {
                auto node = makeNode();
                const auto m = effect_signals::measureSine ([&node] (juce::AudioBuffer<float>& b) { node->processAudioBuffer (b); }, 1000.0, rate,
                                                            juce::Decibels::decibelsToGain (c.inputDb), 2, 0.5, 1.0);
                expect (m.finite);
                expectWithinAbsoluteError (m.peakDb, (double) c.expectedDb, 0.5, "input " + juce::String (c.inputDb) + " dBFS");
            }
        }

        beginTest ("Every channel of a 6- and a 40-channel block is compressed, through the core as a graph runs it");
        {
            for (int channels : { 6, 40 })
            {
                auto core = std::make_shared<SorvelCompressorProcessingCore> (7);
                core->prepareProcessing (rate, 512);
                core->setNumChannels (channels);
                expectEquals (SorvelNodes::SorvelGraphNode::channelCapForCoreName (core->getName()), 64);

                juce::AudioBuffer<float> b (channels, 512);
                for (int k = 0; k < 40; ++k)
                {
                    for (int c = 0; c < channels; ++c)
                        juce::FloatVectorOperations::fill (b.getWritePointer (c), 1.0f, 512);
                    core->processBuffer (audioengine::buffer::toView (b));
                }

                for (int c = 0; c < channels; ++c)
                    expectWithinAbsoluteError (b.getSample (c, 511), juce::Decibels::decibelsToGain (-15.0f), 0.02f,
                                               juce::String (channels) + " channels, channel " + juce::String (c + 1));
            }
        }

        beginTest ("Core: threshold −100 stores −60 on core and node; sync sends detectionMode 0.7 as 0 and channelLink 0.5 as 1");
        {
            SorvelCompressorProcessingCore core (3);
            core.prepareProcessing (rate, 512);
            auto* node = core.getDelegateNode();
            expect (node != nullptr);

            core.setParameterValue ("threshold", -100.0f);
            expectEquals (core.getParameterValue ("threshold"), -60.0f);
            expectEquals (node->getThreshold(), -60.0f);
            core.setParameterValue ("ratio", 0.5f);
            expectEquals (node->getRatio(), 1.0f);
            expectEquals (core.getParameterValue ("unknownId"), 0.0f);

            node->setChannelLink (false);
            node->setDetectionMode (1);
            core.getParameterAdapter()->setParameterValue ("detectionMode", 0.7f);
            core.getParameterAdapter()->setParameterValue ("channelLink", 0.5f);
            core.syncParametersToNode();
            expectEquals (node->getDetectionMode(), 0);
            expect (node->getChannelLink());
        }

        beginTest ("Setters clamp; the description names the node");
        {
            SorvelCompressorNode node (9, -20.0f);
            node.setRatio (0.5f);
            node.setRelease (9000.0f);
            node.setKneeWidth (-3.0f);
            expectEquals (node.getRatio(), 1.0f);
            expectEquals (node.getRelease(), 5000.0f);
            expectEquals (node.getKneeWidth(), 0.0f);
            expectEquals (node.getDescription(), juce::String ("Professional Compressor (ID: 9)"));
            expect (SorvelCompressorNode (1, -100.0f).getThreshold() == -60.0f);
        }

        beginTest ("After one warm-up block, 100 blocks allocate nothing while parameters change between them");
        {
            SorvelCompressorProcessingCore core (4);
            core.prepareProcessing (rate, 512);
            core.setNumChannels (2);
            auto noise = effect_signals::noiseBuffer (2, 512, 11);
            core.processBuffer (audioengine::buffer::toView (noise));

            for (int k = 0; k < 100; ++k)
            {
                core.setParameterValue ("threshold", -30.0f + (float) (k % 20));
                core.setParameterValue ("ratio", 2.0f + (float) (k % 5));
                core.setParameterValue ("detectionMode", (float) (k % 2));
                core.setParameterValue ("mix", k % 3 == 0 ? 0.5f : 1.0f);
                const juce::UnitTestAllocationChecker checker (*this);
                core.processBuffer (audioengine::buffer::toView (noise));
            }
        }
    }
};

static CompressorBallisticsTests compressorBallisticsTests;

} // namespace sorvel::tests
