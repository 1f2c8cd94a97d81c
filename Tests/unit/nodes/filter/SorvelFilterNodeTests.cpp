#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"
#include "unit/nodes/effects/EffectNodeTestSignals.h"

#include <sorvel_core/Models/SorvelNodes/filter/SorvelFilterNode.h>
#include <sorvel_core/Models/SorvelNodes/filter/SorvelFilterProcessingCore.h>
#include <sorvel_core/utils/NullUndoHost.h>

#include <cmath>
#include <limits>

namespace sorvel::tests
{
using SorvelNodes::SorvelFilterNode;
using SorvelNodes::SorvelFilterProcessingCore;

namespace filter_node_tests
{
    /** A filter node that refuses every preparation. */
    struct RefusingFilterNode : SorvelFilterNode
    {
        using SorvelFilterNode::SorvelFilterNode;
        bool prepareProcessing (double, int) override { return false; }
    };

    /** A filter core whose node refuses its preparation. */
    struct RefusingFilterCore : SorvelFilterProcessingCore
    {
        using SorvelFilterProcessingCore::SorvelFilterProcessingCore;
        std::shared_ptr<SorvelFilterNode> createNode() override { return std::make_shared<RefusingFilterNode> (getNodeId()); }
    };
} // namespace filter_node_tests

class SorvelFilterNodeTests : public SorvelUnitTest
{
public:
    SorvelFilterNodeTests() : SorvelUnitTest ("Sorvel Filter Node", "DSP/Nodes") {}

    static double levelDb (SorvelFilterNode& node, double frequency, double rate = 48000.0)
    {
        return effect_signals::measureSine ([&node] (juce::AudioBuffer<float>& b) { node.processAudioBuffer (b); }, frequency, rate).gainDb;
    }

    void runTest() override
    {
        beginTest ("Each mode passes its band and attenuates the others; the response curve agrees");
        {
            struct Case { int type; double pass; double stop1; double stop2; };
            const Case cases[] = { { 0, 100.0, 10000.0, 10000.0 }, { 1, 10000.0, 100.0, 100.0 }, { 2, 1000.0, 100.0, 10000.0 } };

            for (auto& c : cases)
            {
                SorvelFilterNode node (1, 1000.0f, 0.707f, c.type);
                node.prepare (48000.0, 512);
                const auto name = SorvelFilterNode::getFilterTypeName (c.type);
                expect (levelDb (node, c.pass) > levelDb (node, c.stop1) + 10.0, name);
                expect (levelDb (node, c.pass) > levelDb (node, c.stop2) + 10.0, name);
                expect (std::abs (node.getFrequencyResponse (c.pass)) > std::abs (node.getFrequencyResponse (c.stop1)), name);
            }

            expectEquals (SorvelFilterNode::getFilterTypeName (7), juce::String ("Unknown"));
        }

        beginTest ("At 8 kHz a 10 kHz cutoff is lowered below Nyquist and the output stays finite");
        {
            SorvelFilterNode node (2, 10000.0f, 0.707f, 0);
            node.prepare (8000.0, 256);
            const auto m = effect_signals::measureSine ([&node] (juce::AudioBuffer<float>& b) { node.processAudioBuffer (b); }, 1000.0, 8000.0);
            expect (m.finite);
            expectWithinAbsoluteError (m.gainDb, 0.0, 1.0);
        }

        beginTest ("NaN and infinite input become 0; later blocks are normal");
        {
            SorvelFilterNode node (3);
            node.prepare (48000.0, 64);
            juce::AudioBuffer<float> b (2, 64);
            b.clear();
            b.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
            b.setSample (1, 5, std::numeric_limits<float>::infinity());
            node.processAudioBuffer (b);
            expect (effect_signals::allFinite (b));
            expectEquals (b.getMagnitude (0, 64), 0.0f);

            const auto m = effect_signals::measureSine ([&node] (juce::AudioBuffer<float>& x) { node.processAudioBuffer (x); }, 100.0, 48000.0);
            expect (m.finite);
            expectWithinAbsoluteError (m.gainDb, 0.0, 0.5);
        }

        beginTest ("Several calls give the same samples as one call");
        {
            SorvelFilterNode whole (4, 800.0f, 4.0f, 0), split (5, 800.0f, 4.0f, 0);
            whole.prepare (48000.0, 1024);
            split.prepare (48000.0, 1024);
            auto a = effect_signals::noiseBuffer (2, 1024, 3);
            juce::AudioBuffer<float> b;
            b.makeCopyOf (a);
            whole.processAudioBuffer (a);

            for (int start : { 0, 100, 612 })
            {
                const int n = start == 0 ? 100 : start == 100 ? 512 : 412;
                juce::AudioBuffer<float> part (b.getArrayOfWritePointers(), 2, start, n);
                split.processAudioBuffer (part);
            }

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 1024; ++i)
                    expectEquals (b.getSample (c, i), a.getSample (c, i));
        }

        beginTest ("Setters clamp; the factory defaults");
        {
            SorvelFilterNode node (6);
            node.setCutoff (5.0f);
            expectEquals (node.getCutoff(), 20.0f);
            node.setCutoff (30000.0f);
            expectEquals (node.getCutoff(), 20000.0f);
            node.setResonance (0.1f);
            expectWithinAbsoluteError (node.getResonance(), 0.3f, 1.0e-6f);
            expectEquals (SorvelFilterNode (7).getFilterType(), 0);
            expectWithinAbsoluteError (SorvelFilterNode (7).getResonance(), 0.707f, 1.0e-6f);
            expectEquals (node.getDescription(), juce::String ("Filter (ID: 6)"));
        }

        beginTest ("Every channel of a 64-channel block is filtered");
        {
            SorvelFilterProcessingCore core (8);
            core.setParameterValue ("cutoff", 200.0f);
            core.prepareProcessing (48000.0, 512);
            core.setNumChannels (64);
            juce::AudioBuffer<float> b (64, 512);

            for (int k = 0; k < 20; ++k)
            {
                for (int c = 0; c < 64; ++c)
                    for (int i = 0; i < 512; ++i)
                        b.setSample (c, i, (float) std::sin (juce::MathConstants<double>::twoPi * 10000.0 * (k * 512 + i) / 48000.0));
                core.processBuffer (audioengine::buffer::toView (b));
            }

            for (int c = 0; c < 64; ++c)
                expect (b.getMagnitude (c, 0, 512) < 0.01f, "channel " + juce::String (c + 1));
        }

        beginTest ("Core: the older \"frequency\" key loads as cutoff; \"frequency\" 10 sets the node to 20 Hz");
        {
            SorvelFilterProcessingCore core (9);
            core.prepareProcessing (48000.0, 512);
            juce::ValueTree older ("FilterCore");
            older.setProperty ("frequency", 440.0f, nullptr);
            expect (core.loadState (older));
            expectWithinAbsoluteError (core.getParameterValue ("cutoff"), 440.0f, 0.01f);
            expectWithinAbsoluteError (core.getDelegateNode()->getCutoff(), 440.0f, 0.01f);

            core.setParameterValue ("frequency", 10.0f);
            expectEquals (core.getDelegateNode()->getCutoff(), 20.0f);
        }

        beginTest ("A node that cannot prepare fails its core's preparation");
        {
            filter_node_tests::RefusingFilterCore refusing (11);
            expect (! refusing.prepareProcessing (48000.0, 512));
            expect (! refusing.isPrepared());

            SorvelFilterProcessingCore working (12);
            expect (working.prepareProcessing (48000.0, 512));
            expect (working.isPrepared());
        }

        beginTest ("A graph whose filter node cannot prepare fails its rebuild, naming the node");
        {
            TestableSorvelNodeGraph graph (NullUndoHost::instance(), nullptr);
            const auto input = graph.addNode ("Input", {});
            const auto filter = graph.addNode ("Filter", {});
            const auto output = graph.addNode ("Output", {});
            expect (graph.connectNodes (input, 0, filter, 0) && graph.connectNodes (filter, 0, output, 0));

            // The filter's core is one whose own node refuses its preparation.
            graph.getNodeRegistry().getProcessingCoreRegistry().getOrCreate<SorvelFilterProcessingCore> (
                filter, [filter] { return std::make_shared<filter_node_tests::RefusingFilterCore> ((int32_t) filter); });
            graph.setActiveOutputNode (output);
            graph.prepareToPlay (48000.0, 512);

            const auto result = graph.getLastRebuildResult();
            expect (! result.succeeded(), "a node that cannot prepare is a failed build");
            expect (result.message.contains ("Node " + juce::String (filter)), result.message);
        }

        beginTest ("After one warm-up block, 100 core blocks allocate nothing while parameters change between them");
        {
            SorvelFilterProcessingCore core (10);
            core.prepareProcessing (48000.0, 512);
            core.setNumChannels (2);
            auto noise = effect_signals::noiseBuffer (2, 512, 5);
            core.processBuffer (audioengine::buffer::toView (noise));

            for (int k = 0; k < 100; ++k)
            {
                core.setParameterValue ("cutoff", 200.0f + 50.0f * (float) (k % 30));
                core.setParameterValue ("filterType", (float) (k % 3));
                core.setParameterValue ("mix", k % 4 == 0 ? 0.4f : 1.0f);
                const juce::UnitTestAllocationChecker checker (*this);
                core.processBuffer (audioengine::buffer::toView (noise));
            }
        }
    }
};

static SorvelFilterNodeTests sorvelFilterNodeTests;

} // namespace sorvel::tests
