#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/effects/EffectNodeTestSignals.h"

#include <sorvel_core/Models/SorvelNodes/eq/SorvelParametricEQNode.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace sorvel::tests
{
using SorvelNodes::SorvelParametricEQNode;

/** Measured sine levels through the equaliser at 48 kHz, after 100 ms. */
class ParametricEQResponseTests : public SorvelUnitTest
{
public:
    ParametricEQResponseTests() : SorvelUnitTest ("Parametric EQ Response", "DSP/Nodes") {}

    struct Case
    {
        const char* what;
        std::function<void (SorvelParametricEQNode&)> setUp;
        double frequency, expectedDb, tolerance;
    };

    void runTest() override
    {
        auto bell = [] (SorvelParametricEQNode& n)
        {
            n.setBandEnabled (0, false);
            n.setBandEnabled (3, true);
            n.setBandType (3, 0);
            n.setBandFrequency (3, 1000.0f);
            n.setBandGain (3, 6.0f);
            n.setBandQ (3, 1.0f);
        };
        auto defaults = [] (SorvelParametricEQNode&) {};
        auto slope24 = [] (SorvelParametricEQNode& n) { n.setBandSlope (0, 1); };

        const Case cases[] = {
            { "bell +6 dB, 1 kHz, Q 1 at 1 kHz",  bell,     1000.0,  6.0,  0.1 },
            { "default band 1 at 80 Hz",           defaults, 80.0,   -3.0,  0.1 },
            { "default band 1 at 40 Hz",           defaults, 40.0,  -12.3,  0.5 },
            { "default band 1 at 1 kHz",           defaults, 1000.0, 0.0,   0.1 },
            { "band 1 at 24 dB/oct, 40 Hz",        slope24,  40.0,  -24.0,  1.0 },
        };

        beginTest ("Band levels on steady sines");
        for (auto& c : cases)
        {
            SorvelParametricEQNode node (1);
            node.prepare (48000.0, 512);
            c.setUp (node);
            const auto m = effect_signals::measureSine ([&node] (juce::AudioBuffer<float>& b) { node.processAudioBuffer (b); }, c.frequency, 48000.0);
            expect (m.finite, c.what);
            expectWithinAbsoluteError (m.gainDb, c.expectedDb, c.tolerance, c.what);
        }

        beginTest ("A band's drawn curve agrees with the level a steady sine measures through it");
        {
            const auto slope48LowPass = [] (SorvelParametricEQNode& n)
            {
                n.setBandType (0, 3);
                n.setBandFrequency (0, 1000.0f);
                n.setBandSlope (0, 2);
            };
            const Case curves[] = {
                cases[0], cases[1], cases[2], cases[4],
                { "48 dB/oct low-pass 1 kHz at 2 kHz", slope48LowPass, 2000.0, -48.4, 0.5 },
            };
            const int band[] = { 3, 0, 0, 0, 0 };
            int index = 0;
            for (auto& c : curves)
            {
                SorvelParametricEQNode node (1);
                node.prepare (48000.0, 512);
                c.setUp (node);
                // A single point sits at the geometric mean of the bounds: the case's frequency.
                float magnitude = -1.0f;
                node.getBandFrequencyResponse (band[index++], &magnitude, 1, (float) c.frequency * 0.5f, (float) c.frequency * 2.0f, 48000.0);
                const auto drawnDb = juce::Decibels::gainToDecibels ((double) magnitude, -200.0);
                const auto m = effect_signals::measureSine ([&node] (juce::AudioBuffer<float>& b) { node.processAudioBuffer (b); }, c.frequency, 48000.0);
                expectWithinAbsoluteError (drawnDb, c.expectedDb, c.tolerance, c.what);
                // Above -30 dB the curve must also match what the filter does to a sine.
                if (c.expectedDb > -30.0)
                    expectWithinAbsoluteError (drawnDb, m.gainDb, 0.2, c.what);
            }
        }

        beginTest ("Curves of a disabled or muted band are flat; a band outside 0 to 7 writes nothing; a moved band moves its curve");
        {
            SorvelParametricEQNode node (1);
            node.prepare (48000.0, 512);
            std::array<float, 64> curve {};

            curve.fill (-1.0f);
            node.getBandFrequencyResponse (2, curve.data(), (int) curve.size(), 20.0f, 20000.0f, 48000.0);
            expect (std::all_of (curve.begin(), curve.end(), [] (float v) { return v == 1.0f; }), "disabled band");

            node.setBandMuted (0, true);
            curve.fill (-1.0f);
            node.getBandFrequencyResponse (0, curve.data(), (int) curve.size(), 20.0f, 20000.0f, 48000.0);
            expect (std::all_of (curve.begin(), curve.end(), [] (float v) { return v == 1.0f; }), "muted band");
            node.setBandMuted (0, false);

            curve.fill (-1.0f);
            node.getBandFrequencyResponse (8, curve.data(), (int) curve.size(), 20.0f, 20000.0f, 48000.0);
            node.getBandFrequencyResponse (0, curve.data(), 0, 20.0f, 20000.0f, 48000.0);
            node.getBandFrequencyResponse (0, nullptr, 8, 20.0f, 20000.0f, 48000.0);
            expect (std::all_of (curve.begin(), curve.end(), [] (float v) { return v == -1.0f; }), "nothing written");

            // The default high-pass at 80 Hz: the curve rises from 20 Hz and is flat by 20 kHz.
            node.getBandFrequencyResponse (0, curve.data(), (int) curve.size(), 20.0f, 20000.0f, 48000.0);
            expectLessThan (curve.front(), 0.1f);
            expectWithinAbsoluteError (curve.back(), 1.0f, 0.01f);
            for (size_t i = 1; i < curve.size(); ++i)
                expectGreaterOrEqual (curve[i] + 1.0e-4f, curve[i - 1], "a 12 dB/oct high-pass rises monotonically");

            // Moving the band moves its curve: 80 Hz reads -3 dB, then after a move to 160 Hz about -12 dB.
            float at80 = 0.0f;
            node.getBandFrequencyResponse (0, &at80, 1, 40.0f, 160.0f, 48000.0);
            expectWithinAbsoluteError (juce::Decibels::gainToDecibels (at80), -3.0f, 0.1f);
            node.setBandFrequency (0, 160.0f);
            node.getBandFrequencyResponse (0, &at80, 1, 40.0f, 160.0f, 48000.0);
            expectWithinAbsoluteError (juce::Decibels::gainToDecibels (at80), -12.3f, 0.5f);
        }

        beginTest ("Each block publishes its input and its equalised output for the spectrum displays");
        {
            SorvelParametricEQNode node (1);
            node.prepare (48000.0, 512);
            node.setBandEnabled (0, false);
            node.setBandEnabled (3, true);
            node.setBandFrequency (3, 1000.0f);
            node.setBandGain (3, 12.0f);
            node.applyParametersNow();

            juce::AudioBuffer<float> block (3, 512);
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < 512; ++i)
                    block.setSample (c, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / 48000.0) * (float) (c + 1));
            const juce::AudioBuffer<float> input (block);
            node.processAudioBuffer (block);

            const auto before = node.getLatestInputBlock();
            const auto after = node.getLatestOutputBlock();
            expectEquals (before.getNumChannels(), 2, "the first two channels are published");
            expectEquals (before.getNumSamples(), 512);
            expectEquals (after.getNumSamples(), 512);
            float inputDiff = 0.0f, outputDiff = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                {
                    inputDiff = juce::jmax (inputDiff, std::abs (before.getSample (c, i) - input.getSample (c, i)));
                    outputDiff = juce::jmax (outputDiff, std::abs (after.getSample (c, i) - block.getSample (c, i)));
                }
            expectEquals (inputDiff, 0.0f, "the input frame is the block before the bands");
            expectEquals (outputDiff, 0.0f, "the output frame is the block after the bands");
            expectGreaterThan (after.getMagnitude (0, 256, 256), 2.0f * before.getMagnitude (0, 256, 256), "the +12 dB bell shows in the output frame");
            expectEquals (static_cast<SorvelNodes::SpectrumDataProvider&> (node).sampleRate.load(), 48000.0, "the frames carry the prepared rate");
        }
    }
};

static ParametricEQResponseTests parametricEQResponseTests;

} // namespace sorvel::tests
