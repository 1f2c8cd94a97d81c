#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/effects/EffectNodeTestSignals.h"

#include <sorvel_core/Models/SorvelNodes/splitter/SorvelBandSplitterProcessingCore.h>

#include <cmath>
#include <complex>
#include <vector>

namespace sorvel::tests
{
using SorvelNodes::SorvelBandSplitterProcessingCore;

namespace band_splitter_dsp
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    /** The impulse response of each band (channel 0), collected block by
        block from the core's band buffers. */
    inline std::vector<std::vector<double>> bandImpulseResponses (SorvelBandSplitterProcessingCore& core, int bands, int length)
    {
        std::vector<std::vector<double>> responses ((size_t) bands, std::vector<double> ((size_t) length));
        juce::AudioBuffer<float> buffer (1, block);

        for (int start = 0; start < length; start += block)
        {
            buffer.clear();
            if (start == 0)
                buffer.setSample (0, 0, 1.0f);
            core.processBuffer (audioengine::buffer::toView (buffer));

            for (int b = 0; b < bands; ++b)
                for (int i = 0; i < block && start + i < length; ++i)
                    responses[(size_t) b][(size_t) (start + i)] = core.getBandBuffer (b).getSample (0, i);
        }

        return responses;
    }

    /** |DFT| of h at frequency f in dB: a plain sum, independent of the filters. */
    inline double magnitudeDb (const std::vector<double>& h, double f)
    {
        std::complex<double> sum;
        const double w = juce::MathConstants<double>::twoPi * f / rate;
        for (size_t n = 0; n < h.size(); ++n)
            sum += h[n] * std::polar (1.0, -w * (double) n);
        return 20.0 * std::log10 (std::max (std::abs (sum), 1.0e-12));
    }

    inline std::vector<double> sumOfBands (const std::vector<std::vector<double>>& bands)
    {
        std::vector<double> sum (bands[0].size());
        for (auto& b : bands)
            for (size_t n = 0; n < b.size(); ++n)
                sum[n] += b[n];
        return sum;
    }

    inline std::unique_ptr<SorvelBandSplitterProcessingCore> makeCore (int bands, int channels = 1, int blockSize = block)
    {
        auto core = std::make_unique<SorvelBandSplitterProcessingCore> (1);
        core->setParameterValue ("numBands", (float) bands);
        core->setNumChannels (channels);
        core->prepareProcessing (rate, blockSize);
        return core;
    }

    /** A sine of the given frequency, the same on every channel. */
    inline juce::AudioBuffer<float> sineBlock (int channels, int frames, double frequency)
    {
        juce::AudioBuffer<float> b (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                b.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
        return b;
    }
} // namespace band_splitter_dsp

class BandSplitterCoreDSPTests : public SorvelUnitTest
{
public:
    BandSplitterCoreDSPTests() : SorvelUnitTest ("BandSplitterCore DSP", "DSP/Cores") {}

    void runTest() override
    {
        using namespace band_splitter_dsp;

        beginTest ("Parameters are limited by id; unknown crossovers are ignored or read 0");
        {
            SorvelBandSplitterProcessingCore core (1);
            struct Case { const char* id; float value; const char* readId; float expected; };
            const Case cases[] = { { "numBands", 1.0f, "numBands", 2.0f },       { "numBands", 9.0f, "numBands", 8.0f },
                                   { "crossover0", 10.0f, "crossover0", 20.0f },  { "crossover1", 30000.0f, "crossover1", 20000.0f },
                                   { "crossover7", 500.0f, "crossover7", 0.0f },  { "crossover9", 500.0f, "crossover9", 0.0f } };

            for (auto& c : cases)
            {
                core.setParameterValue (c.id, c.value);
                expectWithinAbsoluteError (core.getParameterValue (c.readId), c.expected, 0.01f, c.id);
            }

            SorvelBandSplitterProcessingCore fresh (2);
            fresh.setNumChannels (2);
            expectEquals (fresh.getNumOutputChannels(), 6);
            expectEquals (fresh.getDisplayName(), juce::String ("Band splitter with 3 bands"));
            fresh.setNumChannels (0);
            fresh.setNumChannels (9);
            expectEquals (fresh.getNumChannelsSetting(), 2);
            expect (fresh.supportsFanOut());
        }

        beginTest ("Crossovers are used sorted, spaced by 1.26 and limited to 0.45 × the rate");
        {
            struct Case { float a; float b; double rate; float first; float second; };
            const Case cases[] = { { 2000.0f, 500.0f, 48000.0, 500.0f, 2000.0f }, { 1000.0f, 1100.0f, 48000.0, 1000.0f, 1260.0f },
                                   { 100.0f, 19900.0f, 44100.0, 100.0f, 19845.0f } };

            for (auto& c : cases)
            {
                SorvelBandSplitterProcessingCore core (3);
                core.setParameterValue ("crossover0", c.a);
                core.setParameterValue ("crossover1", c.b);
                core.prepareProcessing (c.rate, 512);
                expectWithinAbsoluteError (core.getEffectiveCrossoverFrequency (0), c.first, 0.01f);
                expectWithinAbsoluteError (core.getEffectiveCrossoverFrequency (1), c.second, 0.01f);
            }
        }

        beginTest ("A 4096-sample block after preparing at 512 is split throughout");
        {
            auto core = makeCore (3, 1, 512);
            auto b = sineBlock (1, 4096, 10000.0);
            core->processBuffer (audioengine::buffer::toView (b));

            expect (core->areBandOutputsValid());
            expectEquals (core->getLastSplitFrames(), 4096);
            expect (b.getMagnitude (0, 600, 3496) < 0.01f, "the block holds the lowest band after sample 512 as well");
            expect (core->getBandBuffer (2).getMagnitude (0, 3000, 1000) > 0.45f, "the top band carries the sine to the end");
            expectEquals (core->getBufferGrowthCount(), 0);

            // A block longer than any buffer grows them once and is still split to its end.
            auto longer = sineBlock (1, 10000, 10000.0);
            core->processBuffer (audioengine::buffer::toView (longer));
            expectEquals (core->getBufferGrowthCount(), 1);
            expect (longer.getMagnitude (0, 9000, 1000) < 0.01f);
        }

        beginTest ("Band buffers beyond the band count are silent; the block holds the bands band-major");
        {
            auto core = makeCore (2, 2);
            auto b = sineBlock (2, 512, 5000.0);
            juce::AudioBuffer<float> wide (4, 512);
            for (int c = 0; c < 4; ++c)
                wide.copyFrom (c, 0, b, c % 2, 0, 512);
            core->processBuffer (audioengine::buffer::toView (wide));

            for (int band = 2; band < 8; ++band)
                expectEquals (core->getBandBuffer (band).getMagnitude (0, 512), 0.0f);
            for (int i = 0; i < 512; ++i)
                expectEquals (wide.getSample (2, i), core->getBandBuffer (1).getSample (0, i));
        }

        beginTest ("Raising the band count configures the new crossovers at once; a crossover move glides");
        {
            auto core = makeCore (3);
            auto b = sineBlock (1, 512, 1000.0);
            core->processBuffer (audioengine::buffer::toView (b));
            core->setParameterValue ("numBands", 5.0f);
            core->processBuffer (audioengine::buffer::toView (b));
            expectEquals (core->getBandCount(), 5);
            expectWithinAbsoluteError (core->getEffectiveCrossoverFrequency (3), 3000.0f, 0.01f);
            expect (core->areBandOutputsValid());
        }

        beginTest ("Before preparation a block is left alone and the band outputs are invalid");
        {
            SorvelBandSplitterProcessingCore core (4);
            auto b = sineBlock (1, 256, 1000.0);
            juce::AudioBuffer<float> copy;
            copy.makeCopyOf (b);
            core.processBuffer (audioengine::buffer::toView (b));
            expect (! core.areBandOutputsValid());
            for (int i = 0; i < 256; ++i)
                expectEquals (b.getSample (0, i), copy.getSample (0, i));
        }

        beginTest ("After one warm-up block, 100 blocks allocate nothing while crossovers move");
        {
            auto core = makeCore (8, 2);
            auto noise = effect_signals::noiseBuffer (2, 512, 5);
            core->processBuffer (audioengine::buffer::toView (noise));

            for (int k = 0; k < 100; ++k)
            {
                core->setParameterValue ("crossover2", 800.0f + 40.0f * (float) (k % 10));
                const juce::UnitTestAllocationChecker checker (*this);
                core->processBuffer (audioengine::buffer::toView (noise));
            }
            expect (effect_signals::allFinite (noise));
        }
    }
};

static BandSplitterCoreDSPTests bandSplitterCoreDSPTests;

//==============================================================================
class BandSplitterDSPValidationTests : public SorvelUnitTest
{
public:
    BandSplitterDSPValidationTests() : SorvelUnitTest ("Band Splitter DSP Validation", "DSP/Nodes") {}

    void runTest() override
    {
        using namespace band_splitter_dsp;

        beginTest ("With 3 and with 8 bands the sum of all bands is flat within 0.1 dB from 20 Hz to 20 kHz");
        {
            for (int bands : { 3, 8 })
            {
                auto core = makeCore (bands);
                const auto sum = sumOfBands (bandImpulseResponses (*core, bands, 32768));
                double worst = 0.0;

                for (int k = 0; k <= 60; ++k)
                {
                    const double f = 20.0 * std::pow (1000.0, k / 60.0);
                    worst = std::max (worst, std::abs (magnitudeDb (sum, f)));
                }

                expect (worst <= 0.1, juce::String (bands) + " bands deviate by " + juce::String (worst, 3) + " dB");
            }
        }

        beginTest ("With 3 bands at 100 and 350 Hz both neighbouring bands read -6 dB at each crossover");
        {
            auto core = makeCore (3);
            const auto h = bandImpulseResponses (*core, 3, 32768);

            struct Case { int band; double frequency; };
            const Case cases[] = { { 0, 100.0 }, { 1, 100.0 }, { 1, 350.0 }, { 2, 350.0 } };
            for (auto& c : cases)
                expectWithinAbsoluteError (magnitudeDb (h[(size_t) c.band], c.frequency), -6.0, 0.2,
                                           "band " + juce::String (c.band + 1) + " at " + juce::String (c.frequency));

            // Far from the crossovers each band passes its own region.
            expectWithinAbsoluteError (magnitudeDb (h[0], 30.0), 0.0, 0.1);
            expectWithinAbsoluteError (magnitudeDb (h[2], 5000.0), 0.0, 0.1);
            expect (magnitudeDb (h[0], 5000.0) < -60.0);
        }
    }
};

static BandSplitterDSPValidationTests bandSplitterDSPValidationTests;

} // namespace sorvel::tests
