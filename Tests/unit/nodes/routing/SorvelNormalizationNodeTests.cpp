#include "unit/graph/UnifiedBuildTestSupport.h"
#include <sorvel_core/Models/SorvelNodes/routing/ChannelMixerDSPAdapter.h>
#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelMixerNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelNormalizationNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelNormalizationProcessingCore.h>

#include <cmath>
#include <limits>

namespace sorvel::tests
{
using SorvelNodes::NormalizationSettings;
using SorvelNodes::SorvelNormalizationNode;

class SorvelNormalizationNodeTests : public SorvelUnitTest
{
public:
    SorvelNormalizationNodeTests() : SorvelUnitTest ("Sorvel Normalization Node", "DSP/Nodes") {}

    static NormalizationSettings factoryDefaults() { return { 0, -14.0f, 0.0f, 0.0f, -23.0f }; }

    void runTest() override
    {
        beginTest ("The gain brings the measured property to the target");
        {
            struct Case { int type; float target, peak, rms, lufs; float expected; };
            const Case cases[] = {
                { 0, -1.0f, 0.5f, 0.2f, -30.0f, 1.0f },
                { 1, -1.0f, 0.5f, 0.0f, -23.0f, std::pow (10.0f, -1.0f / 20.0f) / 0.5f },
                { 1, 0.0f, 0.001f, 0.0f, -23.0f, 1000.0f },
                { 1, -6.0f, 0.0f, 0.0f, -23.0f, 1.0f },
                { 2, -20.0f, 0.0f, 0.05f, -23.0f, std::pow (10.0f, -20.0f / 20.0f) / 0.05f },
                { 3, -14.0f, 0.0f, 0.0f, -23.0f, std::pow (10.0f, 9.0f / 20.0f) },
                { 3, -14.0f, 0.0f, 0.0f, -75.0f, 1.0f },
                { 3, 0.0f, 0.0f, 0.0f, -69.0f, 1000.0f },
            };

            for (auto& c : cases)
            {
                SorvelNormalizationNode node (1, { c.type, c.target, c.peak, c.rms, c.lufs });
                expectWithinAbsoluteError (node.computeGain(), c.expected, c.expected * 1.0e-3f,
                                           "type " + juce::String (c.type) + " target " + juce::String (c.target));
            }
        }

        beginTest ("Source loudness: invalid measurements are refused for a render");
        {
            SorvelNormalizationNode node (2, factoryDefaults());
            expect (! node.needsLoudnessData());
            expect (! node.hasValidSourceLoudnessForRender(), "no feed yet");

            node.setSourceLoudness (1.5f, 0.2f, -18.0f);
            expect (node.hasValidSourceLoudnessForRender());
            expectEquals ((int) node.getLoudnessToken(), 1);
            expectEquals (node.getParameterValue ("sourcePeak"), 1.0f, "peak clamped to 1");

            node.setSourceLoudness (0.5f, 0.2f, std::numeric_limits<float>::quiet_NaN());
            expect (! node.hasValidSourceLoudnessForRender(), "a NaN loudness makes the data invalid");
            expectEquals ((int) node.getLoudnessToken(), 2);
            expectWithinAbsoluteError (node.getParameterValue ("sourceLUFS"), -70.0f, 0.01f);
        }

        beginTest ("Every channel of a wide block is scaled; a new target glides over 50 ms");
        {
            SorvelNormalizationNode node (3, { 1, -6.0f, 0.5f, 0.0f, -23.0f });
            node.prepare (48000.0, 256);
            node.flushPendingParameterChangesForRender();

            const float g = std::pow (10.0f, -6.0f / 20.0f) / 0.5f;
            juce::AudioBuffer<float> block (40, 256);
            for (int c = 0; c < 40; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.25f, 256);

            node.processNormalization (block);
            for (int c : { 0, 31, 32, 39 })
                expectWithinAbsoluteError (block.getSample (c, 10), 0.25f * g, 1.0e-5f, "channel " + juce::String (c + 1));

            node.setParameterValue ("targetLoudness", -12.0f);
            const float g2 = std::pow (10.0f, -12.0f / 20.0f) / 0.5f;
            juce::AudioBuffer<float> ramp (2, 2400);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (ramp.getWritePointer (c), 1.0f, 2400);
            node.processNormalization (ramp);

            expect (ramp.getSample (0, 100) > g2 && ramp.getSample (0, 100) < g, "gliding");
            expectWithinAbsoluteError (ramp.getSample (1, 2399), g2, 1.0e-5f, "reached after 0.05 × rate samples, on every channel");
            expectWithinAbsoluteError (ramp.getSample (0, 2399), g2, 1.0e-5f);
        }

        beginTest ("Custom data mirrors the settings; state round-trips");
        {
            SorvelNormalizationNode node (4, factoryDefaults());
            auto data = node.getCustomData();
            expectEquals ((int) data["normalizationType"], 0);
            expectWithinAbsoluteError ((float) data["targetLoudness"], -14.0f, 1.0e-4f);
            expectWithinAbsoluteError ((float) data["sourceLUFS"], -23.0f, 1.0e-4f);

            node.setNormalizationSettings ({ 3, -16.0f, 0.3f, 0.1f, -20.0f });
            SorvelNormalizationNode restored (5, factoryDefaults());
            expect (restored.loadState (node.saveState()));
            const auto s = restored.getNormalizationSettings();
            expectEquals (s.type, 3);
            expectWithinAbsoluteError (s.target, -16.0f, 1.0e-4f);
            expectWithinAbsoluteError (restored.computeGain(), std::pow (10.0f, 4.0f / 20.0f), 1.0e-4f);
            expect (restored.classifyParameter ("sourceLUFS").safety == SorvelPresetSchema::MacroParamInfo::Blocked);
        }

        beginTest ("Normalisation core clamps by id and forwards to its node");
        {
            SorvelNodes::SorvelNormalizationProcessingCore core (6);
            core.prepareProcessing (48000.0, 256);

            core.setParameterValue ("normalizationType", 2.5f);
            core.setParameterValue ("targetLoudness", -70.0f);
            core.setParameterValue ("sourceLUFS", 20.0f);
            expectEquals (core.getParameterValue ("normalizationType"), 3.0f);
            expectEquals (core.getParameterValue ("targetLoudness"), -60.0f);
            expectWithinAbsoluteError (core.getParameterValue ("sourceLUFS"), 10.0f, 1.0e-4f);
            expectEquals (core.getDelegateNode()->getParameterValue ("normalizationType"), 3.0f);
        }
    }
};

class ChannelMixerDSPValidationTests : public SorvelUnitTest
{
public:
    ChannelMixerDSPValidationTests() : SorvelUnitTest ("Channel Mixer DSP Validation", "Integration/HeadlessDSP") {}

    void runTest() override
    {
        beginTest ("Input counts are kept within 1 … 16; ensureMinInputs only raises");
        {
            struct Case { int constructed; int expected; };
            for (auto c : { Case { 0, 1 }, Case { 20, 16 }, Case { 4, 4 } })
                expectEquals (SorvelNodes::SorvelChannelMixerNode (1, c.constructed).getNumInputs(), c.expected);

            SorvelNodes::SorvelChannelMixerNode node (2, 8);
            node.ensureMinInputs (3);
            expectEquals (node.getNumInputs(), 8);
            node.setNumInputs (2);
            node.ensureMinInputs (3);
            expectEquals (node.getNumInputs(), 3);
            expectEquals (node.getDescription(), juce::String ("Channel Mixer: 3 inputs"));
        }

        beginTest ("Pin gains are set in dB and read back; silence is -100 dB");
        {
            SorvelNodes::SorvelChannelMixerNode node (3, 4);
            expectEquals (node.getInputGainLinear (0), -1.0f, "no raw pointers before preparation");

            node.setInputGainDb (2, -6.0f);
            expectWithinAbsoluteError (node.getParameterValue ("gain_2"), 0.501f, 0.005f);
            node.setInputGainDb (2, -120.0f);
            expectEquals (node.getParameterValue ("gain_2"), 0.0f);
            expectEquals (node.getInputGainDb (2), -100.0f);
            node.setInputGainDb (2, 20.0f);
            expectEquals (node.getParameterValue ("gain_2"), 4.0f);
            expectEquals (node.getInputGainDb (16), 0.0f);

            expect (node.prepare (48000.0, 128));
            expectEquals (node.getInputGainLinear (2), 4.0f);
        }

        beginTest ("Saved in dB, reloaded to the same factors; bad saved values are ignored");
        {
            SorvelNodes::SorvelChannelMixerNode node (4, 6);
            node.setInputGainDb (1, -3.0f);
            node.setInputGainDb (5, -200.0f);

            auto state = node.saveState();
            expectWithinAbsoluteError ((float) state.getProperty ("channelMixerInputGainDb_1"), -3.0f, 0.05f);
            expectEquals ((float) state.getProperty ("channelMixerInputGainDb_5"), -100.0f);

            // Only the dB properties are read back (the parameter child is dropped).
            state.removeChild (state.getChildWithName ("PARAMETERS"), nullptr);
            SorvelNodes::SorvelChannelMixerNode restored (5, 2);
            restored.setInputGainDb (3, -9.0f);
            state.setProperty ("channelMixerInputGainDb_3", std::numeric_limits<double>::quiet_NaN(), nullptr);
            expect (restored.loadState (state));
            expectEquals (restored.getNumInputs(), 6);
            expectWithinAbsoluteError (restored.getParameterValue ("gain_1"), node.getParameterValue ("gain_1"), 1.0e-3f);
            expectEquals (restored.getParameterValue ("gain_5"), 0.0f);
            expectWithinAbsoluteError (restored.getInputGainDb (3), -9.0f, 0.2f, "a NaN leaves the pin unchanged");

            state.setProperty ("channelMixerNumInputs", 0, nullptr);
            expect (restored.loadState (state));
            expectEquals (restored.getNumInputs(), 1);
        }

        beginTest ("Mixing adapter: a mono source on a pin reaches both outputs; one source shared by two pins is one input");
        {
            using Adapter = SorvelNodes::ChannelMixerDSPAdapter;
            auto mixer = std::make_shared<SorvelNodes::SorvelChannelMixerNode> (6, 4);
            mixer->setInputGainDb (1, -6.0f);
            expect (mixer->prepare (48000.0, 128));
            unified::ConstantChannelsSource mono (1, 0.4f), stereo (2, 0.1f);

            std::vector<Adapter::PinInput> pins { { 0, { &mono } }, { 1, { &stereo, &mono } } };
            auto adapter = std::make_unique<Adapter> (std::move (pins), mixer);
            expectEquals ((int) adapter->getDirectInputNodes().size(), 2);
            expectEquals (adapter->getNodeProperties().numberOfChannels, 2);

            unified::PreparedRender render (std::move (adapter), 2, 48000.0, 128);
            const float g1 = mixer->getInputGainLinear (1);
            auto& out = render.render (2);
            expectWithinAbsoluteError (out.getView().getChannel (0)[100], 0.4f + g1 * (0.1f + 0.4f), 1.0e-5f);
            expectWithinAbsoluteError (out.getView().getChannel (1)[100], 0.4f + g1 * (0.2f + 0.4f), 1.0e-5f);
        }

        beginTest ("Mixing adapter: inputs with latencies 0 and 64 are aligned");
        {
            auto mixer = std::make_shared<SorvelNodes::SorvelChannelMixerNode> (7, 2);
            unified::ConstantChannelsSource early (1, 0.25f, 0), late (1, 0.5f, 64);
            std::vector<SorvelNodes::ChannelMixerDSPAdapter::PinInput> pins { { 0, { &early } }, { 1, { &late } } };
            auto adapter = std::make_unique<SorvelNodes::ChannelMixerDSPAdapter> (std::move (pins), mixer);
            expectEquals (adapter->getNodeProperties().latencyNumSamples, 64);

            unified::PreparedRender render (std::move (adapter), 2, 48000.0, 128);
            auto& out = render.render();
            expectWithinAbsoluteError (out.getView().getChannel (0)[10], 0.5f, 1.0e-6f, "the early input is delayed by 64 samples");
            expectWithinAbsoluteError (out.getView().getChannel (0)[100], 0.75f, 1.0e-6f);
        }
    }
};

static SorvelNormalizationNodeTests sorvelNormalizationNodeTests;
static ChannelMixerDSPValidationTests channelMixerDSPValidationTests;

} // namespace sorvel::tests
