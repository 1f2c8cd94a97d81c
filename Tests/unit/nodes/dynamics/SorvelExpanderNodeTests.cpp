// The downward expander node: settled levels of a tone under the threshold
// at several ratios and ranges, silence, block-size independence, clamps,
// non-finite samples and the graph path's mix and bypass.

#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelExpanderNode.h>

#include <cmath>
#include <limits>

namespace sorvel::tests::expander_node
{

using SorvelNodes::SorvelExpanderNode;

namespace
{
    std::unique_ptr<SorvelExpanderNode> preparedExpander (float ratio, float range, double rate = 48000.0)
    {
        auto node = std::make_unique<SorvelExpanderNode> (1, -20.0f);
        node->setRatio (ratio);
        node->setRange (range);
        node->updateChannelConfiguration (2, 2);
        node->prepare (rate, 512);
        return node;
    }

    float expanderToneSample (int64_t n, double rate, float amplitude, double hz = 1000.0)
    {
        return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) n / rate);
    }

    /** Peak in dBFS of the last 0.2 s of a 1.5 s tone through the node. */
    double settledPeakDb (SorvelExpanderNode& node, float amplitude, double rate = 48000.0)
    {
        const auto total = (int64_t) (1.5 * rate), from = (int64_t) (1.3 * rate);
        juce::AudioBuffer<float> b (2, 512);
        float peak = 0.0f;

        for (int64_t start = 0; start < total; start += 512)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    b.setSample (c, i, expanderToneSample (start + i, rate, amplitude));

            node.processAudioBuffer (b);

            for (int i = 0; i < 512; ++i)
                if (start + i >= from)
                    peak = std::max (peak, std::abs (b.getSample (0, i)));
        }

        return 20.0 * std::log10 ((double) peak + 1.0e-30);
    }
}

class SorvelExpanderNodeTests : public SorvelUnitTest
{
public:
    SorvelExpanderNodeTests() : SorvelUnitTest ("SorvelExpanderNode Behaviour", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("A -40 dBFS tone at threshold -20: ratio 2 settles at -62, ratio 4 at -106, range -10 stops at -50");
        {
            struct Case { float ratio, range; double expected, tolerance; };
            const Case cases[] = { { 2.0f, -80.0f, -62.0, 1.0 }, { 4.0f, -80.0f, -106.0, 2.0 }, { 2.0f, -10.0f, -50.0, 0.2 } };

            for (auto c : cases)
            {
                auto node = preparedExpander (c.ratio, c.range);
                expectWithinAbsoluteError (settledPeakDb (*node, 0.01f), c.expected, c.tolerance,
                                           "ratio " + juce::String (c.ratio) + ", range " + juce::String (c.range));
            }
        }

        beginTest ("The same at 96 and 192 kHz: the times are in milliseconds at every rate");
        {
            for (double rate : { 96000.0, 192000.0 })
            {
                auto node = preparedExpander (2.0f, -80.0f, rate);
                expectWithinAbsoluteError (settledPeakDb (*node, 0.01f, rate), -62.0, 1.0, "at " + juce::String (rate));
            }
        }

        beginTest ("Ratio 1 and range 0 leave the signal unchanged; above the threshold it passes at unity");
        {
            for (auto settings : { std::pair<float, float> { 1.0f, -80.0f }, std::pair<float, float> { 4.0f, 0.0f } })
            {
                auto node = preparedExpander (settings.first, settings.second);
                expectWithinAbsoluteError (settledPeakDb (*node, 0.01f), -40.0, 0.01);
            }

            auto loud = preparedExpander (2.0f, -80.0f);
            expectWithinAbsoluteError (settledPeakDb (*loud, 0.5f), 20.0 * std::log10 (0.5), 0.01);
            expectGreaterThan (loud->getCurrentGainReduction(), -0.5f);
        }

        beginTest ("All-zero input: envelope at -96, output zero, gain reduction -76 dB (-20, 2:1, -80)");
        {
            auto node = preparedExpander (2.0f, -80.0f);
            juce::AudioBuffer<float> b (2, 512);
            for (int i = 0; i < 400; ++i)
            {
                b.clear();
                node->processAudioBuffer (b);
            }
            expectWithinAbsoluteError (node->getCurrentGainReduction(), -76.0f, 0.01f);
            expectEquals (b.getMagnitude (0, 512), 0.0f);
        }

        beginTest ("Blocks of 1, 31, 32, 33 and 512 samples give the same output");
        {
            const int total = 48000 / 2;
            juce::AudioBuffer<float> reference;

            for (int blockSize : { 512, 1, 31, 32, 33 })
            {
                auto node = preparedExpander (3.0f, -60.0f);
                juce::AudioBuffer<float> out (2, total);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < total; ++i)
                        out.setSample (c, i, expanderToneSample (i, 48000.0, 0.3f * (float) (1.0 + std::sin (i * 0.0007)) * 0.5f, 440.0));

                for (int start = 0; start < total; start += blockSize)
                {
                    juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, std::min (blockSize, total - start));
                    node->processAudioBuffer (view);
                }

                if (reference.getNumSamples() == 0)
                {
                    reference = out;
                    continue;
                }

                float worst = 0.0f;
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < total; ++i)
                        worst = std::max (worst, std::abs (out.getSample (c, i) - reference.getSample (c, i)));
                expectLessThan (worst, 1.0e-6f, "blocks of " + juce::String (blockSize));
            }
        }

        beginTest ("Non-finite samples leave as 0 and do not lock the envelope");
        {
            auto node = preparedExpander (2.0f, -80.0f);
            juce::AudioBuffer<float> b (2, 512);
            for (int i = 0; i < 512; ++i)
                for (int c = 0; c < 2; ++c)
                    b.setSample (c, i, i % 7 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                 : (i % 11 == 0 ? std::numeric_limits<float>::infinity() : 0.5f));
            node->processAudioBuffer (b);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    expect (std::isfinite (b.getSample (c, i)), "sample " + juce::String (i) + " is not finite");
            expectEquals (b.getSample (0, 0), 0.0f);
            expectWithinAbsoluteError (settledPeakDb (*node, 0.5f), 20.0 * std::log10 (0.5), 0.01);
        }

        beginTest ("Clamps, construction, description, latency and macro classes");
        {
            expectEquals (SorvelExpanderNode (1, 10.0f).getThreshold(), 0.0f);
            expectEquals (SorvelExpanderNode (1, -80.0f).getThreshold(), -60.0f);
            SorvelExpanderNode node (5, -35.0f);
            expectEquals (node.getThreshold(), -35.0f);
            node.setRatio (30.0f);   expectEquals (node.getRatio(), 20.0f);
            node.setRatio (0.5f);    expectEquals (node.getRatio(), 1.0f);
            node.setAttack (200.0f); expectEquals (node.getAttack(), 100.0f);
            node.setRelease (0.1f);  expectEquals (node.getRelease(), 1.0f);
            expectEquals (node.getDescription(), juce::String ("Expander (ID: 5)"));
            expectEquals (node.getLatencySamples(), 0);
            expectEquals ((int) node.classifyParameter ("range").bindingClass, (int) SorvelNodes::SorvelAudioNode::MacroParamInfo::Bindable);
            expectEquals ((int) node.classifyParameter ("nothing").bindingClass, (int) SorvelNodes::SorvelAudioNode::MacroParamInfo::Unclassified);
        }

        beginTest ("Graph path: mix 0 and bypass leave the block unchanged");
        {
            for (bool bypass : { false, true })
            {
                auto node = std::make_unique<SorvelExpanderNode> (6, -20.0f);
                node->setRatio (4.0f);
                if (bypass)
                    node->setBypassImmediately (true);
                else
                    node->setParameterValue ("mix", 0.0f);

                SingleNodeGraph<SorvelNodes::SorvelAudioNode> rig (std::move (node), 2, 48000.0, 512, 1000.0);
                float worst = 0.0f;
                for (int b = 0; b < 10; ++b)
                {
                    const auto& out = rig.runBlock();
                    for (int i = 0; i < 512; ++i)
                        worst = std::max (worst, std::abs (out.getChannel (0)[i] - rig.inputAt (0, i, 48000.0)));
                }
                expectLessThan (worst, 1.0e-6f, bypass ? "bypass" : "mix 0");
            }
        }
    }
};

static SorvelExpanderNodeTests sorvelExpanderNodeTests;

} // namespace sorvel::tests::expander_node
