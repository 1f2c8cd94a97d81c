#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"
#include "unit/graph/UnifiedBuildTestSupport.h"

#include <sorvel_core/Models/SorvelNodes/routing/SorvelSummingNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SummingDSPAdapter.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelGateNode.h>
#include <sorvel_core/utils/NullUndoHost.h>

#include <cmath>

namespace sorvel::tests
{
using SorvelNodes::SorvelSummingNode;
using SorvelNodes::SummingDSPAdapter;
using unified::ConstantChannelsSource;
using unified::PreparedRender;

class SorvelSummingNodeTests : public SorvelUnitTest
{
public:
    SorvelSummingNodeTests() : SorvelUnitTest ("Sorvel Summing Node", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("66 parameters; the pan law; a saved count above 16 restores 16 inputs");
        {
            SorvelSummingNode node (200);
            int count = 0;
            for (auto& id : SorvelNodes::SorvelSummingParameters::allIds())
                count += node.getRawParameterValue (id) != nullptr ? 1 : 0;
            expectEquals (count, 66);
            expect (node.getRawParameterValue ("input15Solo") != nullptr);
            expect (node.getRawParameterValue ("input16Gain") == nullptr);

            // Auto gain, every mute and every solo are switches; gains and pans are not.
            auto* adapter = node.getParameterAdapter();
            expect (adapter != nullptr);
            for (const auto& id : SorvelNodes::SorvelSummingParameters::allIds())
                expect (adapter->isSwitchParameter (id) == (id == "autoGain" || id.endsWith ("Mute") || id.endsWith ("Solo")), id);

            struct Case { float pan, left, right; };
            for (auto c : { Case { -50.0f, 1.0f, 0.5f }, Case { 75.0f, 0.25f, 1.0f }, Case { 0.0f, 1.0f, 1.0f }, Case { -100.0f, 1.0f, 0.0f } })
            {
                auto [l, r] = SorvelSummingNode::computePanGains (c.pan);
                expectWithinAbsoluteError (l, c.left, 1.0e-6f);
                expectWithinAbsoluteError (r, c.right, 1.0e-6f);
            }

            // A pan set back to centre is heard at centre: the node keeps no
            // earlier pan behind a parameter that reads 0.
            {
                ConstantChannelsSource a (2, 0.1f), b (2, 0.1f);
                SorvelSummingNode panned (202);
                panned.addInputNode (&a);
                panned.addInputNode (&b);
                panned.setInputPan (1, 60.0f);
                expectEquals (panned.getPanLayoutInputCount(), 2);
                expectWithinAbsoluteError (panned.refreshGainsFromParameters().panLeft[1], 0.4f, 1.0e-6f);
                panned.setInputPan (1, 0.0f);
                expectEquals (panned.refreshGainsFromParameters().panLeft[1], 1.0f);
                expectEquals (panned.refreshGainsFromParameters().panRight[1], 1.0f);
            }

            node.setInputPan (2, 250.0f);
            expectEquals (node.getParameterValue ("input2Pan"), 100.0f);
            node.setInputGainDb (16, -6.0f);   // no input 16: ignored
            expectEquals (node.getParameterValue ("input0Gain"), 0.0f);

            auto state = node.saveState();
            state.setProperty ("storedInputCount", 40, nullptr);
            for (int n = 0; n < 40; ++n)
                state.setProperty (juce::Identifier ("input" + juce::String (n) + "Pan"), -20.0, nullptr);
            state.setProperty ("outputGainDb", -12.0, nullptr);
            SorvelSummingNode restored (201);
            expect (restored.loadState (state));
            expectEquals (restored.getPanLayoutInputCount(), 16);
            expectEquals (restored.getParameterValue ("input15Pan"), -20.0f);
            expectEquals (restored.getParameterValue ("outputGain"), -12.0f);
            expectWithinAbsoluteError (restored.refreshGainsFromParameters().outputGainLinear, std::pow (10.0f, -0.6f), 1.0e-5f);
        }

        beginTest ("Three inputs added before the first preparation spread to -100, 0, +100 and all are heard");
        {
            auto node = std::make_shared<SorvelSummingNode> (210);
            ConstantChannelsSource a (1, 0.1f), b (1, 0.2f), c (1, 0.3f);
            for (auto* s : { &a, &b, &c })
                node->addInputNode (s);
            expect (node->prepare (48000.0, 256));
            expectEquals (node->getParameterValue ("input0Pan"), -100.0f);
            expectEquals (node->getParameterValue ("input1Pan"), 0.0f);
            expectEquals (node->getParameterValue ("input2Pan"), 100.0f);
            expectEquals (node->getPanLayoutInputCount(), 3);

            PreparedRender render (std::make_unique<SummingDSPAdapter> (std::vector<audioengine::graph::Node*> { &a, &b, &c }, node), 2, 48000.0, 256);
            auto& out = render.render();
            // Left: a and b at unity; right: b and c (the mono input panned hard right is heard).
            expectWithinAbsoluteError (out.getView().getChannel (0)[100], 0.3f, 1.0e-6f);
            expectWithinAbsoluteError (out.getView().getChannel (1)[100], 0.5f, 1.0e-6f);

            node->setInputMute (1, true);
            expectWithinAbsoluteError (render.render (4).getView().getChannel (1)[255], 0.3f, 1.0e-6f, "a muted input is not heard");
            node->setInputSolo (1, true);
            expectWithinAbsoluteError (render.render (4).getView().getChannel (0)[255], 0.2f, 1.0e-6f, "a muted soloed input is heard alone");
        }

        beginTest ("Auto gain with three inputs heard ramps to 1/sqrt(3) over 20 ms");
        {
            auto node = std::make_shared<SorvelSummingNode> (220);
            ConstantChannelsSource a (2, 0.1f), b (2, 0.1f), c (2, 0.1f);
            for (auto* s : { &a, &b, &c })
                node->addInputNode (s);
            node->setParameterValue ("autoGain", 1.0f);

            PreparedRender render (std::make_unique<SummingDSPAdapter> (std::vector<audioengine::graph::Node*> { &a, &b, &c }, node), 2, 48000.0, 480);
            const float target = 0.3f / std::sqrt (3.0f);
            auto& first = render.render();
            expectWithinAbsoluteError (first.getView().getChannel (0)[0], 0.3f, 1.0e-3f, "starts at full level");
            expectWithinAbsoluteError (first.getView().getChannel (0)[479], 0.3f + (target - 0.3f) * 0.5f, 1.0e-3f, "half-way after 10 ms");
            expectWithinAbsoluteError (render.render().getView().getChannel (0)[479], target, 1.0e-5f, "at 1/sqrt(3) after 20 ms");
        }
    }
};

static SorvelSummingNodeTests sorvelSummingNodeTests;

/** The summing node's audio in an offline render clone of a whole graph:
    branches of Input -> effect -> Summing, Summing -> Output, a 2 x 512
    sine block played ten times, levels compared by RMS. */
class SummingDSPValidationTests : public SorvelUnitTest
{
public:
    SummingDSPValidationTests() : SorvelUnitTest ("Summing DSP Validation", "Integration/HeadlessDSP") {}

    void runTest() override
    {
        beginTest ("DSP: latency-mismatched inputs are phase-aligned");

        // 500 Hz has a period of 96 samples; the gate's 5 ms look-ahead (240
        // samples) puts its branch in antiphase unless the sum aligns it.
        const auto baseline = renderRms (1, 0, "Single summing branch baseline");
        const auto aligned = renderRms (1, 1, "Latency-mismatched summing branches");

        if (baseline > 0.0f && aligned >= 0.0f)
        {
            const auto ratio = aligned / baseline;
            expect (ratio > 1.85f && ratio < 2.1f, "Zero-latency and lookahead-delayed summing inputs should phase-align (got "
                                                       + juce::String (ratio, 2) + "x)");
        }
    }

private:
    static constexpr double rate = 48000.0;
    static constexpr int block = 512;

    void connectStereo (SorvelNodeGraph& graph, uint32_t from, uint32_t to, const juce::String& label)
    {
        expect (graph.connectNodes (from, 0, to, 0, -1), label + ": connect ch0 should succeed");
        expect (graph.connectNodes (from, 1, to, 1, -1), label + ": connect ch1 should succeed");
    }

    /** Gain branches, then gate branches (threshold -80, range 0: always
        open, only its 5 ms look-ahead delays), summed without auto gain;
        the RMS of the tenth block of a 0.2 sine at 500 Hz, -1 without a clone. */
    float renderRms (int gainBranches, int gateBranches, const juce::String& label)
    {
        TestableSorvelNodeGraph graph (NullUndoHost::instance(), nullptr);
        const auto summing = graph.addNode ("Summing", "Summing", { 100, 0 });
        const auto output = graph.addNode ("Output", "Output", { 200, 0 });
        connectStereo (graph, summing, output, label + " summing -> output");
        graph.setActiveOutputNode (output);
        expect (graph.setNodeParameter (summing, SorvelNodes::SorvelSummingParameters::autoGain, 0.0f), "Summing node should exist");

        for (int b = 0; b < gainBranches + gateBranches; ++b)
        {
            const bool gate = b >= gainBranches;
            const auto input = graph.addNode ("Input", label + " Input", { 0, 100.0 * b });
            const auto effect = graph.addNode (gate ? "Gate" : "Gain", label + (gate ? " Gate" : " Gain"), { 50, 100.0 * b });

            if (gate)
            {
                auto* node = dynamic_cast<SorvelNodes::SorvelGateNode*> (graph.getAudioNode (effect));
                expect (node != nullptr, label + ": Gate node should be creatable");
                if (node == nullptr)
                    return -1.0f;
                node->setThreshold (-80.0f);
                node->setRange (0.0f);
                node->setAttack (0.01f);
                node->setDetectorHpfEnabled (false);
                node->setLookahead (5.0f);
            }

            connectStereo (graph, input, effect, label + (gate ? " input -> gate" : " input -> gain"));
            connectStereo (graph, effect, summing, label + (gate ? " gate -> summing" : " gain -> summing"));
        }

        graph.flushPendingParameterChangesForRender();
        auto clone = graph.createRenderClone();
        expect (clone != nullptr, label + ": render clone should be created");
        if (clone == nullptr)
            return -1.0f;

        juce::String error;
        expect (clone->prepareOfflineRenderClone (rate, block, &error), label + ": render clone initialization should succeed " + error);

        juce::AudioBuffer<float> in (2, block), out (2, block);
        juce::MidiBuffer midi;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                in.setSample (c, i, 0.2f * (float) std::sin (juce::MathConstants<double>::twoPi * 500.0 * i / rate));

        for (int b = 0; b < 10; ++b)
            clone->processBlock (in, out, midi, -1.0);

        const auto left = out.getRMSLevel (0, 0, block), right = out.getRMSLevel (1, 0, block);
        return std::sqrt ((left * left + right * right) / 2.0f);
    }
};

static SummingDSPValidationTests summingDSPValidationTests;

} // namespace sorvel::tests
