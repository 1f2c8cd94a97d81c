#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/effects/EffectNodeTestSignals.h"

#include <sorvel_core/Models/SorvelNodes/delay/SorvelDelayNode.h>
#include <sorvel_core/Models/SorvelNodes/delay/SorvelDelayProcessingCore.h>

#include <cmath>

namespace sorvel::tests
{
using SorvelNodes::SorvelDelayNode;
using SorvelNodes::SorvelDelayProcessingCore;

namespace delay_node_tests
{
    /** Runs a unit impulse on every channel through the node in blocks of
        512 and returns the first channel's output. */
    inline std::vector<float> impulseResponse (SorvelDelayNode& node, int length, int channels = 2)
    {
        std::vector<float> out ((size_t) length);
        juce::AudioBuffer<float> block (channels, 512);

        for (int start = 0; start < length; start += 512)
        {
            const int n = juce::jmin (512, length - start);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, n);
            view.clear();
            if (start == 0)
                for (int c = 0; c < channels; ++c)
                    view.setSample (c, 0, 1.0f);
            node.processAudioBuffer (view);
            for (int i = 0; i < n; ++i)
                out[(size_t) (start + i)] = view.getSample (0, i);
        }

        return out;
    }

    /** The index of the largest magnitude in [from, to). */
    inline int peakIndex (const std::vector<float>& x, int from, int to)
    {
        int best = from;
        for (int i = from; i < to; ++i)
            if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) best]))
                best = i;
        return best;
    }

    /** Every channel gets its own seeded noise, then the node processes it. */
    inline juce::AudioBuffer<float> processedNoise (SorvelDelayNode& node, int channels, int blocks)
    {
        juce::AudioBuffer<float> last;
        for (int k = 0; k < blocks; ++k)
        {
            auto b = effect_signals::noiseBuffer (channels, 512, 40 + k);
            node.processAudioBuffer (b);
            last = b;
        }
        return last;
    }
} // namespace delay_node_tests

class SorvelDelayNodeTests : public SorvelUnitTest
{
public:
    SorvelDelayNodeTests() : SorvelUnitTest ("Delay Node Tests", "DSP/Nodes") {}

    void runTest() override
    {
        using namespace delay_node_tests;

        beginTest ("Defaults, and values outside a range are clamped");
        {
            SorvelDelayNode node (1, 0.3f);
            expectWithinAbsoluteError (node.getDelayTime(), 0.3f, 1.0e-6f);
            expectWithinAbsoluteError (node.getFeedback(), 0.5f, 1.0e-6f);
            expectWithinAbsoluteError (node.getHighPass(), 20.0f, 1.0e-6f);
            expectWithinAbsoluteError (node.getLowPass(), 10000.0f, 1.0e-3f);
            expectWithinAbsoluteError (node.getStereoWidth(), 1.0f, 1.0e-6f);
            expectWithinAbsoluteError (node.getMix(), 1.0f, 1.0e-6f);
            expectEquals (node.getDescription(), juce::String ("Professional Delay/Echo (ID: 1)"));

            struct Case { const char* id; float value; float expected; };
            const Case cases[] = { { "delayTime", 0.0001f, 0.001f }, { "delayTime", 5.0f, 2.0f }, { "feedback", 1.5f, 0.95f } };

            for (auto& c : cases)
            {
                node.setParameterValue (c.id, c.value);
                expectWithinAbsoluteError (node.getParameterValue (c.id), c.expected, 1.0e-6f, c.id);
            }
        }

        beginTest ("Tail length follows delay time and feedback");
        {
            struct Case { float delay; float feedback; double tail; double tolerance; };
            const Case cases[] = { { 0.3f, 0.5f, 3.29, 0.01 }, { 0.3f, 0.0f, 0.3, 1.0e-6 }, { 2.0f, 0.95f, 271.4, 0.5 } };

            for (auto& c : cases)
            {
                SorvelDelayNode node (2, c.delay);
                node.setFeedback (c.feedback);
                expectWithinAbsoluteError (node.getTailLengthSeconds(), c.tail, c.tolerance);
            }
        }

        beginTest ("An impulse at 48 kHz: silence, then echoes at 14400 and 28800 samples, each lower");
        {
            SorvelDelayNode node (3, 0.3f);
            expect (node.prepare (48000.0, 512));
            const auto y = impulseResponse (node, 40000);

            float before = 0.0f;
            for (int i = 0; i < 14398; ++i)
                before = juce::jmax (before, std::abs (y[(size_t) i]));
            expect (juce::Decibels::gainToDecibels (before) < -60.0f, "silence before the first echo");

            const int first = peakIndex (y, 10000, 20000);
            const int second = peakIndex (y, 25000, 35000);
            expect (std::abs (first - 14400) <= 2, "first echo at " + juce::String (first));
            expect (std::abs (second - 28800) <= 2, "second echo at " + juce::String (second));
            expect (std::abs (y[(size_t) second]) < std::abs (y[(size_t) first]));
            expect (std::abs (y[(size_t) second]) > 0.01f);
        }

        beginTest ("At 8 kHz a 10 kHz low-pass is used at 3920 Hz and the output stays finite");
        {
            SorvelDelayNode node (4, 0.01f);
            node.setLowPass (10000.0f);
            node.prepare (8000.0, 256);
            expectWithinAbsoluteError (node.getEffectiveLowPassCutoff(), 3920.0f, 0.01f);
            const auto m = effect_signals::measureSine ([&node] (juce::AudioBuffer<float>& b) { node.processAudioBuffer (b); }, 1000.0, 8000.0, 0.9f);
            expect (m.finite);
        }

        beginTest ("Width: a mono buffer is unchanged by it; in 4 channels only channels 0 and 1 are widened");
        {
            SorvelDelayNode wide (5, 0.01f), plain (6, 0.01f);
            wide.setStereoWidth (0.0f);
            wide.prepare (48000.0, 512);
            plain.prepare (48000.0, 512);

            const auto monoWide = processedNoise (wide, 1, 4);
            const auto monoPlain = processedNoise (plain, 1, 4);
            for (int i = 0; i < 512; ++i)
                expectEquals (monoWide.getSample (0, i), monoPlain.getSample (0, i));

            SorvelDelayNode wide4 (7, 0.01f), plain4 (8, 0.01f);
            wide4.setStereoWidth (0.0f);
            wide4.prepare (48000.0, 512);
            plain4.prepare (48000.0, 512);
            const auto a = processedNoise (wide4, 4, 4);
            const auto b = processedNoise (plain4, 4, 4);

            for (int c = 2; c < 4; ++c)
                for (int i = 0; i < 512; ++i)
                    expectEquals (a.getSample (c, i), b.getSample (c, i));

            // Width 0 folds the pair to its mean: both channels carry the same samples.
            for (int i = 0; i < 512; ++i)
                expectWithinAbsoluteError (a.getSample (0, i), a.getSample (1, i), 1.0e-6f);
            expect (b.getMagnitude (2, 0, 512) > 0.0f);
            expect (std::abs (b.getSample (0, 100) - b.getSample (1, 100)) > 1.0e-4f);
        }

        beginTest ("clearDelayBuffers silences the echoes");
        {
            SorvelDelayNode node (9, 0.05f);
            node.prepare (48000.0, 512);
            processedNoise (node, 2, 10);
            node.clearDelayBuffers();

            juce::AudioBuffer<float> silence (2, 512);
            for (int k = 0; k < 4; ++k)
            {
                silence.clear();
                node.processAudioBuffer (silence);
                expectEquals (silence.getMagnitude (0, 512), 0.0f);
            }
        }

        beginTest ("Core: values are clamped into core and node; other ids read 0");
        {
            SorvelDelayProcessingCore core (10);
            core.prepareProcessing (48000.0, 512);
            core.setParameterValue ("feedback", 1.2f);
            expectWithinAbsoluteError (core.getParameterValue ("feedback"), 0.95f, 1.0e-6f);
            expectWithinAbsoluteError (core.getDelegateNode()->getFeedback(), 0.95f, 1.0e-6f);
            core.setParameterValue ("delayTime", 0.0f);
            expectWithinAbsoluteError (core.getDelegateNode()->getDelayTime(), 0.001f, 1.0e-6f);
            expectEquals (core.getParameterValue ("bypass"), 0.0f);

            expectWithinAbsoluteError (SorvelDelayProcessingCore (11, 0.3004f).getParameterValue ("delayTime"), 0.3f, 1.0e-6f);
            expectWithinAbsoluteError (SorvelDelayProcessingCore (12, 5.0f).getParameterValue ("delayTime"), 2.0f, 1.0e-6f);
            expectEquals (core.getName(), juce::String ("Delay"));
        }

        beginTest ("Core: after one warm-up block, 100 blocks allocate nothing while parameters change between them");
        {
            SorvelDelayProcessingCore core (13);
            core.prepareProcessing (48000.0, 512);
            core.setNumChannels (2);
            auto noise = effect_signals::noiseBuffer (2, 512, 5);
            core.processBuffer (audioengine::buffer::toView (noise));

            for (int k = 0; k < 100; ++k)
            {
                core.setParameterValue ("delayTime", 0.1f + 0.01f * (float) (k % 20));
                core.setParameterValue ("stereoWidth", (float) (k % 3) * 0.7f);
                core.setParameterValue ("mix", k % 4 == 0 ? 0.4f : 1.0f);
                const juce::UnitTestAllocationChecker checker (*this);
                core.processBuffer (audioengine::buffer::toView (noise));
            }
            expect (effect_signals::allFinite (noise));
        }
    }
};

static SorvelDelayNodeTests sorvelDelayNodeTests;

} // namespace sorvel::tests
