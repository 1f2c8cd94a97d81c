// Oversampling of the distortion: the manager's own rules (channel limit,
// type table, filter kinds, views across a switch, chunked long blocks) and
// measured spectra of the shaped signal (aliases against the fundamental).

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/distortion/SorvelDistortionNode.h>
#include <sorvel_core/dsp/OversamplingManager.h>

#include <cmath>
#include <complex>
#include <vector>

namespace sorvel::tests
{
using SorvelNodes::SorvelDistortionNode;
using SorvelDSP::OversamplingManager;

namespace distortion_aa_tests
{
    constexpr double rate = 48000.0;

    /** Runs a full-scale sine through node in 512-sample blocks and returns
        the last `length` output samples of channel 0. */
    std::vector<float> renderSine (SorvelDistortionNode& node, double frequency, int length, double settleSeconds)
    {
        const int total = length + (int) (settleSeconds * rate);
        std::vector<float> out;
        out.reserve ((size_t) total);
        juce::AudioBuffer<float> block (2, 512);

        for (int start = 0; start < total; start += 512)
        {
            const int n = juce::jmin (512, total - start);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    view.setSample (c, i, (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (start + i) / rate));
            node.processAudioBuffer (view);
            for (int i = 0; i < n; ++i)
                out.push_back (view.getSample (0, i));
        }

        return std::vector<float> (out.end() - length, out.end());
    }

    /** Magnitude spectrum (Blackman-Harris window) of 2^order samples. */
    std::vector<double> spectrum (const std::vector<float>& x, int order)
    {
        const int n = 1 << order;
        std::vector<std::complex<double>> bins ((size_t) n);
        juce::dsp::FFT fft (order);
        std::vector<juce::dsp::Complex<float>> in ((size_t) n), out ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            const double t = juce::MathConstants<double>::twoPi * i / (n - 1);
            const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
            in[(size_t) i] = { (float) (x[(size_t) i] * w), 0.0f };
        }
        fft.perform (in.data(), out.data(), false);
        std::vector<double> mag ((size_t) n / 2);
        for (int i = 0; i < n / 2; ++i)
            mag[(size_t) i] = std::abs (std::complex<double> (out[(size_t) i].real(), out[(size_t) i].imag()));
        return mag;
    }

    struct AliasReading
    {
        double fundamental = 0.0;
        double worstAliasDbc = 0.0; ///< the largest non-harmonic component below 20 kHz, in dB under the fundamental
        double worstAliasHz = 0.0;
    };

    /** Every spectral line below 20 kHz that is not DC or a harmonic of f0 is an alias. */
    AliasReading readAliases (const std::vector<double>& mag, double f0, int order)
    {
        const double binHz = rate / (1 << order);
        AliasReading r;
        auto near = [&] (double f, double target) { return std::abs (f - target) <= 8.0 * binHz; };

        for (size_t i = 0; i < mag.size(); ++i)
            if (near ((double) i * binHz, f0))
                r.fundamental = std::max (r.fundamental, mag[i]);

        double worst = 1.0e-30;
        for (size_t i = 0; i < mag.size(); ++i)
        {
            const double f = (double) i * binHz;
            if (f > 20000.0 || f < 8.0 * binHz + 30.0)
                continue;
            bool harmonic = false;
            for (int k = 1; k * f0 < rate / 2 + f0; ++k)
                harmonic = harmonic || near (f, k * f0);
            if (! harmonic && mag[i] > worst)
            {
                worst = mag[i];
                r.worstAliasHz = f;
            }
        }
        r.worstAliasDbc = 20.0 * std::log10 (worst / r.fundamental);
        return r;
    }

    /** Amplitude of frequency f in x by correlation over whole samples. */
    double amplitudeAt (const std::vector<float>& x, double f)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double p = juce::MathConstants<double>::twoPi * f * (double) i / rate;
            re += x[i] * std::cos (p);
            im += x[i] * std::sin (p);
        }
        return 2.0 * std::sqrt (re * re + im * im) / (double) x.size();
    }
} // namespace distortion_aa_tests

class DistortionAntiAliasingTests : public SorvelUnitTest
{
public:
    DistortionAntiAliasingTests() : SorvelUnitTest ("Distortion Anti-Aliasing", "DSP/Oversampling") {}

    void runTest() override
    {
        using namespace distortion_aa_tests;

        beginTest ("Manager: type table, channel limit and the previous state kept");
        {
            expectEquals (OversamplingManager::getFactorForType (4), 2);
            expectEquals (OversamplingManager::getTypeName (4), juce::String ("Auto"));
            expectEquals (OversamplingManager::getFactorForType (7), 1);
            expectEquals (OversamplingManager::getTypeName (7), juce::String ("Unknown"));
            expectEquals (OversamplingManager::getTypeForFactor (8), 3);
            expectEquals (OversamplingManager::getTypeForFactor (3), 0);

            OversamplingManager m (8, 0);
            expect (! m.switchMode (2), "an unprepared manager cannot switch");
            expect (m.prepare (rate, 512, 2, 2));
            const int latency = m.getLatencySamples();
            expectGreaterThan (latency, 0);
            expect (! m.prepare (rate, 512, 9, 3));
            expectEquals (m.getErrorReporter().getLastError().code, (int32_t) -200);
            expectEquals (m.getFactor(), 4);
            expectEquals (m.getLatencySamples(), latency);
        }

        beginTest ("Manager: linear phase has the larger latency of the same type");
        {
            OversamplingManager iir (8, 0), fir (8, 0);
            fir.setLinearPhase (true);
            expect (iir.prepare (rate, 512, 2, 2) && fir.prepare (rate, 512, 2, 2));
            expectGreaterThan (fir.getLatencySamples(), iir.getLatencySamples());
        }

        beginTest ("Manager: a view taken before a switch keeps its state until it ends");
        {
            OversamplingManager m (8, 0);
            m.prepare (rate, 512, 2, 1);
            {
                const OversamplingManager::ScopedStateView view (m);
                expect (view.hasOversampler());
                auto* old = view.get();
                expect (m.switchMode (3));
                expectEquals (m.getFactor(), 8);
                expectEquals (old->type, 1);
                expectEquals ((int) old->oversampler->getOversamplingFactor(), 2);
                expectEquals (old->getReferenceCount(), 2, "the view and the manager's retired list hold the old state");
            }
            expect (m.switchMode (2));
            expectEquals (m.getRetiredStateCount(), 1, "the unused old state was freed on the switching thread");
        }

        beginTest ("Manager: a long block is oversampled in chunks; nine channels run at the base rate with −101");
        {
            OversamplingManager m (8, 0);
            m.prepare (rate, 512, 2, 2);
            juce::AudioBuffer<float> b (2, 4097 * 3);
            b.clear();
            juce::dsp::AudioBlock<float> block (b);
            size_t seen = 0;
            m.process (block, [&] (juce::dsp::AudioBlock<float>& up) { seen += up.getNumSamples(); return 0; });
            expectEquals ((int) seen, 4097 * 3 * 4);
            expectEquals (m.getErrorReporter().getTotalErrorCount(), 0);

            juce::AudioBuffer<float> wide (9, 256);
            wide.clear();
            juce::dsp::AudioBlock<float> wideBlock (wide);
            seen = 0;
            m.process (wideBlock, [&] (juce::dsp::AudioBlock<float>& up) { seen += up.getNumSamples(); return 0; });
            expectEquals ((int) seen, 256);
            expectEquals (m.getErrorReporter().countRecentErrors (-101), 1);
        }

        beginTest ("Hard Clip at 8x: aliases at least 70 dB under the fundamental and 40 dB under None");
        {
            const int order = 15;
            double readings[2] {};
            const int qualities[] = { 3, 0 };
            for (int k = 0; k < 2; ++k)
            {
                SorvelDistortionNode node (1, 1, 10.0f);
                node.setTone (16000.0f);
                node.setOversamplingQuality (qualities[k]);
                node.prepare (rate, 512);
                // The shaper path is measured without the final safety clamp:
                // the clamp runs at the base rate and its own (tiny) overshoot
                // trims are not what the oversampling is for.
                node.setOutputClampDisabled (true);
                const auto r = readAliases (spectrum (renderSine (node, 4987.5, 1 << order, 0.25), order), 4987.5, order);
                readings[k] = r.worstAliasDbc;
            }
            logMessage ("aliases: 8x " + juce::String (readings[0], 1) + " dBc, None " + juce::String (readings[1], 1) + " dBc");
            expectLessOrEqual (readings[0], -70.0);
            expectLessOrEqual (readings[0], readings[1] - 40.0);
        }

        beginTest ("Soft Clip, drive 3, Auto: finite, within ±1, a strong 3rd harmonic");
        {
            SorvelDistortionNode node (1, 0, 3.0f);
            node.prepare (rate, 512);
            const auto y = renderSine (node, 1000.0, 48000, 0.1);
            float peak = 0.0f;
            bool finite = true;
            for (float v : y)
            {
                finite = finite && std::isfinite (v);
                peak = std::max (peak, std::abs (v));
            }
            expect (finite);
            expectLessOrEqual (peak, 1.0f);
            expectGreaterThan (20.0 * std::log10 (amplitudeAt (y, 3000.0) / amplitudeAt (y, 1000.0)), -40.0);
        }

        beginTest ("Rectifier with DC blocking off still loses its DC");
        {
            SorvelDistortionNode node (1, 4, 5.0f);
            node.setDCBlockingEnabled (false);
            node.prepare (rate, 512);
            const auto y = renderSine (node, 1000.0, 24000, 0.5);
            double mean = 0.0;
            for (float v : y)
                mean += v;
            expectLessThan (std::abs (mean / (double) y.size()), 0.001);
        }

        beginTest ("A 16384-sample block after preparing at 512 is oversampled throughout");
        {
            SorvelDistortionNode longNode (1, 1, 10.0f), shortNode (2, 1, 10.0f);
            for (auto* n : { &longNode, &shortNode })
            {
                n->setOversamplingQuality (3);
                n->prepare (rate, 512);
            }

            juce::AudioBuffer<float> a (2, 16384), b;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 16384; ++i)
                    a.setSample (c, i, (float) std::sin (juce::MathConstants<double>::twoPi * 4987.5 * i / rate));
            b.makeCopyOf (a);

            longNode.processAudioBuffer (a);
            for (int start = 0; start < 16384; start += 512)
            {
                juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, start, 512);
                shortNode.processAudioBuffer (view);
            }

            float worst = 0.0f;
            for (int i = 0; i < 16384; ++i)
                worst = std::max (worst, std::abs (a.getSample (0, i) - b.getSample (0, i)));
            expectLessThan (worst, 1.0e-3f, "the long block matches the same signal in 512-sample blocks");
            expectEquals (longNode.getOversamplingManager()->getErrorReporter().getTotalErrorCount(), 0);
        }
    }
};

static DistortionAntiAliasingTests distortionAntiAliasingTests;

} // namespace sorvel::tests
