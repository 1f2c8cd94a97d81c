// The distortion node's settings: defaults, the tone's mode-family move,
// the musical tone control, loading the older normalised tone, the choice
// of oversampling per mode with its latency, wide blocks and the hold rate.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/distortion/SorvelDistortionNode.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace sorvel::tests
{
using SorvelNodes::DistortionPreset;
using SorvelNodes::DistortionPresetCategory;
using SorvelNodes::DistortionPresetStore;
using SorvelNodes::SorvelDistortionNode;
using SorvelNodes::SorvelDistortionParameters;

class DistortionNodeTests : public SorvelUnitTest
{
public:
    DistortionNodeTests() : SorvelUnitTest ("Distortion Node Tests", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("A new node has its defaults");
        {
            SorvelDistortionNode node (1);
            expectEquals (SorvelDistortionNode::getDistortionModeName (node.getMode()), juce::String ("Soft Clip"));
            expectEquals (node.getDrive(), 3.0f);
            expectEquals (node.getTone(), 2000.0f);
            expectEquals (node.getBitDepth(), 8.0f);
            expectWithinAbsoluteError (node.getSampleRateReduction(), 0.3f, 1.0e-6f);
            expectEquals (SorvelDistortionNode::getOversamplingQualityName (node.getOversamplingQuality()), juce::String ("Auto"));
            expect (node.isDCBlockingEnabled());
            expectEquals (node.getDescription(), juce::String ("Distortion (ID: 1)"));
        }

        beginTest ("setMode moves the tone between the family defaults only when it sits on one");
        {
            SorvelDistortionNode node (1);
            node.setMode (3);
            expectEquals (node.getTone(), 16000.0f);
            node.setMode (0);
            expectEquals (node.getTone(), 2000.0f);

            node.setTone (1500.0f);
            node.setMode (3);
            expectEquals (node.getTone(), 1500.0f);
            node.setMode (0);
            expectEquals (node.getTone(), 1500.0f);

            node.setToneMusical (0.5f);
            expectWithinAbsoluteError (node.getTone(), 1264.9f, 0.5f);
            node.setTone (16000.0f);
            expectWithinAbsoluteError (node.getToneMusical(), 1.0f, 1.0e-5f);
        }

        beginTest ("A stored tone of the older normalised control loads in Hz");
        {
            struct Case { float stored; float expected; };
            const Case cases[] = { { 0.5f, 1264.9f }, { 1.0f, 16000.0f }, { 2.0f, 100.0f }, { 5000.0f, 5000.0f } };
            for (auto& c : cases)
            {
                SorvelDistortionNode source (1);
                auto state = source.saveState();
                auto params = state.getChildWithName ("PARAMETERS");
                expect (params.isValid(), "the saved state has parameters");
                for (auto child : params)
                    if (child.getProperty ("id").toString() == "tone")
                        child.setProperty ("value", c.stored, nullptr);

                SorvelDistortionNode target (2);
                expect (target.loadState (state));
                expectWithinAbsoluteError (target.getTone(), c.expected, 0.5f, "stored " + juce::String (c.stored));
            }

            SorvelDistortionNode node (3);
            expect (! node.loadState (juce::ValueTree ("Other")), "a tree of another type is refused");
        }

        beginTest ("Auto picks the mode's oversampling; None has no latency, 4x some");
        {
            const int expectedFactor[] = { 4, 8, 8, 1, 4, 4 };
            for (int mode = 0; mode < 6; ++mode)
            {
                SorvelDistortionNode node (1, mode);
                expect (node.prepare (48000.0, 512));
                auto* m = node.getOversamplingManager();
                expect (m != nullptr);
                expectEquals (m->getFactor(), expectedFactor[mode], SorvelDistortionNode::getDistortionModeName (mode));
                expect ((node.getLatencySamples() > 0) == (expectedFactor[mode] > 1));
            }
            expectEquals (SorvelDistortionNode::getRecommendedOversamplingForMode (9), 1);

            SorvelDistortionNode none (1);
            none.setOversamplingQuality (0);
            none.prepare (48000.0, 512);
            expectEquals (none.getLatencySamples(), 0);
        }

        beginTest ("A mix below full wet prepares the linear-phase filters, with more latency");
        {
            SorvelDistortionNode wet (1), blended (2);
            wet.setOversamplingQuality (2);
            blended.setOversamplingQuality (2);
            blended.setParameterValue ("mix", 0.5f);
            wet.prepare (48000.0, 512);
            blended.prepare (48000.0, 512);
            expect (! wet.getOversamplingManager()->isLinearPhase());
            expect (blended.getOversamplingManager()->isLinearPhase());
            expectGreaterThan (blended.getLatencySamples(), wet.getLatencySamples());
        }

        beginTest ("Nine channels shape at the base rate with one report; eight are oversampled silently");
        {
            for (int channels : { 8, 9 })
            {
                SorvelDistortionNode node (1, 1, 5.0f);
                node.prepare (48000.0, 512);
                juce::AudioBuffer<float> b (channels, 512);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < 512; ++i)
                        b.setSample (c, i, 0.5f * std::sin (0.05f * (float) i));
                node.processAudioBuffer (b);
                expectEquals (node.getErrorReporter().countRecentErrors (sorvel::InvalidChannelCount), channels > 8 ? 1 : 0);
                for (int c = 0; c < channels; ++c)
                    expectLessOrEqual (b.getMagnitude (c, 0, 512), 1.0f);
            }
        }

        beginTest ("A NaN block does not poison the next one; pre −24 / post +24 stays within ±1");
        {
            SorvelDistortionNode node (1, 0, 10.0f);
            node.setPreGain (-24.0f);
            node.setPostGain (24.0f);
            node.prepare (48000.0, 256);
            juce::AudioBuffer<float> b (2, 256);
            b.clear();
            b.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
            b.setSample (1, 20, std::numeric_limits<float>::infinity());
            node.processAudioBuffer (b);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    b.setSample (c, i, std::sin (0.1f * (float) i));
            node.processAudioBuffer (b);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                {
                    expect (std::isfinite (b.getSample (c, i)));
                    expectLessOrEqual (std::abs (b.getSample (c, i)), 1.0f);
                }
        }

        beginTest ("Changing mode or oversampling changes the parameter hash");
        {
            SorvelDistortionNode node (1);
            const auto h0 = node.computeParameterHash();
            node.setMode (2);
            const auto h1 = node.computeParameterHash();
            node.setOversamplingQuality (1);
            expectNotEquals (h0, h1);
            expectNotEquals (h1, node.computeParameterHash());
        }

        beginTest ("The bit crusher's hold rate");
        {
            expectEquals (SorvelDistortionNode::computeBitcrushTargetHz (0.0f, 44100.0), 44100.0);
            expectEquals (SorvelDistortionNode::computeBitcrushTargetHz (-0.5f, 44100.0), 44100.0);
            expectEquals (SorvelDistortionNode::computeBitcrushTargetHz (0.0f, 0.0), 48000.0);
            expectWithinAbsoluteError (SorvelDistortionNode::computeBitcrushTargetHz (1.0f, 44100.0), 200.0, 1.0e-6);
            expectWithinAbsoluteError (SorvelDistortionNode::computeBitcrushTargetHz (2.0f, 44100.0), 200.0, 1.0e-6);
            expectWithinAbsoluteError (SorvelDistortionNode::computeBitcrushTargetHz (0.25f, 44100.0), 6804.8, 0.1);
            for (double rate : { 44100.0, 48000.0, 96000.0 })
                expectEquals (SorvelDistortionNode::computeBitcrushTargetHz (0.4f, rate), SorvelDistortionNode::computeBitcrushTargetHz (0.4f, 44100.0));
        }

        beginTest ("A stored preset applies every setting, the tone after the mode; capturing reads them back; invalid presets are refused");
        {
            SorvelDistortionNode node (7);
            auto& store = node.getPresetStore();

            // A bit crusher preset keeping the 2000 Hz tone: applied mode-last,
            // the mode's move to 16000 Hz would win.
            DistortionPreset crush;
            crush.name = "Crunchy Bits";
            crush.category = DistortionPresetCategory::Bitcrush;
            crush.mode = SorvelDistortionParameters::bitcrusher;
            crush.drive = 6.5f;
            crush.preGain = 3.0f;
            crush.postGain = -6.0f;
            crush.tone = 2000.0f;
            crush.tubeAsymmetry = 0.2f;
            crush.tubeHarmonics = 0.4f;
            crush.bitDepth = 6.0f;
            crush.sampleRateReduction = 0.5f;
            crush.oversamplingQuality = 2;
            crush.dcBlockingEnabled = false;
            crush.mix = 0.75f;
            expect (store.addPreset (crush));
            expect (store.loadPreset (node, "Crunchy Bits"));

            const auto back = DistortionPresetStore::captureUserPreset (node, "Mine");
            expectEquals (back.mode, crush.mode);
            expectEquals (back.tone, 2000.0f, "the tone is set after the mode");
            for (auto [got, want] : { std::pair { back.drive, crush.drive }, { back.preGain, crush.preGain }, { back.postGain, crush.postGain },
                                      { back.tubeAsymmetry, crush.tubeAsymmetry }, { back.tubeHarmonics, crush.tubeHarmonics },
                                      { back.bitDepth, crush.bitDepth }, { back.sampleRateReduction, crush.sampleRateReduction }, { back.mix, crush.mix } })
                expectWithinAbsoluteError (got, want, 1.0e-4f);
            expectEquals (back.oversamplingQuality, crush.oversamplingQuality);
            expect (! back.dcBlockingEnabled);
            expect (back.category == DistortionPresetCategory::User && back.name == "Mine");

            expect (! store.loadPreset (node, "No Such Preset"));

            auto tooHot = crush;
            tooHot.name = "Too Hot";
            tooHot.drive = 20.0f;
            auto unnamed = crush;
            unnamed.name = {};
            auto notANumber = crush;
            notANumber.name = "NaN";
            notANumber.mix = std::numeric_limits<float>::quiet_NaN();
            for (const auto& bad : { tooHot, unnamed, notANumber })
                expect (! store.addPreset (bad), "an invalid preset is refused: " + bad.name);

            const auto names = store.getPresetNamesInCategory (DistortionPresetCategory::Bitcrush);
            expect (names == std::vector<juce::String> { "Crunchy Bits" });
        }
    }
};

static DistortionNodeTests distortionNodeTests;

} // namespace sorvel::tests
