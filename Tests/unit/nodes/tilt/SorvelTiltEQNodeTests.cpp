#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/effects/EffectNodeTestSignals.h"

#include <sorvel_core/Models/SorvelNodes/tilt/SorvelTiltEQNode.h>
#include <sorvel_core/Models/SorvelNodes/tilt/SorvelTiltEQProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelGraphNode.h>

#include <cmath>

namespace sorvel::tests
{
using SorvelNodes::SorvelTiltEQNode;
using SorvelNodes::SorvelTiltEQProcessingCore;

class SorvelTiltEQNodeTests : public SorvelUnitTest
{
public:
    SorvelTiltEQNodeTests() : SorvelUnitTest ("Tilt EQ Node Tests", "DSP/Nodes") {}

    static double tiltLevelDb (SorvelTiltEQNode& node, double frequency)
    {
        return effect_signals::measureSine ([&node] (juce::AudioBuffer<float>& b) { node.processAudioBuffer (b); }, frequency, 48000.0, 0.25f).gainDb;
    }

    void runTest() override
    {
        beginTest ("Values are limited as the node uses them; 4 kHz is refused, 8 kHz limits the pivot");
        {
            SorvelTiltEQNode node (1);
            struct Case { const char* id; float value; float expected; };
            const Case cases[] = { { "pivot", 50.0f, 100.0f }, { "pivot", 20000.0f, 8000.0f }, { "tilt", 30.0f, 24.0f },
                                   { "outputGain", -25.0f, -20.0f } };

            for (auto& c : cases)
            {
                node.setTiltParameter (c.id, c.value);
                expectWithinAbsoluteError (node.getTiltParameter (c.id), c.expected, 0.5f, c.id);
            }

            SorvelTiltEQNode low (2);
            expect (! low.prepare (4000.0, 512), "4 kHz is outside 8 … 192 kHz");
            expect (! low.isPrepared());

            SorvelTiltEQNode eight (3);
            expect (eight.prepare (8000.0, 512));
            eight.setTiltParameter ("pivot", 8000.0f);
            expectWithinAbsoluteError (eight.getTiltParameter ("pivot"), 3920.0f, 1.0f);
        }

        beginTest ("Tilt +12 dB at 1 kHz: 100 Hz at -6 dB, 10 kHz at +6 dB");
        {
            SorvelTiltEQNode node (4);
            node.setTiltParameter ("tilt", 12.0f);
            node.setTiltParameter ("pivot", 1000.0f);
            node.prepare (48000.0, 512);
            expectWithinAbsoluteError (tiltLevelDb (node, 100.0), -6.0, 0.3);
            expectWithinAbsoluteError (tiltLevelDb (node, 10000.0), 6.0, 0.3);

            SorvelTiltEQNode down (5);
            down.setTiltParameter ("tilt", -6.0f);
            down.prepare (48000.0, 512);
            expect (tiltLevelDb (down, 100.0) > 1.0 && tiltLevelDb (down, 5000.0) < -1.0);
        }

        beginTest ("Tilt 0 and gain 0 leave the signal bit-exact");
        {
            SorvelTiltEQNode node (6);
            node.prepare (48000.0, 512);
            for (int k = 0; k < 3; ++k)
            {
                auto in = effect_signals::noiseBuffer (2, 512, 7 + k);
                juce::AudioBuffer<float> out;
                out.makeCopyOf (in);
                node.processAudioBuffer (out);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        expectEquals (out.getSample (c, i), in.getSample (c, i));
            }
        }

        beginTest ("Before preparation the output is silence; the description names tilt and pivot");
        {
            SorvelTiltEQNode node (7);
            auto b = effect_signals::noiseBuffer (2, 256, 3);
            node.processAudioBuffer (b);
            expectEquals (b.getMagnitude (0, 256), 0.0f);
            node.setTiltParameter ("tilt", 3.0f);
            expectEquals (node.getDescription(), juce::String ("Tilt EQ node 7 (tilt: 3.0 dB, pivot: 1000 Hz)"));
        }

        beginTest ("A legacy state with tiltAmount 30 and gain -3 loads as tilt 24 and output gain -3");
        {
            SorvelTiltEQNode node (8);
            auto tree = node.saveState();
            tree.setProperty ("tiltAmount", 30.0f, nullptr);
            tree.setProperty ("gain", -3.0f, nullptr);
            expect (node.loadState (tree));
            expectWithinAbsoluteError (node.getTiltParameter ("tilt"), 24.0f, 1.0e-4f);
            expectWithinAbsoluteError (node.getTiltParameter ("outputGain"), -3.0f, 0.05f);
        }

        beginTest ("Core: older gain keys map onto gain; outputGain 30 sets the node to 20");
        {
            struct Case { const char* key; float value; float expectedDb; };
            const Case cases[] = { { "outputGainLinear", 0.5f, -6.02f }, { "outputGain", 1.0f, 1.0f }, { "outputGain", 40.0f, 20.0f },
                                   { "outputGainDb", -4.0f, -4.0f } };

            for (auto& c : cases)
            {
                SorvelTiltEQProcessingCore core (9);
                core.prepareProcessing (48000.0, 512);
                juce::ValueTree older ("TiltEQCore");
                older.setProperty (c.key, c.value, nullptr);
                expect (core.loadState (older), c.key);
                expectWithinAbsoluteError (core.getParameterValue ("gain"), c.expectedDb, 0.06f, c.key);
                expectWithinAbsoluteError (core.getDelegateNode()->getTiltParameter ("outputGain"), c.expectedDb, 0.06f, c.key);
            }

            // 40 as a linear factor is 32.04 dB before the ranges limit it.
            expectWithinAbsoluteError (20.0f * std::log10 (40.0f), 32.04f, 0.01f);

            SorvelTiltEQProcessingCore core (10);
            core.prepareProcessing (48000.0, 512);
            core.setParameterValue ("outputGain", 30.0f);
            expectWithinAbsoluteError (core.getDelegateNode()->getTiltParameter ("outputGain"), 20.0f, 1.0e-4f);
            expectWithinAbsoluteError (core.getParameterValue ("outputGain"), 20.0f, 1.0e-4f);
            core.setParameterValue ("tiltAmount", 6.0f);
            expectWithinAbsoluteError (core.getParameterValue ("tilt"), 6.0f, 1.0e-4f);

            juce::ValueTree both ("TiltEQCore");
            both.setProperty ("tiltAmount", 6.0f, nullptr);
            both.setProperty ("tilt", 3.0f, nullptr);
            expect (core.loadState (both));
            expectWithinAbsoluteError (core.getParameterValue ("tilt"), 3.0f, 1.0e-4f);
        }

        beginTest ("A core prepared at 4000 Hz fails its preparation, also inside a render graph's engine node");
        {
            SorvelTiltEQProcessingCore core (11);
            expect (! core.prepareProcessing (4000.0, 512));
            expect (! core.isPrepared());

            // In a render graph: the engine node leaves such a core unprepared,
            // which the graph's install step reports with the node named.
            auto graphCore = std::make_shared<SorvelTiltEQProcessingCore> (12);
            SorvelNodes::SorvelGraphNode graphNode (graphCore, 12);
            audioengine::graph::PlaybackInitialisationInfo info;
            info.sampleRate = 4000.0;
            info.blockSize = 512;
            graphNode.prepareToPlay (info);
            expect (! graphCore->isPrepared(), "the install step finds the core unprepared and names node 12");

            info.sampleRate = 22050.0;
            graphNode.prepareToPlay (info);
            expect (graphCore->isPrepared(), "the lowest rate the player runs at is served");
        }

        beginTest ("Core: every channel of a 40-channel block is tilted");
        {
            SorvelTiltEQProcessingCore core (12);
            core.setParameterValue ("tilt", -24.0f);
            core.prepareProcessing (48000.0, 512);
            core.setNumChannels (40);
            juce::AudioBuffer<float> b (40, 512);

            for (int k = 0; k < 20; ++k)
            {
                for (int c = 0; c < 40; ++c)
                    for (int i = 0; i < 512; ++i)
                        b.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 15000.0 * (k * 512 + i) / 48000.0));
                core.processBuffer (audioengine::buffer::toView (b));
            }

            for (int c = 0; c < 40; ++c)
                expect (b.getMagnitude (c, 0, 512) < 0.15f, "channel " + juce::String (c + 1));
        }

        beginTest ("Core: after one warm-up block, 100 blocks allocate nothing while parameters change between them");
        {
            SorvelTiltEQProcessingCore core (13);
            core.prepareProcessing (48000.0, 512);
            core.setNumChannels (2);
            auto noise = effect_signals::noiseBuffer (2, 512, 5);
            core.processBuffer (audioengine::buffer::toView (noise));

            for (int k = 0; k < 100; ++k)
            {
                core.setParameterValue ("tilt", -12.0f + (float) (k % 25));
                core.setParameterValue ("pivot", 300.0f + 100.0f * (float) (k % 9));
                core.setParameterValue ("gain", (float) (k % 5) - 2.0f);
                const juce::UnitTestAllocationChecker checker (*this);
                core.processBuffer (audioengine::buffer::toView (noise));
            }
            expect (effect_signals::allFinite (noise));
        }
    }
};

static SorvelTiltEQNodeTests sorvelTiltEQNodeTests;

//==============================================================================
class TiltEQCoreSmoothingTests : public SorvelUnitTest
{
public:
    TiltEQCoreSmoothingTests() : SorvelUnitTest ("Tilt EQ ProcessingCore Smoothing", "DSP/Nodes") {}

    /** The RMS of a 10 kHz sine block after the core processed it. */
    static float tiltBlockRms (SorvelTiltEQProcessingCore& core, int blockIndex)
    {
        juce::AudioBuffer<float> b (1, 256);
        for (int i = 0; i < 256; ++i)
            b.setSample (0, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 10000.0 * (blockIndex * 256 + i) / 48000.0));
        core.processBuffer (audioengine::buffer::toView (b));
        return b.getRMSLevel (0, 0, 256);
    }

    void runTest() override
    {
        beginTest ("A positive tilt changes the first block after preparation (no ramp from 0)");
        {
            SorvelTiltEQProcessingCore core (1);
            core.setParameterValue ("tilt", 12.0f);
            core.prepareProcessing (48000.0, 256);
            core.setNumChannels (1);
            const float first = tiltBlockRms (core, 0);
            expect (first > 0.25f / std::sqrt (2.0f) * 1.5f, "the first block is already raised by about 6 dB");
        }

        beginTest ("A tilt change glides over about 18 ms instead of jumping, then settles");
        {
            SorvelTiltEQProcessingCore core (2);
            core.prepareProcessing (48000.0, 256);
            core.setNumChannels (1);
            for (int k = 0; k < 8; ++k)
                tiltBlockRms (core, k);

            core.setParameterValue ("tilt", 24.0f);
            std::vector<float> levels;
            for (int k = 8; k < 40; ++k)
                levels.push_back (tiltBlockRms (core, k));

            const float settled = levels.back();
            const float start = 0.25f / std::sqrt (2.0f);
            expect (levels[0] < settled * 0.9f, "the first block after the change is not yet at the new level");
            expect (levels[0] > start * 1.001f, "but it has started moving");
            expectWithinAbsoluteError (levels[6], settled, settled * 0.02f);
        }

        beginTest ("Setting tilt back to 0 keeps processing until the glide ends, then leaves the signal untouched");
        {
            SorvelTiltEQProcessingCore core (3);
            core.setParameterValue ("tilt", 12.0f);
            core.prepareProcessing (48000.0, 256);
            core.setNumChannels (1);
            tiltBlockRms (core, 0);
            core.setParameterValue ("tilt", 0.0f);
            const float gliding = tiltBlockRms (core, 1);
            expect (gliding > 0.25f / std::sqrt (2.0f) * 1.05f, "still tilted while the glide runs");

            for (int k = 2; k < 20; ++k)
                tiltBlockRms (core, k);

            juce::AudioBuffer<float> b (1, 256);
            auto in = effect_signals::noiseBuffer (1, 256, 4);
            b.makeCopyOf (in);
            core.processBuffer (audioengine::buffer::toView (b));
            for (int i = 0; i < 256; ++i)
                expectEquals (b.getSample (0, i), in.getSample (0, i));
        }
    }
};

static TiltEQCoreSmoothingTests tiltEQCoreSmoothingTests;

} // namespace sorvel::tests
