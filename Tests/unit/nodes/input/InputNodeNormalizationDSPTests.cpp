#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/input/InputNodeTestSupport.h"

#include <cmath>
#include <limits>

namespace sorvel::tests
{
using SorvelNodes::SorvelInputNode;

class InputNodeNormalizationDSPTests : public SorvelUnitTest
{
public:
    InputNodeNormalizationDSPTests() : SorvelUnitTest ("InputNode Normalization DSP", "DSP/Nodes/InputNode") {}

    void runTest() override
    {
        beginTest ("Normalisation gains by type, target and source loudness, clamped to 0.001..1000");
        {
            const float nan = std::numeric_limits<float>::quiet_NaN();
            struct Case { int type; float target, peak, rms, lufs, expected; };
            const Case cases[] = {
                { 1, -6.0f, 1.0f, 0.5f, -20.0f, std::pow (10.0f, -6.0f / 20.0f) },  // about 0.501
                { 1, -6.0f, 0.0f, 0.5f, -20.0f, 1.0f },                             // no peak: unity
                { 2, -20.0f, 1.0f, 0.1f, -20.0f, 1.0f },                            // RMS 0.1 is -20 dB already
                { 3, -14.0f, 1.0f, 0.5f, -70.0f, 1.0f },                            // no loudness measured
                { 3, -14.0f, 1.0f, 0.5f, -20.0f, std::pow (10.0f, 6.0f / 20.0f) },
                { 1, 0.0f, 0.0001f, 0.5f, -20.0f, 1000.0f },                        // upper clamp
                { 0, -6.0f, 1.0f, 0.5f, -20.0f, 1.0f },
                { 1, -6.0f, nan, 0.5f, -20.0f, 1.0f },
            };

            for (const auto& c : cases)
            {
                SorvelInputNode node (1);
                node.setParameterValue ("normalizationType", (float) c.type);
                node.setParameterValue ("normalizationTarget", c.target);
                node.flushPendingParameterChangesForRender();
                node.setSourceLoudness (c.peak, c.rms, c.lufs);
                node.updateNormalizationGain();
                expectWithinAbsoluteError (node.getNormalizationGain(), c.expected, c.expected * 1.0e-4f,
                                           "type " + juce::String (c.type) + " peak " + juce::String (c.peak));
            }
        }

        beginTest ("A gain change from 1 to 2 rises linearly over 50 ms on the block path");
        {
            auto source = std::make_shared<BufferSourceNode> (constantBlock (1, 48000, 1.0f));
            auto node = std::make_unique<SorvelInputNode> (2, source);
            InputNodeGraph graph (std::move (node), 1, 48000.0, 4800);
            expectEquals (graph.runBlock().getChannel (0)[100], 1.0f);

            graph.node->setParameterValue ("normalizationType", 1.0f);
            graph.node->setParameterValue ("normalizationTarget", -6.0f);
            graph.node->setSourceLoudness (std::pow (10.0f, -6.0f / 20.0f) / 2.0f, 0.1f, -20.0f);  // gain 2
            const auto& ramp = graph.runBlock();

            expectWithinAbsoluteError (ramp.getChannel (0)[0], 1.0f + 1.0f / 2400.0f, 1.0e-4f);
            expectWithinAbsoluteError (ramp.getChannel (0)[1199], 1.5f, 1.0e-3f);
            expectWithinAbsoluteError (ramp.getChannel (0)[2399], 2.0f, 1.0e-4f);
            expectWithinAbsoluteError (ramp.getChannel (0)[4000], 2.0f, 1.0e-6f);
        }

        beginTest ("applyNormalizationGain with gain 1 leaves the block untouched");
        {
            SorvelInputNode node (3);
            auto block = constantBlock (2, 64, 0.3f);
            juce::dsp::AudioBlock<float> view (block);
            node.applyNormalizationGain (view);
            expectEquals (block.getSample (1, 63), 0.3f);
        }

        beginTest ("The normalisation parameters reach processing as plain values: target -12 dB stays -12 dB");
        {
            SorvelInputNode node (4);
            node.setParameterValue ("normalizationType", 1.0f);
            node.setParameterValue ("normalizationTarget", -12.0f);
            node.flushPendingParameterChangesForRender();
            node.setSourceLoudness (1.0f, 0.5f, -20.0f);
            expectWithinAbsoluteError (node.getNormalizationGain(), std::pow (10.0f, -12.0f / 20.0f), 1.0e-5f);

            node.setParameterValue ("normalizationTarget", 0.0f);  // 0 dB is not the position "0" (-60 dB)
            node.flushPendingParameterChangesForRender();
            node.updateNormalizationGain();
            expectWithinAbsoluteError (node.getNormalizationGain(), 1.0f, 1.0e-5f);
        }
    }
};

static InputNodeNormalizationDSPTests inputNodeNormalizationDSPTests;

} // namespace sorvel::tests
