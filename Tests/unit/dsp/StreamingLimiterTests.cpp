#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/dsp/StreamingLimiter.h>
#include <sorvel_core/dsp/TruePeakSafetyClamp.h>

#include <cmath>

namespace sorvel::tests
{
using sorvel::dsp::StreamingLimiter;
using sorvel::dsp::TruePeakMeter;
using sorvel::dsp::TruePeakSafetyClamp;

namespace
{
/** Runs a whole signal through a limiter (or clamp) in blocks, then flush;
    returns the output and how many samples came back. */
template <typename Stage>
juce::AudioBuffer<float> limiterRunStream (Stage& stage, const juce::AudioBuffer<float>& input, int blockSize, int& written)
{
    juce::AudioBuffer<float> out (input.getNumChannels(), input.getNumSamples() + 64);
    out.clear();
    written = 0;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, input.getNumSamples() - start);
        juce::AudioBuffer<float> block (input.getNumChannels(), n);
        for (int c = 0; c < input.getNumChannels(); ++c)
            block.copyFrom (c, 0, input, c, start, n);
        written += stage.process (block, out, written);
    }
    written += stage.flush (out, written);
    return out;
}

juce::AudioBuffer<float> limiterSine (int channels, int n, double fs, double hz, float peak, double phase = 0.0)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, peak * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / fs + phase));
    return b;
}

/** The ITU true peak of a whole buffer in dBTP. */
double limiterTruePeakDb (const juce::AudioBuffer<float>& b, int length)
{
    TruePeakMeter meter (b.getNumChannels(), TruePeakMeter::Mode::itu4xFir);
    meter.prepare (48000.0, length, b.getNumChannels());
    juce::AudioBuffer<float> view (b.getNumChannels(), length);
    for (int c = 0; c < b.getNumChannels(); ++c)
        view.copyFrom (c, 0, b, c, 0, length);
    meter.process (view);
    return meter.maxPeakDb.load();
}
} // namespace

class StreamingLimiterTests : public SorvelUnitTest
{
public:
    StreamingLimiterTests() : SorvelUnitTest ("StreamingLimiter", "DSP/Streaming") {}

    void runTest() override
    {
        beginTest ("an unprepared limiter writes nothing");
        {
            StreamingLimiter limiter;
            juce::AudioBuffer<float> in (2, 64), out (2, 64);
            in.clear();
            expectEquals (limiter.process (in, out, 0), 0);
            expectEquals (limiter.flush (out, 0), 0);
        }

        beginTest ("process plus flush writes exactly as many samples as were read, delayed by L");
        {
            StreamingLimiter limiter;
            limiter.prepare (48000.0, 2, 1.0, -1.0);
            expectEquals (limiter.getLookaheadSamples(), 48);
            const auto quiet = limiterSine (2, 1000, 48000.0, 440.0, 0.5f);
            int written = 0;
            const auto out = limiterRunStream (limiter, quiet, 300, written);
            expectEquals (written, 1000);
            for (int i = 0; i < 1000; ++i)
                if (out.getSample (0, i) != quiet.getSample (0, i))
                {
                    expect (false, "below the ceiling the output is the input, sample " + juce::String (i));
                    break;
                }
        }

        beginTest ("a full-scale signal never leaves above the ceiling; -100 dB gives silence");
        {
            for (double ceilingDb : { -1.0, -100.0 })
            {
                StreamingLimiter limiter;
                limiter.prepare (48000.0, 2, 1.0, ceilingDb);
                const auto loud = limiterSine (2, 4800, 48000.0, 997.0, 1.0f);
                int written = 0;
                const auto out = limiterRunStream (limiter, loud, 512, written);
                const float ceiling = ceilingDb > -100.0 ? std::pow (10.0f, (float) ceilingDb / 20.0f) : 0.0f;
                expectLessOrEqual (out.getMagnitude (0, written), ceiling);
                if (ceilingDb > -100.0)
                    expectGreaterThan (out.getMagnitude (0, written), ceiling * 0.95f, "limited, not muted");
            }
        }
    }
};

class StreamingLimiter5msTests : public SorvelUnitTest
{
public:
    StreamingLimiter5msTests() : SorvelUnitTest ("StreamingLimiter5ms", "DSP/Streaming") {}

    void runTest() override
    {
        beginTest ("44.1 kHz with 5 ms look-ahead: the first block returns L fewer, flush returns L = 221");
        {
            StreamingLimiter limiter;
            limiter.prepare (44100.0, 2, 5.0, -1.0);
            expectEquals (limiter.getLookaheadSamples(), 221);
            const auto in = limiterSine (2, 1024, 44100.0, 440.0, 0.5f);
            juce::AudioBuffer<float> out (2, 1024);
            expectEquals (limiter.process (in, out, 0), 1024 - 221);
            expectEquals (limiter.flush (out, 1024 - 221), 221);
        }

        beginTest ("a full-scale block with a -1 dB ceiling: no sample above 10^(-1/20)");
        {
            StreamingLimiter limiter;
            limiter.prepare (48000.0, 2, 5.0, -1.0);
            juce::AudioBuffer<float> fullScale (2, 4096);
            for (int i = 0; i < 4096; ++i)
                for (int c = 0; c < 2; ++c)
                    fullScale.setSample (c, i, (i % 2 == 0) ? 1.0f : -1.0f);
            int written = 0;
            const auto out = limiterRunStream (limiter, fullScale, 4096, written);
            expectEquals (written, 4096);
            expectLessOrEqual (out.getMagnitude (0, written), std::pow (10.0f, -1.0f / 20.0f));
        }

        beginTest ("a true-peak side chain lowers the gain though no sample exceeds the ceiling");
        {
            // Samples at 0.85 (below the 0.891 ceiling), inter-sample peak near 1.2.
            const auto over = limiterSine (1, 4800, 48000.0, 12000.0, 1.2f, juce::MathConstants<double>::pi / 4.0);
            expectLessThan (over.getMagnitude (0, 4800), 0.891f);

            StreamingLimiter plain, detected;
            TruePeakMeter sideChain (1, TruePeakMeter::Mode::itu4xFir);
            sideChain.prepare (48000.0, 480, 1);
            plain.prepare (48000.0, 1, 5.0, -1.0);
            detected.prepare (48000.0, 1, 5.0, -1.0);
            detected.setTruePeakMeter (&sideChain);
            int w1 = 0, w2 = 0;
            limiterRunStream (plain, over, 480, w1);
            const auto out = limiterRunStream (detected, over, 480, w2);
            expectEquals (plain.getGain(), 1.0, "the sample-peak path sees nothing to do");
            expectLessThan (detected.getGain(), 0.8);
            expectEquals (w2, 4800);
            expectLessThan (out.getMagnitude (0, 2400, 2400), 0.85f * 0.8f, "the whole block is turned down");
        }
    }
};

class TruePeakSafetyClampTests : public SorvelUnitTest
{
public:
    TruePeakSafetyClampTests() : SorvelUnitTest ("TruePeakSafetyClamp", "DSP/Streaming") {}

    void runTest() override
    {
        beginTest ("below the ceiling the clamp passes the input unchanged, 11 samples late");
        {
            TruePeakSafetyClamp clamp;
            clamp.prepare (48000.0, 2, -1.0, 256);
            const auto in = limiterSine (2, 1000, 48000.0, 440.0, 0.5f);
            juce::AudioBuffer<float> out (2, 1000);
            const int first = clamp.process (in, out, 0);
            expectEquals (first, 1000 - 11);
            expectEquals (clamp.flush (out, first), 11);
            bool same = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 1000; ++i)
                    same = same && out.getSample (c, i) == in.getSample (c, i);
            expect (same, "unchanged apart from the delay");
        }

        beginTest ("an inter-sample over is held under the ceiling plus the verify tolerance");
        {
            TruePeakSafetyClamp clamp;
            clamp.prepare (48000.0, 1, -1.0, 480);
            const auto over = limiterSine (1, 4800, 48000.0, 12000.0, 1.2f, juce::MathConstants<double>::pi / 4.0);
            expectGreaterThan (limiterTruePeakDb (over, 4800), 1.0);
            int written = 0;
            const auto out = limiterRunStream (clamp, over, 480, written);
            expectEquals (written, 4800);
            expectLessOrEqual (limiterTruePeakDb (out, written), -0.8);
        }

        beginTest ("a -100 dB ceiling gives silence");
        {
            TruePeakSafetyClamp clamp;
            clamp.prepare (48000.0, 2, -100.0, 512);
            int written = 0;
            const auto out = limiterRunStream (clamp, limiterSine (2, 2000, 48000.0, 997.0, 0.5f), 512, written);
            expectEquals (written, 2000);
            expectEquals (out.getMagnitude (0, written), 0.0f);
        }
    }
};

static StreamingLimiterTests streamingLimiterTests;
static StreamingLimiter5msTests streamingLimiter5msTests;
static TruePeakSafetyClampTests truePeakSafetyClampTests;

} // namespace sorvel::tests
