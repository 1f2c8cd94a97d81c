#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/dsp/NonFiniteGate.h>
#include <sorvel_core/dsp/StreamingNormalizationStats.h>

#include <cmath>
#include <limits>

namespace sorvel::tests
{
using sorvel::dsp::NonFiniteGate;
using sorvel::dsp::StreamingNormalizationStats;

class StreamingNormalizationStatsTests : public SorvelUnitTest
{
public:
    StreamingNormalizationStatsTests() : SorvelUnitTest ("StreamingNormalizationStats", "DSP/Streaming") {}

    void runTest() override
    {
        juce::AudioBuffer<float> harmonic (2, 2048);
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2048; ++k)
                harmonic.setSample (j, k, (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (j + 1) * k / 48000.0) * (0.3f + 0.15f * (float) j));

        beginTest ("block-fed statistics give the whole-buffer gains");
        {
            // The oracle: peak and RMS computed directly over the buffer.
            const float wantPeak = harmonic.getMagnitude (0, 2048);
            double sum = 0.0;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 2048; ++i)
                    sum += (double) harmonic.getSample (c, i) * harmonic.getSample (c, i);
            const float wantRmsDb = (float) (20.0 * std::log10 (std::sqrt (sum / 4096.0)));

            for (int blockSize : { 1, 37, 512, 2048, 4096 })
            {
                StreamingNormalizationStats stats;
                for (int start = 0; start < 2048; start += blockSize)
                {
                    const int n = juce::jmin (blockSize, 2048 - start);
                    juce::AudioBuffer<float> block (2, n);
                    for (int c = 0; c < 2; ++c)
                        block.copyFrom (c, 0, harmonic, c, start, n);
                    stats.accumulate (block, n);
                }
                const juce::String label = "block " + juce::String (blockSize);
                expectEquals (stats.peak, wantPeak, label);
                expectEquals (stats.sampleCount, (juce::int64) 4096, label);
                expectWithinAbsoluteError (sorvel::dsp::computeNormGainPinned (-18.0f, stats.rmsDb()),
                                           sorvel::dsp::computeNormGainPinned (-18.0f, wantRmsDb), 1.0e-5f, label);
            }
        }

        beginTest ("silence maps to the fixed fallbacks; the gain formula's special values");
        {
            StreamingNormalizationStats stats;
            juce::AudioBuffer<float> silent (2, 512);
            silent.clear();
            stats.accumulate (silent, 512);
            expectEquals (stats.peak, 0.0f);
            expectEquals (stats.sampleCount, (juce::int64) 1024, "a cleared block still counts its samples");
            expectEquals (stats.rmsDb(), -100.0f);
            expectEquals (sorvel::dsp::computeNormGainPinned (-18.0f, stats.rmsDb()), 1000.0f);
            expectEquals (sorvel::dsp::computeNormGainPinned (std::numeric_limits<float>::quiet_NaN(), -10.0f), 1.0f);
            expectEquals (sorvel::dsp::computeNormGainPinned (-10.0f, -std::numeric_limits<float>::infinity()), 1.0f);
            expectEquals (sorvel::dsp::computeNormGainPinned (-100.0f, 0.0f), 0.001f);
            expectWithinAbsoluteError (sorvel::dsp::computeNormGainPinned (-6.0f, 0.0f), 0.5011872f, 1.0e-6f);
            stats.accumulate (silent, 0);
            expectEquals (stats.sampleCount, (juce::int64) 1024, "zero samples: nothing added");
        }

        beginTest ("reset clears all accumulated state");
        {
            StreamingNormalizationStats stats;
            stats.accumulate (harmonic, 2048);
            expect (stats.peak > 0.0f && stats.sampleCount > 0, "precondition: state present");
            stats.reset();
            expectEquals (stats.peak, 0.0f, "reset peak");
            expectEquals (stats.sumSq, 0.0, "reset sumSq");
            expectEquals (stats.sampleCount, (juce::int64) 0, "reset sampleCount");
        }
    }
};

class NonFiniteGateTests : public SorvelUnitTest
{
public:
    NonFiniteGateTests() : SorvelUnitTest ("NonFiniteGate", "DSP/Streaming") {}

    void runTest() override
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();

        auto makeDirty = [&]
        {
            juce::AudioBuffer<float> b (2, 16);
            b.clear();
            b.setSample (0, 1, nan);
            b.setSample (1, 3, inf);
            b.setSample (1, 5, -inf);
            b.setSample (0, 12, nan); // beyond the scanned range below
            b.setSample (0, 0, 0.25f);
            return b;
        };

        beginTest ("FailRender counts and changes nothing; RepairToZero zeroes and reports");
        {
            auto failing = makeDirty();
            const auto r1 = NonFiniteGate::process (failing, 8, NonFiniteGate::Policy::FailRender);
            expectEquals (r1.nonFiniteCount, (juce::int64) 3);
            expect (! r1.repaired);
            expect (std::isnan (failing.getSample (0, 1)), "FailRender leaves the buffer as it was");
            expectEquals (NonFiniteGate::failureText (r1.nonFiniteCount), juce::String ("Non-finite render output (3)"));

            auto repairing = makeDirty();
            const auto r2 = NonFiniteGate::process (repairing, 8, NonFiniteGate::Policy::RepairToZero);
            expectEquals (r2.nonFiniteCount, (juce::int64) 3);
            expect (r2.repaired);
            expectEquals (repairing.getSample (0, 1), 0.0f);
            expectEquals (repairing.getSample (1, 3), 0.0f);
            expectEquals (repairing.getSample (1, 5), 0.0f);
            expectEquals (repairing.getSample (0, 0), 0.25f, "finite samples untouched");
            expect (std::isnan (repairing.getSample (0, 12)), "samples beyond numSamples are never changed");
        }

        beginTest ("nothing scanned for no samples, no channels or a clean block");
        {
            auto dirty = makeDirty();
            expectEquals (NonFiniteGate::process (dirty, 0, NonFiniteGate::Policy::RepairToZero).nonFiniteCount, (juce::int64) 0);
            juce::AudioBuffer<float> none;
            expectEquals (NonFiniteGate::process (none, 16, NonFiniteGate::Policy::RepairToZero).nonFiniteCount, (juce::int64) 0);
            juce::AudioBuffer<float> clean (2, 16);
            clean.clear();
            const auto r = NonFiniteGate::process (clean, 1000, NonFiniteGate::Policy::RepairToZero);
            expectEquals (r.nonFiniteCount, (juce::int64) 0);
            expect (! r.repaired);
        }
    }
};

static StreamingNormalizationStatsTests streamingNormalizationStatsTests;
static NonFiniteGateTests nonFiniteGateTests;

} // namespace sorvel::tests
