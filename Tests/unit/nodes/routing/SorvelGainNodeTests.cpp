#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelGraphNode.h>

#include <cmath>
#include <limits>

namespace sorvel::tests
{
using SorvelNodes::SorvelGainNode;
using SorvelNodes::SorvelGainProcessingCore;

class SorvelGainNodeTests : public SorvelUnitTest
{
public:
    SorvelGainNodeTests() : SorvelUnitTest ("Gain Node Tests", "DSP/Nodes") {}

    static juce::AudioBuffer<float> constantBuffer (int channels, int samples, float value)
    {
        juce::AudioBuffer<float> b (channels, samples);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
        return b;
    }

    void runTest() override
    {
        beginTest ("Construction clamps the initial gain; a tiny gain keeps the layout default");
        {
            struct Case { float initial; float expected; };
            const Case cases[] = { { 20.0f, 12.0f }, { -100.0f, -60.0f }, { -6.0f, -6.0f }, { 0.0005f, 0.0005f },
                                   { std::numeric_limits<float>::quiet_NaN(), -60.0f } };

            for (auto& c : cases)
            {
                SorvelGainNode node (1, c.initial);
                expectWithinAbsoluteError (node.getGainDb(), c.expected, 1.0e-4f, juce::String (c.initial));
            }

            SorvelGainNode node (7, -6.0f);
            expectEquals (node.getDescription(), juce::String ("Gain node 7 (-6.0 dB)"));
            expectEquals (node.getTypeName(), juce::String ("Gain"));
            expect (node.classifyParameter ("gainDb").safety == SorvelPresetSchema::MacroParamInfo::RtSafe);
        }

        beginTest ("A steady 0 dB leaves the samples bit-identical");
        {
            SorvelGainNode node (2, 0.0f);
            node.prepare (48000.0, 512);
            juce::Random random (42);
            juce::AudioBuffer<float> buffer (2, 512), original (2, 512);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
            original.makeCopyOf (buffer);

            node.processGain (buffer);

            for (int c = 0; c < 2; ++c)
                expect (std::memcmp (buffer.getReadPointer (c), original.getReadPointer (c), 512 * sizeof (float)) == 0);
        }

        beginTest ("A change from 0 to -6 dB ramps over 20 ms, linearly in dB; a render flush skips the ramp");
        {
            SorvelGainNode node (3, 0.0f);
            node.prepare (48000.0, 1024);

            auto first = constantBuffer (1, 1024, 1.0f);
            node.processGain (first);

            node.setGainDb (-6.0f);
            auto ramp = constantBuffer (1, 1024, 1.0f);
            node.processGain (ramp);

            for (int i : { 0, 239, 479, 958 })
            {
                const float dB = -6.0f * (float) (i + 1) / 960.0f;
                expectWithinAbsoluteError (ramp.getSample (0, i), std::pow (10.0f, dB / 20.0f), 1.0e-4f, "sample " + juce::String (i));
            }

            expectWithinAbsoluteError (ramp.getSample (0, 959), std::pow (10.0f, -6.0f / 20.0f), 1.0e-6f, "the target on sample 960");
            expectWithinAbsoluteError (ramp.getSample (0, 1023), std::pow (10.0f, -6.0f / 20.0f), 1.0e-6f);

            node.setGainDb (-12.0f);
            node.flushPendingParameterChangesForRender();
            auto flushed = constantBuffer (1, 64, 1.0f);
            node.processGain (flushed);
            expectWithinAbsoluteError (flushed.getSample (0, 0), std::pow (10.0f, -12.0f / 20.0f), 1.0e-6f, "no glide after the flush");
        }

        beginTest ("Every channel of a wide block gets the gain, in both processing paths");
        {
            SorvelGainNode node (4, -6.0f);
            node.prepare (48000.0, 256);
            auto buffer = constantBuffer (24, 256, 0.5f);
            node.processGain (buffer);

            const float expected = 0.5f * std::pow (10.0f, -6.0f / 20.0f);
            for (int c = 0; c < 24; ++c)
                expectWithinAbsoluteError (buffer.getSample (c, 100), expected, 1.0e-6f, "channel " + juce::String (c + 1));

            expectWithinAbsoluteError (node.getOutputLevel(), expected, 1.0e-6f);

            auto wide = std::make_unique<SorvelGainNode> (5, -6.0f);
            wide->updateChannelConfiguration (24, 24);
            SingleNodeGraph<SorvelGainNode> rig (std::move (wide), 24, 48000.0, 256);
            auto& out = rig.runBlock();

            for (int c : { 0, 15, 16, 23 })
                expectWithinAbsoluteError (out.getChannel ((uint32_t) c)[50],
                                           rig.inputAt (juce::jmin (c, 1), 50, 48000.0) * std::pow (10.0f, -6.0f / 20.0f), 1.0e-6f,
                                           "graph path, channel " + juce::String (c + 1));
        }

        beginTest ("A non-finite raw gain is processed as 0 dB; the level of an empty block stays");
        {
            SorvelGainNode node (6, -6.0f);
            node.prepare (48000.0, 64);
            node.getRawParameterValue ("gainDb")->store (std::numeric_limits<float>::quiet_NaN());
            node.flushPendingParameterChangesForRender();

            auto buffer = constantBuffer (2, 64, 0.5f);
            node.processGain (buffer);
            // The smoother glides from the flushed value to 0 dB.
            auto settled = constantBuffer (2, 2048, 0.5f);
            node.processGain (settled);
            expectWithinAbsoluteError (settled.getSample (1, 2047), 0.5f, 1.0e-6f);
            expectWithinAbsoluteError (node.getOutputLevel(), 0.5f, 1.0e-3f);

            juce::AudioBuffer<float> empty (0, 64);
            node.processGain (empty);
            expectWithinAbsoluteError (node.getOutputLevel(), 0.5f, 1.0e-3f);
        }

        beginTest ("In a graph an input that has not processed clears the block; no input scales what the block holds");
        {
            SorvelGainNode node (8, 6.0f);
            node.prepare (48000.0, 32);
            SineSourceNode unprocessed (2, 100.0, 48000.0);
            node.setInputNodes ({ &unprocessed }, 1);

            audioengine::buffer::ChannelArrayBuffer<float> out (2, 32);
            audioengine::MidiMessageArray midi;
            std::fill_n (out.getView().getChannel (0), 32, 0.25f);
            audioengine::graph::Node::ProcessContext context { 32, { 0, 32 }, { out.getView(), midi } };
            node.process (context);
            expectEquals (out.getView().getChannel (0)[5], 0.0f);

            node.setInputNodes ({}, 2);
            std::fill_n (out.getView().getChannel (0), 32, 0.25f);
            node.process (context);
            expectWithinAbsoluteError (out.getView().getChannel (0)[5], 0.25f * std::pow (10.0f, 6.0f / 20.0f), 1.0e-5f);
        }

        beginTest ("Gain core: clamps, forwards to its node and reads older saved states");
        {
            SorvelGainProcessingCore quiet (10, -100.0f);
            expectEquals (quiet.getParameterValue ("gainDb"), -60.0f);

            SorvelGainProcessingCore core (11, 0.0f);
            core.prepareProcessing (48000.0, 512);
            expect (core.getDelegateNode() != nullptr, "the core makes its node on preparation");

            core.setParameterValue ("gainDb", 20.0f);
            expectEquals (core.getParameterValue ("gainDb"), 12.0f);
            expectEquals (core.getDelegateNode()->getGainDb(), 12.0f);
            expectEquals (core.getParameterValue ("other"), 0.0f);

            core.setParameterValue ("gainDb", -6.0f);
            expectEquals (core.getDisplayName(), juce::String ("Gain processor with -6.0 dB gain"));

            juce::ValueTree older ("SorvelGainCore");
            older.setProperty ("gainDb", -9.0, nullptr);
            expect (core.loadState (older));
            expectEquals (core.getParameterValue ("gainDb"), -9.0f);
            expectEquals (core.getDelegateNode()->getGainDb(), -9.0f);
            expect (core.saveState().hasType ("GainCore"));

            core.getDelegateNode()->flushPendingParameterChangesForRender();
            audioengine::buffer::ChannelArrayBuffer<float> block (24, 128);
            for (uint32_t c = 0; c < 24; ++c)
                std::fill_n (block.getView().getChannel (c), 128, 1.0f);
            core.setNumChannels (24);
            core.processBuffer (block.getView());
            expectWithinAbsoluteError (block.getView().getChannel (23)[64], std::pow (10.0f, -9.0f / 20.0f), 1.0e-5f,
                                       "the core gains every channel");
        }
    }
};

static SorvelGainNodeTests sorvelGainNodeTests;

} // namespace sorvel::tests
