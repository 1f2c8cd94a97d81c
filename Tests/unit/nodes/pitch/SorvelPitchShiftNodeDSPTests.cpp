// The pitch shift node's sound: octave shifts measured after its latency,
// mono level, long blocks, channel limits and the graph path's mix 0.

#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"
#include "unit/nodes/pitch/PitchShiftTestSignals.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelGraphNode.h>
#include <sorvel_core/Models/SorvelNodes/pitch/SorvelPitchShiftProcessingCore.h>
#include <sorvel_engine_bridge/Models/SorvelNodes/pitch/SorvelPitchShiftNode.h>

namespace sorvel::tests::pitch_dsp
{

using SorvelNodes::SorvelPitchShiftNode;
namespace ps = pitch_signals;

class SorvelPitchShiftNodeDSPTests : public SorvelUnitTest
{
public:
    SorvelPitchShiftNodeDSPTests() : SorvelUnitTest ("SorvelPitchShiftNode DSP Behaviour", "DSP/Nodes") {}

    static constexpr double rate = 48000.0;

    static std::unique_ptr<SorvelPitchShiftNode> preparedNode (float semitones, int channels = 2, int blockSize = 512)
    {
        auto node = std::make_unique<SorvelPitchShiftNode> (1);
        node->setParameterValue ("pitchShift", semitones);
        node->updateChannelConfiguration (channels, channels);
        node->prepare (rate, blockSize);
        return node;
    }

    void runTest() override
    {
        beginTest ("After the reported latency, 440 Hz at +12 st measures 880 Hz, at -12 st 220 Hz, at 0 st 440 Hz");
        {
            struct Case { float semitones; double expected; };
            for (auto c : { Case { 12.0f, 880.0 }, Case { -12.0f, 220.0 }, Case { 0.0f, 440.0 } })
            {
                auto node = preparedNode (c.semitones);
                const int latency = node->getLatencySamples();
                expectEquals (latency, 8192);

                const auto out = ps::shiftSine ([&] (juce::AudioBuffer<float>& b) { node->processAudioBuffer (b); }, 2, 440.0, 0.5f, rate, 512, 1.5);
                expectLessThan (ps::rmsDb (out, 0, latency - 512), -60.0, "before the latency the output is near silence");
                expectWithinAbsoluteError (ps::zeroCrossingFrequency (out, latency + 4800, latency + 4800 + 24000, rate), c.expected, 2.0,
                                           juce::String (c.semitones) + " st");
            }
        }

        beginTest ("A mono input keeps its level within 0.5 dB");
        {
            auto node = preparedNode (0.0f, 1);
            const auto out = ps::shiftSine ([&] (juce::AudioBuffer<float>& b) { node->processAudioBuffer (b); }, 1, 440.0, 0.5f, rate, 512, 1.5);
            const int from = node->getLatencySamples() + 4800;
            expectWithinAbsoluteError (ps::rmsDb (out, from, from + 24000), 20.0 * std::log10 (0.5 / std::sqrt (2.0)), 0.5);
        }

        beginTest ("A 4096-sample block after preparing at 512 is shifted, not passed through");
        {
            auto node = preparedNode (12.0f);
            const auto out = ps::shiftSine ([&] (juce::AudioBuffer<float>& b) { node->processAudioBuffer (b); }, 2, 440.0, 0.5f, rate, 4096, 1.5);
            const int from = node->getLatencySamples() + 4800;
            expectWithinAbsoluteError (ps::zeroCrossingFrequency (out, from, from + 24000, rate), 880.0, 2.0);
        }

        beginTest ("Stereo channels are shifted independently; six channels are all shifted");
        {
            auto node = preparedNode (12.0f, 6);
            juce::AudioBuffer<float> block (6, 512);
            std::vector<std::vector<float>> outs (6);
            for (int start = 0; start < (int) (1.2 * rate); start += 512)
            {
                for (int c = 0; c < 6; ++c)
                    for (int i = 0; i < 512; ++i)
                        block.setSample (c, i, (c % 2 == 0 ? 0.5f : 0.0f)
                                                   * (float) std::sin (juce::MathConstants<double>::twoPi * (300.0 + 50.0 * c) * (start + i) / rate));
                node->processAudioBuffer (block);
                for (int c = 0; c < 6; ++c)
                    for (int i = 0; i < 512; ++i)
                        outs[(size_t) c].push_back (block.getSample (c, i));
            }
            const int from = node->getLatencySamples() + 4800;
            for (int c = 0; c < 6; c += 2)
                expectWithinAbsoluteError (ps::zeroCrossingFrequency (outs[(size_t) c], from, from + 24000, rate), 2.0 * (300.0 + 50.0 * c), 3.0,
                                           "channel " + juce::String (c));
            expectLessThan (ps::rmsDb (outs[1], from, from + 24000), -60.0, "a silent channel stays silent");
        }

        beginTest ("More than 15 channels: the node refuses to prepare");
        {
            auto node = std::make_unique<SorvelPitchShiftNode> (2);
            node->updateChannelConfiguration (20, 20);
            expect (! node->prepare (rate, 512), "a 20-channel pitch node must not prepare");
            expect (! node->isPrepared());
        }

        beginTest ("No time-stretcher at 4000 Hz: node and core fail their preparation, also inside a render graph's engine node");
        {
            SorvelPitchShiftNode node (4);
            expect (! node.prepare (4000.0, 512), "the stretcher cannot run at 4000 Hz: the node must not prepare");
            expect (! node.isPrepared());

            // In a render graph the engine node leaves the core unprepared,
            // which the graph's install step reports with the node named.
            auto core = std::make_shared<SorvelNodes::SorvelPitchShiftProcessingCore> (5);
            core->setDelegateNode (std::make_shared<SorvelPitchShiftNode> (5));
            SorvelNodes::SorvelGraphNode graphNode (core, 5);
            audioengine::graph::PlaybackInitialisationInfo info;
            info.sampleRate = 4000.0;
            info.blockSize = 512;
            graphNode.prepareToPlay (info);
            expect (! core->isPrepared(), "a core whose node has no stretcher stays unprepared");

            info.sampleRate = 48000.0;
            graphNode.prepareToPlay (info);
            expect (core->isPrepared(), "at 48 kHz the same core prepares");
        }

        beginTest ("Graph path: mix 0 passes the input delayed by the latency");
        {
            auto node = std::make_unique<SorvelPitchShiftNode> (3);
            node->setParameterValue ("pitchShift", 7.0f);
            node->setParameterValue ("mix", 0.0f);
            SingleNodeGraph<SorvelNodes::SorvelAudioNode> rig (std::move (node), 2, rate, 512, 1000.0);
            const int latency = rig.node->getLatencySamples();
            float worst = 0.0f;
            for (int b = 0; b < 40; ++b)
            {
                const auto& out = rig.runBlock();
                for (int i = 0; i < 512; ++i)
                {
                    const int64_t n = rig.position - 512 + i - latency;
                    const float expected = n >= 0 ? SineSourceNode::valueAt (1000.0, rate, n, 0) : 0.0f;
                    worst = std::max (worst, std::abs (out.getChannel (0)[i] - expected));
                }
            }
            expectLessThan (worst, 1.0e-6f);
        }
    }
};

static SorvelPitchShiftNodeDSPTests sorvelPitchShiftNodeDSPTests;

} // namespace sorvel::tests::pitch_dsp
