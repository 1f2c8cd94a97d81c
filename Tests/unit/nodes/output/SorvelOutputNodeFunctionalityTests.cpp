#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/Models/SorvelNodes/output/OfflineRenderInputCore.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/utils/DefaultSettingsStore.h>

namespace sorvel::tests
{
namespace
{
using SorvelNodes::OutputProcessingCore;
using SorvelNodes::SorvelOutputNode;
using OutputParams = SorvelNodes::SorvelOutputParameters;
using View = audioengine::buffer::ChannelArrayView<float>;

View viewOf (juce::AudioBuffer<float>& buffer)
{
    return { { buffer.getArrayOfWritePointers(), 0 }, { (uint32_t) buffer.getNumChannels(), (uint32_t) buffer.getNumSamples() } };
}

float rms (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
    return (float) std::sqrt (sum / (double) (buffer.getNumChannels() * buffer.getNumSamples()));
}

/** RMS of the dither that a prepared core adds to 8192 silent stereo samples at a bit depth. */
float ditherRms (int bits)
{
    OutputProcessingCore core (1);
    core.setParameterValue (OutputParams::ditheringEnableId, 1.0f);
    core.setTargetBitDepth (bits);
    core.prepareProcessing (48000.0, 512, 2);

    juce::AudioBuffer<float> silence (2, 8192);
    silence.clear();
    core.processBuffer (viewOf (silence));
    return rms (silence);
}

void fillSine (juce::AudioBuffer<float>& buffer, float amplitude, int64_t start, double rate = 48000.0)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 997.0 * (double) (start + i) / rate));
}
} // namespace

class SorvelOutputNodeFunctionalityTests : public SorvelUnitTest
{
public:
    SorvelOutputNodeFunctionalityTests() : SorvelUnitTest ("SorvelOutputNode Functionality", "Nodes") {}

    void runTest() override
    {
        beginTest ("Output core values are limited to their ranges; switches store 0 or 1");
        {
            OutputProcessingCore core (2);
            struct Case { const char* id; float value; float stored; };
            const Case cases[] = { { OutputParams::outputGainId, 20.0f, 12.0f }, { OutputParams::outputGainId, -80.0f, -60.0f },
                                   { OutputParams::limiterThresholdId, -40.0f, -30.0f }, { OutputParams::limiterReleaseId, 0.0f, 1.0f },
                                   { OutputParams::limiterEnableId, 0.5f, 1.0f }, { OutputParams::ditheringEnableId, 0.49f, 0.0f } };

            for (auto& c : cases)
            {
                core.setParameterValue (c.id, c.value);
                expectWithinAbsoluteError (core.getParameterValue (c.id), c.stored, 1.0e-5f, c.id);
            }

            expectEquals (core.getParameterValue ("unknownId"), 0.0f);
            core.setBypassed (true);
            expect (! core.isBypassed(), "the output stage cannot be bypassed");
            expectEquals (core.saveState().getType().toString(), juce::String ("OutputCore"));
        }

        beginTest ("Dither: one LSB of the target depth, never at 32 bits or while suppressed");
        {
            const float r16 = ditherRms (16), r24 = ditherRms (24);
            expectGreaterThan (r24, 0.0f, "24-bit dither adds noise to silence");
            expectGreaterThan (r16, 50.0f * r24, "16-bit dither is much louder than 24-bit dither");
            expectEquals (ditherRms (32), 0.0f, "a float target is never dithered");

            OutputProcessingCore core (3);
            core.setParameterValue (OutputParams::ditheringEnableId, 1.0f);
            core.setTargetBitDepth (16);
            core.prepareProcessing (48000.0, 256, 2);
            juce::AudioBuffer<float> a (2, 256), b (2, 256);

            {
                const OutputProcessingCore::ScopedDitheringSuppressor outer (core);
                {
                    const OutputProcessingCore::ScopedDitheringSuppressor inner (core);
                }
                a.clear();
                core.processBuffer (viewOf (a));
                expectEquals (rms (a), 0.0f, "dither stays off while any suppressor lives");
            }

            a.clear();
            b.clear();
            core.processBuffer (viewOf (a));
            core.processBuffer (viewOf (b));
            expectGreaterThan (rms (a), 0.0f, "dither returns after the last suppressor");

            bool differ = false;
            for (int i = 0; i < 256; ++i)
                differ = differ || a.getSample (0, i) != b.getSample (0, i);
            expect (differ, "two passes over the same silence differ");
        }

        beginTest ("A -6 dB gain change reaches its target within 50 ms at 48 kHz in 512-sample blocks");
        {
            OutputProcessingCore core (4);
            core.prepareProcessing (48000.0, 512, 1);
            core.setParameterValue (OutputParams::outputGainId, -6.0f);

            const float target = std::pow (10.0f, -6.0f / 20.0f);
            juce::AudioBuffer<float> block (1, 512);
            std::vector<float> out;

            for (int b = 0; b < 6; ++b)
            {
                std::fill_n (block.getWritePointer (0), 512, 1.0f);
                core.processBuffer (viewOf (block));
                out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
            }

            expectGreaterThan (out[1200], target + 0.1f, "half-way the ramp is still moving");
            expectLessThan (out[1200], 1.0f);
            expectWithinAbsoluteError (out[2400], target, 1.0e-4f, "2400 samples (50 ms) in");
            expectWithinAbsoluteError (out[3000], target, 1.0e-4f);
        }

        beginTest ("A block twice the prepared size is gained and limited throughout");
        {
            // Limiter off: every sample is exactly the input times the gain.
            OutputProcessingCore plain (5);
            plain.setParameterValue (OutputParams::outputGainId, -6.0f);
            plain.prepareProcessing (48000.0, 512, 2);

            juce::AudioBuffer<float> block (2, 1024), input (2, 1024);
            fillSine (input, 0.8f, 0);
            block.makeCopyOf (input);
            plain.processBuffer (viewOf (block));

            const float gain = std::pow (10.0f, -6.0f / 20.0f);
            float worst = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 1024; ++i)
                    worst = juce::jmax (worst, std::abs (block.getSample (c, i) - gain * input.getSample (c, i)));
            expectLessThan (worst, 1.0e-6f, "every sample gained");

            // Limiter on, input at 4.0: after -6 dB it would peak at 2.0.
            OutputProcessingCore limited (6);
            limited.setParameterValue (OutputParams::outputGainId, -6.0f);
            limited.setParameterValue (OutputParams::limiterEnableId, 1.0f);
            limited.prepareProcessing (48000.0, 512, 2);

            fillSine (block, 4.0f, 0);
            limited.processBuffer (viewOf (block));

            for (int half = 0; half < 2; ++half)
            {
                float peak = 0.0f;
                for (int c = 0; c < 2; ++c)
                    for (int i = half * 512; i < half * 512 + 512; ++i)
                        peak = juce::jmax (peak, std::abs (block.getSample (c, i)));
                expectLessOrEqual (peak, 1.0f, "half " + juce::String (half) + " is limited");
                expectGreaterThan (peak, 0.5f, "half " + juce::String (half) + " carries the signal");
            }

            expectLessThan (limited.getGainReductionDb(), -0.5f, "the gain reduction is published");
        }

        beginTest ("Meters publish the real input, output and true-peak levels");
        {
            OutputProcessingCore core (7);
            core.setParameterValue (OutputParams::outputGainId, -12.0f);
            core.prepareProcessing (48000.0, 512, 2);
            juce::AudioBuffer<float> block (2, 512);

            for (int b = 0; b < 100; ++b)
            {
                fillSine (block, 0.5f, b * 512);
                core.processBuffer (viewOf (block));
            }

            expectWithinAbsoluteError (core.getInputLevelDb(), -6.02f, 0.1f);
            expectWithinAbsoluteError (core.getOutputLevelDb(), -18.04f, 0.1f);
            expectWithinAbsoluteError (core.getTruePeakDb(), -18.04f, 0.3f);
            expectEquals (core.getGainReductionDb(), 0.0f, "no reduction with the limiter off");

            OutputProcessingCore unprepared (8);
            unprepared.processBuffer (viewOf (block));
            expectEquals (unprepared.getInputLevelDb(), -100.0f);
            expectEquals (unprepared.getTruePeakDb(), -100.0f);
        }

        beginTest ("Offline input core copies the valid part of the source block and silences the rest");
        {
            juce::AudioBuffer<float> source (1, 512);
            for (int i = 0; i < 512; ++i)
                source.setSample (0, i, (float) (i + 1));

            SorvelNodes::OfflineRenderSourceBlock sourceBlock { source.getArrayOfReadPointers(), 100, 1 };
            std::atomic<int> valid { 300 };
            std::atomic<bool> ready { false };
            SorvelNodes::OfflineRenderInputCore core (9, sourceBlock, valid, ready);
            core.prepareProcessing (48000.0, 512);

            juce::AudioBuffer<float> block (2, 512);
            for (int c = 0; c < 2; ++c) std::fill_n (block.getWritePointer (c), 512, 9.0f);
            core.processBuffer (viewOf (block));
            expectEquals (rms (block), 0.0f, "not ready: silent");

            ready = true;
            for (int c = 0; c < 2; ++c) std::fill_n (block.getWritePointer (c), 512, 9.0f);
            core.processBuffer (viewOf (block));
            expectEquals (block.getSample (0, 0), 101.0f);
            expectEquals (block.getSample (0, 299), 400.0f);
            expectEquals (block.getSample (0, 300), 0.0f, "past the valid samples: zero");
            expectEquals (block.getSample (1, 10), 0.0f, "channels beyond the source: zero");
            expectEquals (core.saveState().getNumProperties(), 0);
            expectEquals (core.saveState().getType().toString(), juce::String ("OfflineRenderInputCore"));
            expect (core.isSource());
        }

        beginTest ("The parameter snapshot: non-finite values are refused, one threshold for the switches");
        {
            SorvelOutputNode node (10, -3.0f, &DefaultSettingsStore::instance());
            expectWithinAbsoluteError (node.getParameterSnapshot().outputGainDb, -3.0f, 1.0e-4f);

            auto& listener = static_cast<juce::AudioProcessorValueTreeState::Listener&> (node);
            listener.parameterChanged (OutputParams::outputGainId, std::numeric_limits<float>::quiet_NaN());
            listener.parameterChanged (OutputParams::outputGainId, std::numeric_limits<float>::infinity());
            expectWithinAbsoluteError (node.getParameterSnapshot().outputGainDb, -3.0f, 1.0e-4f, "NaN leaves the snapshot unchanged");

            listener.parameterChanged (OutputParams::limiterEnableId, 0.5f);
            expect (node.getParameterSnapshot().limiterEnabled, "0.5 is on through the listener");

            node.setParameterValue (OutputParams::limiterEnableId, 0.5f);
            node.publishParameterSnapshot();
            expect (node.getParameterSnapshot().limiterEnabled, "and on through a full publication");
            expect (node.isLimiterEnabled(), "and through the getter");

            node.setOutputGain (-9.0f);
            expectWithinAbsoluteError (node.getParameterSnapshot().outputGainDb, -9.0f, 1.0e-4f, "a setter republishes");
        }

        beginTest ("Snapshot writers on several threads never leave a torn record");
        {
            SorvelNodes::SnapshotSeqLock<SorvelOutputNode::ParameterSnapshot> lock ({ 5.0f, false, 5.0f, 5.0f, false });
            std::atomic<bool> stop { false };
            std::atomic<int> torn { 0 }, reads { 0 };

            // Each writer writes records whose fields all agree, and keeps
            // writing (boundedly) until the reader has run beside it: on a
            // loaded machine the reader may start only after 20000 writes.
            auto writer = [&] (float base)
            {
                for (int i = 0; i < 20000 || (reads.load() < 100 && i < 50000000); ++i)
                {
                    const float v = base + (float) (i % 100);
                    lock.store ({ v, true, v, v, true });
                }
            };

            std::thread reader ([&]
            {
                while (! stop.load())
                {
                    SorvelOutputNode::ParameterSnapshot s;
                    if (lock.tryLoad (s))
                    {
                        ++reads;
                        if (s.outputGainDb != s.limiterThresholdDb || s.outputGainDb != s.limiterReleaseMs)
                            ++torn;
                    }
                }
            });

            std::thread a (writer, 0.0f), b (writer, 1000.0f);
            a.join();
            b.join();
            stop = true;
            reader.join();

            expectEquals (torn.load(), 0);
            expectGreaterThan (reads.load(), 0);
        }

        beginTest ("In a graph the node sums its input, runs its core and publishes the block");
        {
            auto node = std::make_unique<SorvelOutputNode> (11, 0.0f, &DefaultSettingsStore::instance());
            juce::AudioBuffer<float> latest;
            expect (! node->copyLatestOutput (latest), "nothing published before preparation");
            expectEquals (latest.getNumChannels(), 2);
            expectEquals (latest.getNumSamples(), 512);

            auto core = std::make_shared<OutputProcessingCore> (11);
            node->setProcessingCore (core);
            node->setOutputGain (-6.0f);

            SingleNodeGraph<SorvelOutputNode> rig (std::move (node), 2, 48000.0, 512);
            expect (core->isPrepared(), "the node prepares its core");

            const auto& out = rig.runBlock();
            const float gain = std::pow (10.0f, -6.0f / 20.0f);
            expectWithinAbsoluteError (out.getChannel (1)[100], gain * rig.inputAt (1, 100, 48000.0), 1.0e-5f);

            expect (rig.node->copyLatestOutput (latest));
            expectWithinAbsoluteError (latest.getSample (0, 100), out.getChannel (0)[100], 1.0e-7f, "the ring holds the processed block");
            expectEquals (rig.node->getRingCapacity().second, 4 * 512);
            expectLessThan (rig.node->getOutputLevelDb(), -6.0f);
        }
    }
};

static SorvelOutputNodeFunctionalityTests sorvelOutputNodeFunctionalityTests;

} // namespace sorvel::tests
