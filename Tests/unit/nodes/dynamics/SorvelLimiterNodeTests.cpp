// The limiter node: the ceiling on full-scale material, its latency, true
// peak against inter-sample peaks, long blocks, automatic makeup, meters
// and the validation of the processing spec.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelLimiterNode.h>
#include <sorvel_core/dsp/TruePeakMeter.h>

#include <cmath>

namespace sorvel::tests
{
using SorvelNodes::SorvelLimiterNode;

namespace limiter_node_tests
{
    constexpr double rate = 48000.0;

    /** A sine of amplitude amp at f Hz starting at phase phase0, in blocks of
        blockSize through the limiter; returns the whole output of channel 0. */
    juce::AudioBuffer<float> run (SorvelLimiterNode& node, double f, float amp, double phase0, int total, int blockSize = 512, int channels = 2)
    {
        juce::AudioBuffer<float> all (channels, total);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < total; ++i)
                all.setSample (c, i, amp * (float) std::sin (phase0 + juce::MathConstants<double>::twoPi * f * i / rate));

        for (int start = 0; start < total; start += blockSize)
        {
            juce::AudioBuffer<float> view (all.getArrayOfWritePointers(), channels, start, juce::jmin (blockSize, total - start));
            node.processAudioBuffer (view);
        }
        return all;
    }

    /** True peak in dBTP of samples [from, end) of channel 0, by the project's meter. */
    double truePeakDb (const juce::AudioBuffer<float>& b, int from)
    {
        sorvel::dsp::TruePeakMeter meter (1);
        meter.prepare (rate, b.getNumSamples(), 1);
        juce::AudioBuffer<float> tail (1, b.getNumSamples() - from);
        tail.copyFrom (0, 0, b, 0, from, tail.getNumSamples());
        meter.process (tail);
        return meter.maxPeakDb.load();
    }
} // namespace limiter_node_tests

class SorvelLimiterNodeTests : public SorvelUnitTest
{
public:
    SorvelLimiterNodeTests() : SorvelUnitTest ("Sorvel Limiter Node", "DSP/Nodes") {}

    void runTest() override
    {
        using namespace limiter_node_tests;
        const float ceilingGain = std::pow (10.0f, -0.3f / 20.0f);

        beginTest ("A 0 dBFS sine never passes −0.3 dBFS; latency 240 samples at 48 kHz");
        {
            SorvelLimiterNode node (1);
            expect (node.prepare (rate, 512));
            expectEquals (node.getLatencySamples(), 240);
            expectEquals (node.getDescription(), juce::String ("Limiter with lookahead and transparent limiting"));
            const auto out = run (node, 1000.0, 1.0f, 0.0, 48000);
            expectLessOrEqual (out.getMagnitude (0, 48000), ceilingGain + 1.0e-6f);
            expectGreaterThan (node.getGainReduction(), 0.0f);
        }

        beginTest ("The audio comes out delayed by the reported latency");
        {
            SorvelLimiterNode node (1);
            node.setParameterValue ("ceiling", 0.0f);
            node.prepare (rate, 512);
            juce::AudioBuffer<float> b (1, 1024);
            b.clear();
            b.setSample (0, 10, 0.25f);
            node.processAudioBuffer (b);
            int at = -1;
            for (int i = 0; i < 1024; ++i)
                if (std::abs (b.getSample (0, i)) > 0.1f)
                    at = i;
            expectEquals (at, 10 + node.getLatencySamples());
        }

        beginTest ("True peak on limits inter-sample peaks that the sample-peak mode lets through");
        {
            double readings[2] {};
            for (int tp = 0; tp < 2; ++tp)
            {
                SorvelLimiterNode node (1);
                node.setParameterValue ("truePeak", (float) tp);
                node.setParameterValue ("knee", 0.0f); // hard knee: sample peaks land on the ceiling
                expect (node.prepare (rate, 512));
                expect (node.isTruePeakActive() == (tp == 1));
                // 12 kHz at 48 kHz sampled 45° off its peaks: sample peak 0 dBFS, true peak about +3 dBTP.
                const auto out = run (node, 12000.0, std::sqrt (2.0f), juce::MathConstants<double>::pi / 4.0, 24000);
                readings[tp] = truePeakDb (out, 4800);
            }
            logMessage ("true peak off " + juce::String (readings[0], 2) + " dBTP, on " + juce::String (readings[1], 2) + " dBTP");
            expectWithinAbsoluteError (readings[0], 2.7, 0.3);
            expectLessOrEqual (readings[1], 0.0);
        }

        beginTest ("A 16384-sample block after preparing at 512 is limited throughout, as are 40 channels");
        {
            SorvelLimiterNode node (1);
            node.prepare (rate, 512);
            const auto out = run (node, 1000.0, 1.0f, 0.0, 16384, 16384, 40);
            for (int c = 0; c < 40; ++c)
                expectLessOrEqual (out.getMagnitude (c, 0, 16384), ceilingGain + 1.0e-6f);
            // Every channel is delayed alike.
            expectEquals (out.getSample (39, 1000), out.getSample (0, 1000));
        }

        beginTest ("Auto gain raises a −6 dB ceiling back to full scale, never above");
        {
            SorvelLimiterNode node (1);
            node.setParameterValue ("ceiling", -6.0f);
            node.setParameterValue ("autoGain", 1.0f);
            node.prepare (rate, 512);
            const auto out = run (node, 1000.0, 1.0f, 0.0, 24000);
            expectLessOrEqual (out.getMagnitude (0, 0, 24000), 1.0f);
            expectGreaterThan (out.getMagnitude (0, 12000, 12000), 0.95f);
        }

        beginTest ("Silence reads −60 dB on both meters; non-finite input becomes 0");
        {
            SorvelLimiterNode node (1);
            node.prepare (rate, 512);
            juce::AudioBuffer<float> b (2, 512);
            b.clear();
            node.processAudioBuffer (b);
            expectEquals (node.getInputLevelDb(), -60.0f);
            expectEquals (node.getOutputLevelDb(), -60.0f);
            b.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
            node.processAudioBuffer (b);
            node.processAudioBuffer (b);
            for (int i = 0; i < 512; ++i)
                expect (std::isfinite (b.getSample (0, i)));
        }

        beginTest ("Validation refuses 200000 Hz and leaves the node unprepared");
        {
            struct Case { double rate; int block; const char* message; };
            const Case cases[] = {
                { 200000.0, 512, "Invalid SampleRate: exceeds maximum supported rate of 192kHz" },
                { 0.0, 512, "Invalid SampleRate: must be greater than 0.0" },
                { 48000.0, 9000, "Invalid BlockSize: exceeds maximum supported block size of 8192" },
            };
            for (auto& c : cases)
            {
                SorvelLimiterNode node (1);
                audioengine::graph::PlaybackInitialisationInfo info {};
                info.sampleRate = c.rate;
                info.blockSize = c.block;
                node.prepareToPlay (info);
                expect (! node.isPrepared(), c.message);
                const auto last = SorvelLimiterNode::getLimiterErrorReporter().getLastError();
                expectEquals ((int) last.code, -200);
                expectEquals (juce::String (last.message), juce::String (c.message));
            }

            SorvelLimiterNode ok (2);
            audioengine::graph::PlaybackInitialisationInfo info {};
            info.sampleRate = rate;
            info.blockSize = 512;
            ok.prepareToPlay (info);
            expect (ok.isPrepared());
        }

        beginTest ("True peak refuses more than 8 channels instead of limiting sample peaks only");
        {
            SorvelLimiterNode node (1);
            node.setParameterValue ("truePeak", 1.0f);
            node.updateChannelConfiguration (10, 10);
            expect (! node.prepare (rate, 512));
            expect (! node.isPrepared());
        }

        beginTest ("Parameter hash follows true peak; classification");
        {
            SorvelLimiterNode node (1);
            const auto h0 = node.computeParameterHash();
            node.setParameterValue ("truePeak", 1.0f);
            expectNotEquals (h0, node.computeParameterHash());
            expectEquals ((int) node.classifyParameter ("ceiling").bindingClass, (int) SorvelNodes::SorvelAudioNode::MacroParamInfo::Bindable);
            expectEquals ((int) node.classifyParameter ("truePeak").safety, (int) SorvelNodes::SorvelAudioNode::MacroParamInfo::Blocked);
        }
    }
};

static SorvelLimiterNodeTests sorvelLimiterNodeTests;

} // namespace sorvel::tests
