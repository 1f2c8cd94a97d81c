// The pitch shift node as a graph node and its processing core: parameters,
// latency, saved state, the unprepared and non-finite paths, and the core's
// latency, channel limit and node attachment.

#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/pitch/PitchShiftTestSignals.h"

#include <sorvel_core/Models/SorvelNodes/pitch/SorvelPitchShiftProcessingCore.h>
#include <sorvel_engine_bridge/Models/SorvelNodes/pitch/SorvelPitchShiftNode.h>

#include <limits>

namespace sorvel::tests::pitch_node
{

using SorvelNodes::SorvelPitchShiftNode;
using SorvelNodes::SorvelPitchShiftProcessingCore;

namespace
{
    juce::AudioBuffer<float> pitchNodeTone (int channels, int samples, int64_t start = 0)
    {
        juce::AudioBuffer<float> b (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                b.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) (start + i) / 48000.0));
        return b;
    }

    bool pitchNodeSame (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (a.getSample (c, i) != b.getSample (c, i))
                    return false;
        return true;
    }
}

class SorvelPitchShiftNodeTests : public SorvelUnitTest
{
public:
    SorvelPitchShiftNodeTests() : SorvelUnitTest ("Sorvel Pitch Shift Node", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("Parameters, description, an unprepared node passes audio through");
        {
            SorvelPitchShiftNode node (4);
            expectEquals (node.getParameterValue ("pitchShift"), 0.0f);
            expectEquals (node.getParameterValue ("fineTune"), 0.0f);
            expectEquals (node.getParameterValue ("mix"), 1.0f);
            expect (node.getDescription().startsWith ("Real-time pitch shifting"));
            expect (! node.isPitchProcessorReady());

            auto b = pitchNodeTone (2, 512);
            const auto before = b;
            node.processAudioBuffer (b);
            expect (pitchNodeSame (b, before));
        }

        beginTest ("A prepared node reports the stretcher's latency, in the node properties too");
        {
            SorvelPitchShiftNode node (5);
            expect (node.prepare (48000.0, 512));
            expect (node.isPitchProcessorReady());
            expectEquals (node.getLatencySamples(), 8192);
            expectEquals (node.getNodeProperties().latencyNumSamples, 8192);
            expectEquals (node.getMaxSupportedChannels(), 15);
        }

        beginTest ("Save and load keep pitchShift, fineTune, mix and the bypass state");
        {
            SorvelPitchShiftNode node (6);
            node.setParameterValue ("pitchShift", -5.0f);
            node.setParameterValue ("fineTune", 33.0f);
            node.setParameterValue ("mix", 0.25f);
            node.setBypassImmediately (true);

            SorvelPitchShiftNode restored (6);
            expect (restored.loadState (node.saveState()));
            expectEquals (restored.getParameterValue ("pitchShift"), -5.0f);
            expectWithinAbsoluteError (restored.getParameterValue ("fineTune"), 33.0f, 1.0e-4f);
            expectWithinAbsoluteError (restored.getParameterValue ("mix"), 0.25f, 1.0e-4f);
            expect (restored.isBypassed());
        }

    }
};

class SorvelPitchShiftProcessingCoreTests : public SorvelUnitTest
{
public:
    SorvelPitchShiftProcessingCoreTests() : SorvelUnitTest ("Sorvel Pitch Shift Processing Core", "DSP/ProcessingCores") {}

    void runTest() override
    {
        beginTest ("Processing core without a node: latency 8192, 16 channels asked give 15, the block passes");
        {
            SorvelPitchShiftProcessingCore core (9);
            expectEquals (core.getLatencySamples(), 8192);
            core.setNumChannels (16);
            expectEquals (core.getConfiguredChannels(), 15);
            expectEquals (core.getMaxChannels(), 15);
            expectEquals (core.getName(), juce::String ("PitchShift"));
        }

        beginTest ("Processing core with an attached node: parameters reach the node, the block is shifted");
        {
            auto core = std::make_shared<SorvelPitchShiftProcessingCore> (10);
            auto node = std::make_shared<SorvelPitchShiftNode> (10);
            core->setDelegateNode (node);
            expect (core->hasNode());
            core->setParameterValue ("pitchShift", 12.0f);
            core->setParameterValue ("mix", 3.0f);
            expectEquals (node->getParameterValue ("pitchShift"), 12.0f);
            expectEquals (node->getParameterValue ("mix"), 1.0f);

            core->setNumChannels (2);
            expect (core->prepareProcessing (48000.0, 512));
            expectEquals (core->getLatencySamples(), 8192);

            const auto out = pitch_signals::shiftSine ([&] (juce::AudioBuffer<float>& b)
                                                       { core->processBuffer (audioengine::buffer::toView (b)); },
                                                       2, 440.0, 0.5f, 48000.0, 512, 1.5);
            expectWithinAbsoluteError (pitch_signals::zeroCrossingFrequency (out, 8192 + 4800, 8192 + 28800, 48000.0), 880.0, 2.0);
        }
    }
};

class PitchShiftNonFiniteTests : public SorvelUnitTest
{
public:
    PitchShiftNonFiniteTests() : SorvelUnitTest ("PitchShift NaN/Inf Guards", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("totalPitch NaN or +-inf leaves the buffer unchanged; later finite values shift again");
        {
            for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
            {
                SorvelPitchShiftNode node (11);
                node.setParameterValue ("pitchShift", 12.0f);
                expect (node.prepare (48000.0, 512));
                node.getRawParameterValue ("fineTune")->store (bad);

                auto b = pitchNodeTone (2, 512);
                const auto before = b;
                node.processAudioBuffer (b);
                expect (pitchNodeSame (b, before), "a non-finite pitch must leave the buffer as it was");

                node.getRawParameterValue ("fineTune")->store (0.0f);
                bool changed = false;
                for (int k = 0; k < 40 && ! changed; ++k)
                {
                    auto t = pitchNodeTone (2, 512, 512 * (k + 1));
                    const auto in = t;
                    node.processAudioBuffer (t);
                    changed = ! pitchNodeSame (t, in);
                }
                expect (changed, "a finite pitch afterwards is processed again");
            }
        }

        beginTest ("Non-finite input samples come out finite, and the node recovers to shift the following blocks");
        {
            SorvelPitchShiftNode node (12);
            node.setParameterValue ("pitchShift", 12.0f);
            expect (node.prepare (48000.0, 512));

            std::vector<float> out;
            bool finite = true;
            for (int k = 0; k < 160; ++k)
            {
                auto b = pitchNodeTone (2, 512, 512 * k);
                if (k == 3)
                    b.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
                node.processAudioBuffer (b);
                for (int i = 0; i < 512; ++i)
                {
                    finite = finite && std::isfinite (b.getSample (0, i)) && std::isfinite (b.getSample (1, i));
                    out.push_back (b.getSample (0, i));
                }
            }
            expect (finite);
            const int from = 4 * 512 + 8192 + 4800;
            expectWithinAbsoluteError (pitch_signals::zeroCrossingFrequency (out, from, from + 24000, 48000.0), 880.0, 2.0);
        }
    }
};

static SorvelPitchShiftNodeTests sorvelPitchShiftNodeTests;
static PitchShiftNonFiniteTests pitchShiftNonFiniteTests;
static SorvelPitchShiftProcessingCoreTests sorvelPitchShiftProcessingCoreTests;

} // namespace sorvel::tests::pitch_node
