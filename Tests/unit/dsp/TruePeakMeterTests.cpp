#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/dsp/LoudnessMeter.h>
#include <sorvel_core/dsp/StreamingLoudnessAdapter.h>
#include <sorvel_core/dsp/TruePeakMeter.h>

#include <cmath>

namespace sorvel::tests
{
using sorvel::dsp::LoudnessMeter;
using sorvel::dsp::SecondOrderIIRFilter;
using sorvel::dsp::StreamingLoudnessAdapter;
using sorvel::dsp::TruePeakMeter;

namespace
{
/** A 1.05-amplitude sine at a quarter of the rate with a 0.25 rad phase:
    its samples peak at +0.1495 dBFS while the waveform peaks at +0.4238 dB. */
juce::AudioBuffer<float> truePeakQuarterRateSine (double fs, int n)
{
    juce::AudioBuffer<float> b (1, n);
    for (int i = 0; i < n; ++i)
        b.setSample (0, i, 1.05f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (0.25 * fs) * i / fs + 0.25));
    return b;
}

/** A sine of the given peak on the listed channels, silence elsewhere. */
juce::AudioBuffer<float> loudnessSine (int channels, int n, double fs, double hz, float peak, std::initializer_list<int> carriers)
{
    juce::AudioBuffer<float> b (channels, n);
    b.clear();
    for (int c : carriers)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, peak * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / fs));
    return b;
}
} // namespace

class TruePeakMeterTests : public SorvelUnitTest
{
public:
    TruePeakMeterTests() : SorvelUnitTest ("TruePeakMeter", "DSP/Streaming") {}

    void runTest() override
    {
        beginTest ("ITU 4x FIR reads the inter-sample peak above the sample peak");
        {
            TruePeakMeter meter (1, TruePeakMeter::Mode::itu4xFir);
            meter.prepare (48000.0, 4096, 1);
            const auto sine = truePeakQuarterRateSine (48000.0, 4096);
            meter.process (sine);
            const double v = meter.maxPeakDb.load();
            const double samplePeakDb = 20.0 * std::log10 ((double) sine.getMagnitude (0, 0, 4096));
            expect (v > 0.40 && v < 0.65, "conformant true peak reads about +0.548 dBTP, got " + juce::String (v, 4));
            expectGreaterThan (v, samplePeakDb + 0.2);
            expectEquals (meter.blockPeakDb.load(), v, "one block: block peak equals the running max");
        }

        beginTest ("display oversampler also detects the over");
        {
            TruePeakMeter meter (1, TruePeakMeter::Mode::display4xIir);
            meter.prepare (48000.0, 4096, 1);
            meter.process (truePeakQuarterRateSine (48000.0, 4096));
            expectGreaterThan (meter.maxPeakDb.load(), 0.1, "display profile detects over");
        }

        beginTest ("running max survives a quieter block; reset clears it; silence reads -inf");
        {
            for (auto mode : { TruePeakMeter::Mode::itu4xFir, TruePeakMeter::Mode::display4xIir })
            {
                TruePeakMeter meter (2, mode);
                meter.prepare (48000.0, 512, 2);
                juce::AudioBuffer<float> loud (2, 512), quiet (2, 512), silent (2, 512);
                for (int c = 0; c < 2; ++c)
                {
                    juce::FloatVectorOperations::fill (loud.getWritePointer (c), 0.9f, 512);
                    juce::FloatVectorOperations::fill (quiet.getWritePointer (c), 0.001f, 512);
                }
                silent.clear();

                meter.process (silent);
                expect (std::isinf (meter.maxPeakDb.load()) && meter.maxPeakDb.load() < 0.0, "silence ~ -inf dBTP");
                meter.process (loud);
                const double a = meter.maxPeakDb.load();
                meter.process (quiet);
                expectEquals (meter.maxPeakDb.load(), a, "max must persist across a quieter block");
                meter.process (quiet); // the first quiet block still holds the filter's memory of the loud one
                expectLessThan (meter.blockPeakDb.load(), a - 40.0, "the block peak follows the signal");
                meter.reset();
                expectLessThan (meter.maxPeakDb.load(), -100.0, "reset() clears the max");
            }
        }

        beginTest ("per-sample peaks lag an impulse by the filter's group delay");
        {
            TruePeakMeter meter (1, TruePeakMeter::Mode::itu4xFir);
            meter.prepare (48000.0, 32, 1);
            juce::AudioBuffer<float> impulse (1, 32);
            impulse.clear();
            impulse.setSample (0, 8, 1.0f);
            float peaks[32];
            meter.getSamplePeaks (impulse, peaks, 32);
            int firstLargest = 0;
            for (int j = 1; j < 32; ++j)
                if (peaks[j] > peaks[firstLargest])
                    firstLargest = j;
            expectEquals (firstLargest, 13);
            expectEquals (peaks[14], peaks[13]);
            expectEquals (peaks[7], 0.0f, "nothing before the impulse");
        }

        beginTest ("only the prepared channels are measured");
        {
            TruePeakMeter meter (1, TruePeakMeter::Mode::itu4xFir);
            meter.prepare (48000.0, 256, 2);
            expectEquals (meter.getActiveChannels(), 1);
            juce::AudioBuffer<float> b (2, 256);
            b.clear();
            juce::FloatVectorOperations::fill (b.getWritePointer (1), 0.5f, 256);
            meter.process (b);
            expect (std::isinf (meter.maxPeakDb.load()), "channel 1 is beyond maxChannels");
        }
    }
};

class LoudnessMeterTests : public SorvelUnitTest
{
public:
    LoudnessMeterTests() : SorvelUnitTest ("LoudnessMeter", "DSP/Streaming") {}

    void runTest() override
    {
        beginTest ("stage-1 K-weighting re-derived for 44.1 kHz");
        {
            SecondOrderIIRFilter stage1 (1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585);
            expectWithinAbsoluteError (stage1.getQ(), 0.70718, 1.0e-4);
            expectWithinAbsoluteError (stage1.getVL(), 1.0, 1.0e-3);
            expectWithinAbsoluteError (stage1.getVH(), 1.58486, 1.0e-4);
            expectWithinAbsoluteError (stage1.getVB(), 1.25872, 1.0e-4);

            stage1.prepare (44100.0, 1);
            expectWithinAbsoluteError (stage1.magnitudeDb (100.0, 44100.0), 0.0, 0.1);
            expectWithinAbsoluteError (stage1.magnitudeDb (1500.0, 44100.0), 2.0, 0.3);
            expectWithinAbsoluteError (stage1.magnitudeDb (10000.0, 44100.0), 4.0, 0.2);

            // The same response measured on signal, not from the coefficients.
            for (auto [hz, wantDb] : { std::pair { 100.0, 0.0 }, std::pair { 10000.0, 4.0 } })
            {
                auto b = loudnessSine (1, 44100, 44100.0, hz, 0.5f, { 0 });
                stage1.prepare (44100.0, 1);
                stage1.processBuffer (b);
                const double outRms = b.getRMSLevel (0, 22050, 22050);
                expectWithinAbsoluteError (20.0 * std::log10 (outRms / (0.5 / std::sqrt (2.0))), wantDb, 0.2);
            }
        }

        beginTest ("1 kHz sine of peak 0.1: both channels -20 LUFS, one channel -23 LUFS");
        {
            const std::initializer_list<int> both { 0, 1 }, left { 0 };
            for (auto [carriers, want] : { std::pair { both, -20.0f }, std::pair { left, -23.0f } })
            {
                LoudnessMeter meter;
                meter.prepareToPlay (48000.0, 2, 8192, 10);
                meter.processBlock (loudnessSine (2, 5 * 48000, 48000.0, 1000.0, 0.1f, carriers));
                expectWithinAbsoluteError (meter.getIntegratedLoudness(), want, 0.1f);
            }
        }

        beginTest ("nothing measured reads -300; silence never passes the gate");
        {
            LoudnessMeter meter;
            meter.prepareToPlay (48000.0, 2, 512, 10);
            expectEquals (meter.getIntegratedLoudness(), -300.0f);
            juce::AudioBuffer<float> silence (2, 48000 * 3);
            silence.clear();
            meter.processBlock (silence);
            expectEquals (meter.getIntegratedLoudness(), -300.0f);
            expectEquals (meter.getMomentaryLoudness(), -300.0f);
            meter.processBlock (loudnessSine (2, 100, 48000.0, 1000.0, 0.5f, { 0, 1 }));
            expectEquals (meter.getMomentaryLoudness(), -300.0f, "a block shorter than a bin changes nothing");
        }

        beginTest ("bin geometry follows the request rate and the sample rate");
        {
            LoudnessMeter meter;
            meter.prepareToPlay (22050.0, 1, 512, 20);
            expectEquals (meter.getBinsPerSecond(), 30);
            meter.prepareToPlay (44100.0, 1, 512, 20);
            expectEquals (meter.getBinsPerSecond(), 20);
        }
    }
};

class StreamingLoudnessAdapterTests : public SorvelUnitTest
{
public:
    StreamingLoudnessAdapterTests() : SorvelUnitTest ("StreamingLoudnessAdapter", "DSP/Streaming") {}

    void runTest() override
    {
        const int total = 6 * 48000;
        juce::AudioBuffer<float> programme (2, total);
        for (int i = 0; i < total; ++i)
        {
            float a = 0.5f * (float) std::sin (i * 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0);
            if ((i / 48000) % 3 == 2)
                a *= 0.05f;
            programme.setSample (0, i, a);
            programme.setSample (1, i, a * 0.9f);
        }

        beginTest ("adapter fed 512-sample blocks equals the whole-buffer meter exactly");
        {
            LoudnessMeter reference;
            reference.prepareToPlay (48000.0, 2, 8192, 10);
            reference.reset();
            reference.processBlock (programme);
            const float ref = reference.getIntegratedLoudness();

            StreamingLoudnessAdapter adapter;
            adapter.prepare (48000.0, 2);
            adapter.reset();
            for (int start = 0; start < total; start += 512)
            {
                const int n = juce::jmin (512, total - start);
                juce::AudioBuffer<float> block (2, n);
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, programme, c, start, n);
                adapter.process (block);
            }
            expect (ref == adapter.getIntegratedLoudness(),
                    "block-fed adapter must equal whole-buffer reference exactly: ref=" + juce::String (ref)
                        + " ad=" + juce::String (adapter.getIntegratedLoudness()));
            expect (ref > -30.0f && ref < -5.0f, "a real reading, not a floor");
        }

        beginTest ("a block narrower than the prepared layout counts the missing channel as silence");
        {
            StreamingLoudnessAdapter stereoOnMono;
            stereoOnMono.prepare (48000.0, 2);
            const auto mono = loudnessSine (1, 5 * 48000, 48000.0, 1000.0, 0.1f, { 0 });
            stereoOnMono.process (mono);

            LoudnessMeter reference;
            reference.prepareToPlay (48000.0, 2, 8192, 10);
            reference.processBlock (loudnessSine (2, 5 * 48000, 48000.0, 1000.0, 0.1f, { 0 }));
            expectEquals (stereoOnMono.getIntegratedLoudness(), reference.getIntegratedLoudness());
            expectWithinAbsoluteError (stereoOnMono.getIntegratedLoudness(), -23.0f, 0.1f);
        }

        beginTest ("a block flagged clear feeds silence; the pointer form wraps without copying");
        {
            StreamingLoudnessAdapter adapter;
            adapter.prepare (48000.0, juce::AudioChannelSet::stereo());
            juce::AudioBuffer<float> cleared (2, 48000);
            cleared.clear();
            adapter.process (cleared);
            expectEquals (adapter.getIntegratedLoudness(), -300.0f);

            auto sine = loudnessSine (2, 5 * 48000, 48000.0, 1000.0, 0.1f, { 0, 1 });
            adapter.reset();
            adapter.process (sine.getArrayOfWritePointers(), 2, 0);
            expectEquals (adapter.getIntegratedLoudness(), -300.0f, "zero samples: nothing fed");
            adapter.process (sine.getArrayOfWritePointers(), 2, sine.getNumSamples());
            expectWithinAbsoluteError (adapter.getIntegratedLoudness(), -20.0f, 0.1f);
        }
    }
};

static TruePeakMeterTests truePeakMeterTests;
static LoudnessMeterTests loudnessMeterTests;
static StreamingLoudnessAdapterTests streamingLoudnessAdapterTests;

} // namespace sorvel::tests
