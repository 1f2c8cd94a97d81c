// The noise gate node: latency, look-ahead, hold, hysteresis, range, key
// listen with the detector filter, keying by a sidechain input, saved state,
// and the graph path's dry/wet stage with look-ahead.

#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelGateNode.h>

#include <cmath>

namespace sorvel::tests::gate_node
{

using SorvelNodes::SorvelGateNode;

namespace
{
    /** A source that plays one given buffer from position 0 (silence after it). */
    class GateBufferSourceNode : public audioengine::graph::Node
    {
    public:
        GateBufferSourceNode (juce::AudioBuffer<float> content, size_t id) : samples (std::move (content)), nodeId (id) {}

        audioengine::graph::NodeProperties getNodeProperties() override
        {
            return { true, false, samples.getNumChannels(), 0, nodeId };
        }

        void process (ProcessContext& context) override
        {
            const auto start = context.referenceSampleRange.getStart();
            auto& out = context.buffers.audio;

            for (uint32_t c = 0; c < out.getNumChannels(); ++c)
                for (uint32_t i = 0; i < context.numSamples; ++i)
                {
                    const auto n = start + (int64_t) i;
                    out.getChannel (c)[i] = (int) c < samples.getNumChannels() && n < samples.getNumSamples()
                                                ? samples.getSample ((int) c, (int) n) : 0.0f;
                }
        }

    private:
        juce::AudioBuffer<float> samples;
        size_t nodeId;
    };

    std::unique_ptr<SorvelGateNode> preparedGate (double rate, int block, int channels = 2)
    {
        auto gate = std::make_unique<SorvelGateNode> (1, -40.0f);
        gate->updateChannelConfiguration (channels, channels);
        gate->prepare (rate, block);
        return gate;
    }

    juce::AudioBuffer<float> constantBlock (int channels, int samples, float value)
    {
        juce::AudioBuffer<float> b (channels, samples);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
        return b;
    }

    /** The gate's gain: output over input of a constant block. */
    float gainOfConstant (SorvelGateNode& gate, float level, int samples = 64)
    {
        auto b = constantBlock (1, samples, level);
        gate.processAudioBuffer (b);
        return b.getSample (0, samples - 1) / level;
    }
}

class SorvelGateNodeTests : public SorvelUnitTest
{
public:
    SorvelGateNodeTests() : SorvelUnitTest ("SorvelGateNode Behaviour", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("Look-ahead sets the latency, in the node properties too; 0 ms gives none");
        {
            struct Case { float ms; int latency; };
            for (auto c : { Case { 0.0f, 0 }, Case { 3.0f, 144 }, Case { 5.0f, 240 } })
            {
                auto gate = preparedGate (48000.0, 512);
                gate->setLookahead (c.ms);
                expectEquals (gate->getLatencySamples(), c.latency);
                expectEquals (gate->getNodeProperties().latencyNumSamples, c.latency);
                expect (! gate->getNodeProperties().hasMidi);
            }
        }

        beginTest ("An impulse at sample 0 comes out at the look-ahead length");
        {
            for (float ms : { 3.0f, 5.0f })
            {
                auto gate = std::make_unique<SorvelGateNode> (1, -40.0f);
                gate->updateChannelConfiguration (1, 1);
                gate->setParameterValue ("lookahead", ms);
                gate->prepare (48000.0, 512);
                const int l = gate->getLatencySamples();

                juce::AudioBuffer<float> b (1, 512);
                b.clear();
                b.setSample (0, 0, 1.0f);
                gate->processAudioBuffer (b);

                expectEquals (findPeak (b), l);
                expectGreaterThan (b.getSample (0, l), 0.5f, "the impulse passes the open gate");
            }
        }

        beginTest ("Hold keeps the gate open 2400 / 4800 samples after the level drops (48 / 96 kHz)");
        {
            for (double rate : { 48000.0, 96000.0 })
            {
                const int hold = (int) (0.05 * rate);

                // A tiny probe the detector ignores shows the gate gain sample by sample.
                auto gate2 = preparedGate (rate, 64, 1);
                gate2->setParameterValue ("release", 1.0f);
                gate2->setParameterValue ("hold", 50.0f);
                for (int i = 0; i < 20; ++i)
                    gainOfConstant (*gate2, 0.5f);

                const int total = hold + 4000;
                juce::AudioBuffer<float> probe = constantBlock (1, total, 1.0e-6f);
                gate2->processAudioBuffer (probe);

                int closedAt = -1;
                for (int i = 0; i < total && closedAt < 0; ++i)
                    if (probe.getSample (0, i) < 0.5e-6f)
                        closedAt = i;

                // Detector release takes the envelope under the threshold in a
                // few ms; the gate then stays open exactly the hold length.
                expectGreaterOrEqual (closedAt, hold, "closed before the hold ended at " + juce::String (rate));
                expectLessThan (closedAt, hold + (int) (0.03 * rate), "stayed open long after the hold at " + juce::String (rate));
            }
        }

        beginTest ("Threshold -40 dB with 6 dB hysteresis: opens at 0.01, closes only below 10^-2.3");
        {
            auto gate = preparedGate (48000.0, 64, 1);
            gate->setParameterValue ("hysteresis", 6.0f);
            gate->setParameterValue ("hold", 0.0f);
            gate->setParameterValue ("release", 1.0f);
            gate->setParameterValue ("attack", 0.01f);

            const float between = 0.007f;  // under the opening, over the closing level

            for (int i = 0; i < 200; ++i)
                gainOfConstant (*gate, 0.0001f);
            expectLessThan (gainOfConstant (*gate, 0.0001f), 0.01f, "a quiet signal closes the gate");

            for (int i = 0; i < 200; ++i)
                gainOfConstant (*gate, between);
            expectLessThan (gainOfConstant (*gate, between), 0.01f, "a closed gate stays closed between the levels");

            for (int i = 0; i < 50; ++i)
                gainOfConstant (*gate, 0.0102f);
            expectGreaterThan (gainOfConstant (*gate, 0.0102f), 0.99f, "the gate opens at the threshold");

            for (int i = 0; i < 200; ++i)
                gainOfConstant (*gate, between);
            expectGreaterThan (gainOfConstant (*gate, between), 0.99f, "an open gate stays open between the levels");

            for (int i = 0; i < 200; ++i)
                gainOfConstant (*gate, 0.0045f);
            expectLessThan (gainOfConstant (*gate, 0.0045f), 0.01f, "under 10^-2.3 the open gate closes");
        }

        beginTest ("Range -80 dB: a closed gate leaves input x 0.0001; the meter reads the range");
        {
            auto gate = preparedGate (48000.0, 512, 1);
            gate->setParameterValue ("hold", 0.0f);
            gate->setParameterValue ("release", 1.0f);
            for (int i = 0; i < 100; ++i)
                gainOfConstant (*gate, 0.001f, 512);
            expectWithinAbsoluteError (gainOfConstant (*gate, 0.001f, 512), 0.0001f, 1.0e-6f);
            expectWithinAbsoluteError (gate->getCurrentGainReduction(), -80.0f, 0.1f);
            expectLessThan (gate->getGateState(), 0.01f);
        }

        beginTest ("Key listen with the detector high-pass at 200 Hz: filtered key out, 50 Hz far below 1 kHz");
        {
            auto levelOf = [this] (double hz)
            {
                auto gate = preparedGate (48000.0, 512, 1);
                gate->setKeyListen (true);
                gate->setDetectorHpfEnabled (true);
                gate->setDetectorHpfFreq (200.0f);

                juce::AudioBuffer<float> main (1, 512), key (1, 512);
                double squares = 0.0;
                int64_t n = 0;
                for (int block = 0; block < 40; ++block)
                {
                    main.clear();
                    for (int i = 0; i < 512; ++i, ++n)
                        key.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) n / 48000.0));
                    gate->processAudioBufferWithSidechain (main, &key);
                    if (block >= 20)
                        for (int i = 0; i < 512; ++i)
                            squares += (double) main.getSample (0, i) * main.getSample (0, i);
                }
                expectWithinAbsoluteError (gate->getCurrentGainReduction(), 0.0f, 1.0e-6f);
                expectWithinAbsoluteError (gate->getGateState(), 1.0f, 1.0e-6f);
                return 10.0 * std::log10 (squares / (20.0 * 512.0) + 1.0e-30);
            };

            const double low = levelOf (50.0), high = levelOf (1000.0);
            expectGreaterThan (high, -10.0, "1 kHz passes the key-listen path");
            expectGreaterThan (high - low, 18.0, "50 Hz is far below 1 kHz");
        }

        beginTest ("Sidechain id with no matching input: the gate keys on its own input");
        {
            for (float level : { 0.5f, 0.0005f })
            {
                auto gate = std::make_unique<SorvelGateNode> (3, -40.0f);
                gate->setSidechainEnabled (true);
                gate->setSidechainNodeId (99);
                gate->setParameterValue ("hold", 0.0f);
                gate->setParameterValue ("release", 1.0f);
                auto source = std::make_unique<GateBufferSourceNode> (constantBlock (2, 48000, level), 7);
                gate->setInputNodes ({ source.get() }, 1);
                auto* raw = gate.get();
                auto graph = audioengine::graph::node_player_utils::prepareToPlay (std::move (gate), nullptr, 48000.0, 512);
                juce::ignoreUnused (raw);

                audioengine::buffer::ChannelArrayBuffer<float> out (2, 512);
                audioengine::MidiMessageArray midi;
                for (int b = 0; b < 40; ++b)
                {
                    out.getView().clear();
                    audioengine::graph::Node::ProcessContext context { 512, { (int64_t) b * 512, (int64_t) (b + 1) * 512 }, { out.getView(), midi } };
                    audioengine::graph::node_player_utils::processGraph (*graph, context);
                }

                const float gain = out.getView().getChannel (0)[511] / level;
                if (level > 0.1f)
                    expectGreaterThan (gain, 0.99f, "a loud own input opens the gate");
                else
                    expectLessThan (gain, 0.01f, "a quiet own input closes the gate");
            }
        }

        beginTest ("A loud key opens the gate on a quiet signal; a silent key closes it on a loud one");
        {
            struct Case { float main, key; bool open; };
            for (auto c : { Case { 0.0005f, 0.5f, true }, Case { 0.5f, 0.0f, false } })
            {
                auto gate = preparedGate (48000.0, 512);
                gate->setParameterValue ("hold", 0.0f);
                gate->setParameterValue ("release", 1.0f);
                auto main = constantBlock (2, 512, c.main);
                auto key = constantBlock (2, 512, c.key);
                for (int b = 0; b < 40; ++b)
                {
                    main = constantBlock (2, 512, c.main);
                    gate->processAudioBufferWithSidechain (main, &key);
                }
                const float gain = main.getSample (1, 511) / c.main;
                expect (c.open ? gain > 0.99f : gain < 0.01f, "gain " + juce::String (gain));
            }
        }

        beginTest ("Saved state: gateVersion 1 always, sidechainNodeId only when set, kept when switched off");
        {
            SorvelGateNode gate (4, -40.0f);
            auto plain = gate.saveState();
            expectEquals ((int) plain.getProperty ("gateVersion"), 1);
            expect (! plain.hasProperty ("sidechainNodeId"));

            const auto baseHash = gate.computeParameterHash();
            gate.setSidechainNodeId (12);
            expect (gate.computeParameterHash() == baseHash, "an id without the sidechain on leaves the hash");
            gate.setSidechainEnabled (true);
            const auto onHash = gate.computeParameterHash();
            gate.setSidechainNodeId (13);
            expect (gate.computeParameterHash() != onHash, "the id changes the hash while the sidechain is on");
            gate.setSidechainNodeId (12);
            gate.setSidechainEnabled (false);

            auto saved = gate.saveState();
            expectEquals ((int) saved.getProperty ("sidechainNodeId"), 12);

            SorvelGateNode restored (4, -40.0f);
            expect (restored.loadState (saved));
            expectEquals (restored.getSidechainNodeId(), 12);
            expect (restored.loadState (plain));
            expectEquals (restored.getSidechainNodeId(), 0);
        }

        beginTest ("Construction, description, meters before preparation and macro classes");
        {
            expectEquals (SorvelGateNode (1, 10.0f).getThreshold(), 0.0f);
            expectEquals (SorvelGateNode (1, -100.0f).getThreshold(), -80.0f);
            SorvelGateNode gate (7, -33.0f);
            expectEquals (gate.getThreshold(), -33.0f);
            expectEquals (gate.getDescription(), juce::String ("Noise Gate (ID: 7)"));
            expectEquals (gate.getCurrentGainReduction(), 0.0f);
            expectEquals (gate.getGateState(), 1.0f);
            expectEquals ((int) gate.classifyParameter ("lookahead").safety, (int) SorvelNodes::SorvelAudioNode::MacroParamInfo::Blocked);
            expectEquals ((int) gate.classifyParameter ("mix").bindingClass, (int) SorvelNodes::SorvelAudioNode::MacroParamInfo::Bindable);
            expectEquals ((int) gate.classifyParameter ("keyListen").bindingClass, (int) SorvelNodes::SorvelAudioNode::MacroParamInfo::Unclassified);
        }

        beginTest ("Every channel of a wide block is gated (more than 16)");
        {
            auto gate = preparedGate (48000.0, 512, 24);
            gate->setParameterValue ("hold", 0.0f);
            gate->setParameterValue ("release", 1.0f);
            gate->setStereoLink (false);
            juce::AudioBuffer<float> b;
            for (int i = 0; i < 40; ++i)
            {
                b = constantBlock (24, 512, 0.001f);
                gate->processAudioBuffer (b);
            }
            for (int c = 0; c < 24; ++c)
                expectLessThan (b.getSample (c, 511), 0.001f * 0.01f, "channel " + juce::String (c) + " was not gated");
        }

        beginTest ("Graph path, mix 0.5, look-ahead moved to 3 ms and taken over by the render flush: one impulse at 144");
        {
            auto gate = std::make_unique<SorvelGateNode> (5, -40.0f);
            gate->setParameterValue ("mix", 0.5f);
            juce::AudioBuffer<float> impulse (2, 4096);
            impulse.clear();
            impulse.setSample (0, 0, 1.0f);
            impulse.setSample (1, 0, 1.0f);
            auto source = std::make_unique<GateBufferSourceNode> (impulse, 8);
            gate->setInputNodes ({ source.get() }, 1);
            auto* raw = gate.get();
            auto graph = audioengine::graph::node_player_utils::prepareToPlay (std::move (gate), nullptr, 48000.0, 512);

            raw->setParameterValue ("lookahead", 3.0f);
            raw->flushPendingParameterChangesForRender();

            audioengine::buffer::ChannelArrayBuffer<float> out (2, 512);
            audioengine::MidiMessageArray midi;
            out.getView().clear();
            audioengine::graph::Node::ProcessContext context { 512, { 0, 512 }, { out.getView(), midi } };
            audioengine::graph::node_player_utils::processGraph (*graph, context);

            int peaks = 0, at = -1;
            for (int i = 0; i < 512; ++i)
                if (std::abs (out.getView().getChannel (0)[i]) > 0.1f)
                {
                    ++peaks;
                    at = i;
                }

            expectEquals (peaks, 1, "the impulse comes out once");
            expectEquals (at, 144);
            expectGreaterThan (out.getView().getChannel (0)[144], 0.9f, "dry and gated halves add up");
        }
    }

private:
    static int findPeak (const juce::AudioBuffer<float>& b)
    {
        int at = -1;
        float best = 0.0f;
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (0, i)) > best)
            {
                best = std::abs (b.getSample (0, i));
                at = i;
            }
        return at;
    }
};

static SorvelGateNodeTests sorvelGateNodeTests;

} // namespace sorvel::tests::gate_node
