#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/Models/SorvelNodes/base/DryDelayLine.h>
#include <sorvel_core/Models/SorvelNodes/base/DryWetMix.h>

namespace sorvel::tests
{
using SorvelNodes::DryDelayLine;
using SorvelNodes::MixSmoother;

class MixSmoothingTests : public SorvelUnitTest
{
public:
    MixSmoothingTests() : SorvelUnitTest ("Mix Smoothing", "DSP/Mix") {}

    /** Runs 2 s of a stereo sine through a graph whose root is a test node at
        the given mix; returns the largest deviation from the expected blend
        of dry (the input) and wet (the input inverted). */
    float runTwoSeconds (float mix, int& wetBlocks)
    {
        constexpr double rate = 48000.0;
        constexpr int block = 512;

        auto node = std::make_unique<TestAudioNode> (8001, true);
        node->setParameterValue ("mix", mix);
        SingleNodeGraph<TestAudioNode> rig (std::move (node), 2, rate, block);

        const float m = juce::jlimit (0.0f, 1.0f, rig.node->getParameterValue ("mix"));
        const float expectedGain = m <= 0.001f ? 1.0f : (1.0f - m) - m; // dry + m·(wet − dry), wet = −dry
        float worst = 0.0f;

        for (int b = 0; b < (int) (2.0 * rate) / block; ++b)
        {
            auto& out = rig.runBlock();

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    worst = juce::jmax (worst, std::abs (out.getChannel ((uint32_t) c)[i] - expectedGain * rig.inputAt (c, i, rate)));
        }

        wetBlocks = rig.node->wetBlocks;
        return worst;
    }

    void runTest() override
    {
        beginTest ("In a playback graph, mix 0 gives the dry signal, 0.5 the linear blend and 1 the wet signal");
        {
            struct Case { float mix; bool wetRuns; };
            const Case cases[] = { { 0.0f, false }, { 0.0005f, false }, { 0.5f, true }, { 0.25f, true }, { 1.0f, true } };

            for (auto& c : cases)
            {
                int wetBlocks = 0;
                const float worst = runTwoSeconds (c.mix, wetBlocks);
                expectLessThan (worst, 1.0e-6f, "mix " + juce::String (c.mix));
                expect ((wetBlocks > 0) == c.wetRuns, "mix " + juce::String (c.mix) + ": wet processing ran " + juce::String (wetBlocks) + " times");
            }
        }

        beginTest ("A mix change during playback ramps linearly over 20 ms");
        {
            constexpr double rate = 48000.0;
            auto node = std::make_unique<TestAudioNode> (8002, true);
            node->wetGain = 0.0f; // wet is silence, so the output is (1 − m) · dry
            node->setParameterValue ("mix", 0.5f);
            SingleNodeGraph<TestAudioNode> rig (std::move (node), 1, rate, 480, 50.0);

            rig.runBlock();
            rig.node->setParameterValue ("mix", 0.9f);

            // 960 samples of ramp from 0.5 to 0.9, over two blocks of 480.
            for (int b = 0; b < 2; ++b)
            {
                auto& out = rig.runBlock();
                for (int i = 0; i < 480; i += 97)
                {
                    const float m = 0.5f + 0.4f * (float) (b * 480 + i + 1) / 960.0f;
                    const float input = rig.inputAt (0, i, rate, 50.0);
                    expectWithinAbsoluteError (out.getChannel (0)[i], (1.0f - m) * input, 1.0e-4f);
                }
            }

            auto& settled = rig.runBlock();
            expectWithinAbsoluteError (settled.getChannel (0)[100], 0.1f * rig.inputAt (0, 100, rate, 50.0), 1.0e-6f);
        }
    }
};

class MixDryBufferPreAllocationTests : public SorvelUnitTest
{
public:
    MixDryBufferPreAllocationTests() : SorvelUnitTest ("Mix Dry Buffer Pre-Allocation", "DSP/Mix") {}

    void runTest() override
    {
        beginTest ("prepare refuses a non-positive rate or a block size below 1");
        {
            struct Case { double rate; int block; bool ok; };
            const Case cases[] = { { 0.0, 512, false }, { 48000.0, 0, false }, { -1.0, 64, false }, { 48000.0, 1, true } };

            for (auto& c : cases)
            {
                TestAudioNode node (9001, true);
                expect (node.prepare (c.rate, c.block) == c.ok);
                expect (node.isPrepared() == c.ok);
            }
        }

        beginTest ("Blocks of 8192 frames are blended over their whole length");
        {
            // At mix 0.5 the dry signal and the inverted wet signal cancel.
            auto node = std::make_unique<TestAudioNode> (9002, true);
            node->setParameterValue ("mix", 0.5f);
            SingleNodeGraph<TestAudioNode> rig (std::move (node), 2, 48000.0, 8192);

            for (int b = 0; b < 3; ++b)
            {
                auto& out = rig.runBlock();
                expectWithinAbsoluteError (out.getChannel (0)[8191], 0.0f * rig.inputAt (0, 8191, 48000.0), 1.0e-6f);
            }
        }
    }
};

class DryDelayCompensatorTests : public SorvelUnitTest
{
public:
    DryDelayCompensatorTests() : SorvelUnitTest ("Dry Delay Compensator", "DSP/Mix") {}

    void runTest() override
    {
        beginTest ("An impulse comes out exactly one delay later across block boundaries");
        {
            DryDelayLine line;
            line.prepare (2, 100);
            line.setDelay (100);

            juce::AudioBuffer<float> block (2, 64);
            int foundBlock = -1, foundFrame = -1;

            for (int b = 0; b < 4; ++b)
            {
                block.clear();
                if (b == 0)
                    block.setSample (0, 0, 1.0f);

                line.processInPlace (audioengine::buffer::toView (block), 64);

                for (int i = 0; i < 64; ++i)
                    if (block.getSample (0, i) == 1.0f)
                        { foundBlock = b; foundFrame = i; }
            }

            expectEquals (foundBlock, 1);
            expectEquals (foundFrame, 36);
        }

        beginTest ("A block longer than the delay is still delayed by exactly the delay");
        {
            DryDelayLine line;
            line.prepare (1, 10);
            line.setDelay (10);

            juce::AudioBuffer<float> in (1, 100), out (1, 100);
            for (int i = 0; i < 100; ++i)
                in.setSample (0, i, (float) (i + 1));

            const float* sources[] = { in.getReadPointer (0) };
            float* destinations[] = { out.getWritePointer (0) };
            line.process (sources, destinations, 1, 100);

            for (int i = 0; i < 100; ++i)
                expectEquals (out.getSample (0, i), i < 10 ? 0.0f : (float) (i - 9));
        }

        beginTest ("Writing keeps the history current, so processing continues seamlessly");
        {
            DryDelayLine line;
            line.prepare (1, 3);
            line.setDelay (3);

            juce::AudioBuffer<float> block (1, 4);
            for (int i = 0; i < 4; ++i) block.setSample (0, i, (float) (i + 1));
            line.write (audioengine::buffer::toView (block), 4);
            expectEquals (block.getSample (0, 3), 4.0f, "write leaves the block alone");

            for (int i = 0; i < 4; ++i) block.setSample (0, i, (float) (i + 5));
            line.processInPlace (audioengine::buffer::toView (block), 4);
            expectEquals (block.getSample (0, 0), 2.0f);
            expectEquals (block.getSample (0, 3), 5.0f);
        }

        beginTest ("A delay of 0 does nothing; a larger ring is kept when the delay shrinks");
        {
            DryDelayLine line;
            line.prepare (1, 0);
            float sample = 0.5f, out = 9.0f;
            const float* sources[] = { &sample };
            float* destinations[] = { &out };
            line.process (sources, destinations, 1, 1);
            expectEquals (out, 9.0f);

            line.prepare (16, 500);
            line.prepare (16, 100);
            line.setDelay (100);
            expectEquals (line.getDelay(), 100);
        }

        beginTest ("Blend laws and the smoother skip");
        {
            MixSmoother smoother;
            smoother.reset (960);
            smoother.setCurrentAndTargetValue (1.0f);

            float dry[1] = { 1.0f }, wet[1] = { 0.0f };
            const float* dryChannels[] = { dry };
            float* wetChannels[] = { wet };

            SorvelNodes::mixDryWetEqualPower (dryChannels, wetChannels, 1, 1, smoother, 1.0f);
            expectEquals (wet[0], 0.0f, "equal power at m = 1 is the wet signal");

            smoother.setCurrentAndTargetValue (0.5f);
            wet[0] = 1.0f;
            SorvelNodes::mixDryWetEqualPower (dryChannels, wetChannels, 1, 1, smoother, 0.5f);
            expectWithinAbsoluteError (wet[0], 2.0f * std::sqrt (0.5f), 1.0e-6f);

            smoother.setCurrentAndTargetValue (1.0f);
            juce::AudioBuffer<float> d (1, 960), w (1, 960);
            d.clear();
            w.clear();
            for (int i = 0; i < 960; ++i) d.setSample (0, i, 1.0f);
            const float* dc[] = { d.getReadPointer (0) };
            float* wc[] = { w.getWritePointer (0) };
            SorvelNodes::mixDryWetLinear (dc, wc, 1, 960, smoother, 0.5f);
            expectWithinAbsoluteError (w.getSample (0, 0), 1.0f - (1.0f - 0.5f / 960.0f), 1.0e-5f);
            expectWithinAbsoluteError (w.getSample (0, 959), 0.5f, 1.0e-6f, "reaches the target on the 960th sample");

            smoother.setCurrentAndTargetValue (1.0f);
            smoother.setTargetValue (0.0f);
            SorvelNodes::setTargetAndSkip (smoother, 0.0f, 10000);
            expectEquals (smoother.getCurrentValue(), 0.0f);
            expect (! smoother.isSmoothing());
        }
    }
};

static MixSmoothingTests mixSmoothingTests;
static MixDryBufferPreAllocationTests mixDryBufferPreAllocationTests;
static DryDelayCompensatorTests dryDelayCompensatorTests;

} // namespace sorvel::tests
