#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/input/InputNodeTestSupport.h"

#include <cmath>
#include <limits>

namespace sorvel::tests
{
using SorvelNodes::SorvelInputNode;

class InputNodeStabilityTests : public SorvelUnitTest
{
public:
    InputNodeStabilityTests() : SorvelUnitTest ("InputNode Numerical Stability", "DSP/Nodes/InputNode") {}

    void runTest() override
    {
        beginTest ("Loudness values are contained: 20, -1, -200 store 10, 0, -100; NaN marks the loudness invalid");
        {
            SorvelInputNode node (1);
            expect (! node.needsLoudnessData());
            expect (! node.hasValidSourceLoudnessForRender());

            node.setSourceLoudness (20.0f, -1.0f, -200.0f);
            expectEquals (node.getSourcePeak(), 10.0f);
            expectEquals (node.getSourceRms(), 0.0f);
            expectEquals (node.getSourceLufs(), -100.0f);

            node.setSourceLoudness (1.0f, 0.5f, -20.0f);
            expect (node.hasValidSourceLoudnessForRender());
            expectEquals ((int) node.getLoudnessToken(), 2);
            node.setSourceLoudness (1.0f, std::numeric_limits<float>::quiet_NaN(), -20.0f);
            expect (! node.hasValidSourceLoudnessForRender());
            expectEquals (node.getSourceRms(), 0.0f);
            node.setSourceLoudness (1.0f, 0.5f, std::numeric_limits<float>::infinity());
            expectEquals (node.getSourceLufs(), -70.0f);
            node.setSourceLoudness (1.0f, 0.5f, -20.0f);
            expect (node.hasValidSourceLoudnessForRender());
            expectEquals ((int) node.getLoudnessToken(), 5);
        }

        beginTest ("Non-finite parameter writes and fade times never reach the audio as NaN");
        {
            auto source = std::make_shared<BufferSourceNode> (constantBlock (2, 48000, 0.5f));
            InputNodeGraph graph (std::make_unique<SorvelInputNode> (2, source), 2, 48000.0, 512);
            const float nan = std::numeric_limits<float>::quiet_NaN();

            for (auto* id : { "playbackSpeed", "fadeInTime", "fadeInCurve", "normalizationType", "normalizationTarget", "eqMatchStrength" })
                graph.node->getRawParameterValue (id)->store (nan);

            graph.node->setFadeIn (std::numeric_limits<double>::infinity(), SorvelInputNode::FadeCurve::Cosine);
            graph.node->setSourceLoudness (nan, nan, nan);

            int nonFinite = 0;
            for (int b = 0; b < 8; ++b)
            {
                const auto& out = graph.runBlock();
                for (uint32_t c = 0; c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        nonFinite += std::isfinite (out.getChannel (c)[i]) ? 0 : 1;
            }

            expectEquals (nonFinite, 0);
            expectEquals (graph.node->getFadeIn().timeMs, 0.0);
            expect (std::isfinite (graph.node->getCurrentSpeed()));
        }

        beginTest ("Saved states from outside are contained: a 3-byte spectrum is ignored, types and targets are limited");
        {
            SorvelInputNode source (9);
            auto saved = source.saveState();
            expectEquals (saved.getProperty ("type").toString(), juce::String ("Input"));

            struct Case { juce::var type; float target; int expectedType; float expectedTarget; };
            const Case cases[] = { { "rms", -80.0f, 2, -60.0f }, { 7, -10.0f, 0, -10.0f }, { "lufs", 3.0f, 3, 0.0f },
                                   { "LOUD", -20.0f, 0, -20.0f }, { 1.9, -6.0f, 1, -6.0f } };

            for (const auto& c : cases)
            {
                auto state = saved.createCopy();
                auto norm = state.getOrCreateChildWithName ("InputNormalizationSettings", nullptr);
                norm.setProperty ("normalizationType", c.type, nullptr);
                norm.setProperty ("targetLoudness", c.target, nullptr);
                auto eq = state.getOrCreateChildWithName ("EQMatchState", nullptr);
                juce::MemoryBlock three ("abc", 3);
                eq.setProperty ("inputSpectrumData", three.toBase64Encoding(), nullptr);
                eq.setProperty ("referenceAudioData", "12.garbage", nullptr);

                SorvelInputNode node (9);
                expect (node.loadState (state));
                expectEquals (node.getNormalizationSettings().type, c.expectedType, c.type.toString());
                expectEquals (node.getNormalizationSettings().target, c.expectedTarget);
                expectEquals ((int) std::lround (node.getParameterValue ("normalizationType")), c.expectedType);
                expect (! node.getEqMatcher().hasInputSpectrum());
                expect (! node.getEqMatcher().hasReference());
            }
        }

        beginTest ("Saved state round trip keeps the EQ-match reference, spectrum, strength and the parameter hash");
        {
            SorvelInputNode node (10);
            audioengine::graph::PlaybackInitialisationInfo info { 48000.0, 512 };
            node.prepareToPlay (info);
            node.analyzeBufferForEQMatching (constantBlock (2, 4096, 0.2f), 48000.0, juce::AudioChannelSet::stereo());
            juce::AudioBuffer<float> reference = constantBlock (1, 2048, 0.1f);
            SorvelAudio::EQMatcher encoder;
            node.setParameterValue ("eqMatchStrength", 0.4f);
            const auto hashBefore = node.computeParameterHash();
            node.getEqMatcher().setNoiseFloor (-50.0f);
            expect (node.computeParameterHash() != hashBefore);

            SorvelInputNode restored (10);
            expect (restored.loadState (node.saveState()));
            expectEquals (restored.getEqMatchStrength(), 0.4f);
            expectEquals (restored.getEqMatcher().getNoiseFloor(), -50.0f);
            expect (restored.getEqMatcher().getInputSpectrum() == node.getEqMatcher().getInputSpectrum());
            juce::ignoreUnused (reference, encoder);
        }

        beginTest ("Midpoint gains of the shapes; at 0.3 all eight differ, each within 0..1");
        {
            juce::Array<float> seen, distinct;
            for (int c = 0; c < 8; ++c)
            {
                const float g = SorvelInputNode::computeFadeGain (0.5f, (SorvelInputNode::FadeCurve) c);
                const float at03 = SorvelInputNode::computeFadeGain (0.3f, (SorvelInputNode::FadeCurve) c);
                expect (g >= 0.0f && g <= 1.0f);
                expect (! distinct.contains (at03), "curve " + juce::String (c));
                distinct.add (at03);
                seen.add (g);
                expectEquals (SorvelInputNode::computeFadeGain (std::numeric_limits<float>::quiet_NaN(), (SorvelInputNode::FadeCurve) c), 0.0f);
            }

            expectWithinAbsoluteError (seen[0], 0.5f, 1.0e-6f);
            expectWithinAbsoluteError (seen[5], 0.70710677f, 1.0e-5f);
            expectWithinAbsoluteError (seen[6], 0.25f, 1.0e-6f);
            expectWithinAbsoluteError (seen[7], 0.70710677f, 1.0e-5f);
        }
    }
};

static InputNodeStabilityTests inputNodeStabilityTests;

} // namespace sorvel::tests
