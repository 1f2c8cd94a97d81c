// What the analysis tap cores measure: levels, correlation, spectrum,
// goniometer and oscilloscope against signals whose answers are known in
// closed form, plus the blocks a core must take without analysing them.

#include "TestHelpers/SorvelUnitTest.h"
#include "TapTestSupport.h"

#include <sorvel_core/Models/SorvelNodes/analysis/SorvelLevelMeterTapProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/analysis/SorvelPhaseCorrelationTapProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/analysis/SorvelScopeTapProcessingCores.h>

namespace sorvel::tests
{
using namespace SorvelNodes;
using taps::feed;
using taps::latest;

class TapProcessingCoreDSPAccuracyTests : public SorvelUnitTest
{
public:
    TapProcessingCoreDSPAccuracyTests() : SorvelUnitTest ("Tap Processing Core DSP Accuracy", "Nodes") {}

    static constexpr double rate = 48000.0;
    static constexpr int block = 512;

    void runTest() override
    {
        beginTest ("Level meter: a full-scale 1 kHz sine reads peak 0 dBFS and RMS -3.01 dB");
        {
            SorvelLevelMeterTapProcessingCore core (1);
            core.prepareProcessing (rate, block);
            core.setTapChannelCount (2);
            feed (core, 2, block, (int64_t) rate, taps::sine (1000.0, rate, 1.0f));
            const auto s = latest (core);
            expect (s.position > 0, "the meter published");
            for (int c = 0; c < 2; ++c)
            {
                expectWithinAbsoluteError (taps::toDecibels (s.values[(size_t) c]), 0.0f, 0.1f, "peak of channel " + juce::String (c));
                expectWithinAbsoluteError (taps::toDecibels (s.values[(size_t) (16 + c)]), -3.01f, 0.1f, "RMS of channel " + juce::String (c));
            }
        }

        beginTest ("Level meter: constant 0.5 on two channels for one second; channel count and clamping");
        {
            struct Case { int hostChannels; float value; float expectedLevel; int expectedChannels; };
            const Case cases[] = { { 2, 0.5f, 0.5f, 2 }, { 0, 0.5f, 0.5f, 1 }, { 2, 6.0f, 4.0f, 2 } };
            for (auto& c : cases)
            {
                SorvelLevelMeterTapProcessingCore core (2);
                core.prepareProcessing (rate, block);
                core.setTapChannelCount (c.hostChannels);
                feed (core, 2, block, (int64_t) rate, taps::constant (c.value));
                const auto s = latest (core);
                const auto label = juce::String (c.hostChannels) + " channels, value " + juce::String (c.value);
                expectEquals ((int) s.values[48], c.expectedChannels, label);
                expectEquals ((int) s.values[52], 96000, "hold length in samples: " + label);
                for (int ch = 0; ch < c.expectedChannels; ++ch)
                {
                    expectWithinAbsoluteError (s.values[(size_t) ch], c.expectedLevel, 1.0e-5f, "peak " + label);
                    expectWithinAbsoluteError (s.values[(size_t) (16 + ch)], c.expectedLevel, 1.0e-4f, "RMS " + label);
                }
                expectEquals (s.values[(size_t) c.expectedChannels], 0.0f, "channels past the count stay 0: " + label);
            }
        }

        beginTest ("Phase correlation: identical channels +1, inverted -1, a silent channel changes nothing");
        {
            struct Case { const char* name; float rightSign; float expected; };
            const Case cases[] = { { "identical", 1.0f, 1.0f }, { "inverted", -1.0f, -1.0f } };
            for (auto& c : cases)
            {
                // Blocks of 400 frames: every fourth block publishes, the last one included.
                SorvelPhaseCorrelationTapProcessingCore core (3);
                core.prepareProcessing (rate, 400);
                const auto sign = c.rightSign;
                feed (core, 2, 400, (int64_t) rate, [sign] (int ch, int64_t i)
                      { return (ch == 0 ? 1.0f : sign) * 0.5f * (float) std::sin (0.05 * (double) i); });
                const auto s = latest (core);
                expectWithinAbsoluteError (s.values[16], c.expected, 1.0e-4f, juce::String (c.name) + ": block correlation");
                expect (std::abs (s.values[0] - c.expected) < 0.1f, juce::String (c.name) + ": the smoothed value approaches it");

                // A silent right channel: no correlation update, the extremes read re-armed.
                const auto smoothedBefore = s.values[0];
                feed (core, 2, 400, (int64_t) rate, [] (int ch, int64_t i) { return ch == 0 ? (float) std::sin (0.05 * (double) i) : 0.0f; });
                const auto silent = latest (core);
                expectEquals (silent.values[0], smoothedBefore, juce::String (c.name) + ": smoothed unchanged by silence");
                expectEquals (silent.values[16], s.values[16], juce::String (c.name) + ": history unchanged by silence");
                expectEquals (silent.values[13], -1.0f);
                expectEquals (silent.values[14], 1.0f);
            }

            SorvelPhaseCorrelationTapProcessingCore mono (4);
            mono.prepareProcessing (rate, block);
            feed (mono, 1, block, (int64_t) rate, taps::sine (440.0, rate, 0.5f));
            const auto s = latest (mono);
            expectEquals (s.values[4], 0.0f, "mono: side RMS 0");
            expectEquals (s.values[6], 0.0f, "mono: width 0");
        }

        beginTest ("Spectrum: a 1 kHz sine peaks at the display point of 1 kHz and rises over transforms");
        {
            SorvelSpectrumTapProcessingCore core (5, 11);
            expectEquals (core.getFftSize(), 2048);
            core.prepareProcessing (rate, block);
            feed (core, 1, block, 2048, taps::sine (1000.0, rate, 1.0f));
            const auto early = latest (core);
            feed (core, 1, block, (int64_t) rate, taps::sine (1000.0, rate, 1.0f), 2048);
            const auto later = latest (core);

            int best = 0;
            for (int i = 1; i < 128; ++i)
                if (later.values[(size_t) i] > later.values[(size_t) best])
                    best = i;
            const auto binOf1k = 1000.0f / 24000.0f * 1024.0f;
            expectWithinAbsoluteError (core.getDisplayBinPosition (best), binOf1k, 3.0f, "the maximum sits at 1 kHz");
            expect (later.values[(size_t) best] > early.values[(size_t) best], "averaging rises towards the steady level");
            expect (later.values[(size_t) best] > 0.9f, "a full-scale sine reads near the top of the range");

            // minFreq takes effect at the next prepare only.
            const auto before = core.getDisplayBinPosition (0);
            core.setParameterValue ("minFreq", 200.0f);
            expectEquals (core.getDisplayBinPosition (0), before);
            core.prepareProcessing (rate, block);
            expect (core.getDisplayBinPosition (0) > before);
        }

        beginTest ("Vector scope: identical channels give correlation 1, side 0 and width 0");
        {
            SorvelVectorScopeTapProcessingCore core (6);
            core.prepareProcessing (rate, block);
            feed (core, 2, block, 4800, taps::sine (300.0, rate, 0.5f));
            const auto s = latest (core);
            expectWithinAbsoluteError (s.values[98], 1.0f, 1.0e-5f);
            expectEquals (s.values[102], 0.0f);
            expectEquals (s.values[97], 0.0f);
            expectEquals (s.values[0], s.values[1], "points lie on the diagonal");
        }

        beginTest ("Waveform scope: trigger modes");
        {
            SorvelWaveformScopeTapProcessingCore normal (7);
            normal.setParameterValue ("triggerMode", 1.0f);
            normal.prepareProcessing (rate, block);
            feed (normal, 1, block, 9600, taps::sine (100.0, rate, 0.5f));
            const auto s = latest (normal);
            expectEquals ((int) s.values[112], 256, "pre-trigger part: 25 % of 1024");
            expectWithinAbsoluteError (s.values[113], 0.5f, 0.01f, "the capture holds the sine");

            SorvelWaveformScopeTapProcessingCore single (8);
            single.setParameterValue ("triggerMode", 2.0f);
            single.prepareProcessing (rate, block);
            feed (single, 1, block, 4800, taps::sine (100.0, rate, 0.5f));
            expect (! single.isCapturing(), "one capture completed");
            feed (single, 1, block, 4800, taps::sine (100.0, rate, 0.5f), 4800);
            expect (! single.isCapturing(), "a second crossing starts nothing in single mode");
            single.requestRearm();
            feed (single, 1, 1, 121, taps::sine (100.0, rate, 0.5f), 9600);
            expect (single.isCapturing(), "a re-arm lets the next crossing capture");

            SorvelWaveformScopeTapProcessingCore automatic (9);
            automatic.prepareProcessing (rate, block);
            feed (automatic, 1, 4799, 4799, taps::constant (0.0f));
            expect (! automatic.isCapturing(), "silence: nothing before the 100 ms timeout");
            feed (automatic, 1, 1, 1, taps::constant (0.0f));
            expect (automatic.isCapturing(), "silence: a capture starts at the timeout");
        }

        beginTest ("Frames without channels are an empty block: counted, not analysed, no allocation");
        {
            std::vector<std::shared_ptr<SorvelTapProcessingCore>> cores {
                std::make_shared<SorvelLevelMeterTapProcessingCore> (10), std::make_shared<SorvelPhaseCorrelationTapProcessingCore> (11),
                std::make_shared<SorvelSpectrumTapProcessingCore> (12), std::make_shared<SorvelVectorScopeTapProcessingCore> (13),
                std::make_shared<SorvelWaveformScopeTapProcessingCore> (14)
            };
            for (auto& core : cores)
            {
                core->prepareProcessing (rate, block);
                const audioengine::buffer::ChannelArrayView<float> noChannels { { nullptr, 0 }, { 0, (uint32_t) block } };
                {
                    const juce::UnitTestAllocationChecker checker (*this);
                    for (int i = 0; i < 200; ++i)
                        core->processBuffer (noChannels);
                }
                expectEquals ((int) core->getBlocksSeen(), 200, core->getName());
                expectEquals ((int) core->getSamplesAnalysed(), 0, core->getName());
                SorvelTapProcessingCore::TapSnapshot s;
                expect (! core->popSnapshot (s), core->getName() + " published nothing");
            }
        }

        beginTest ("Bypass: blocks are counted, nothing is analysed, the analysis resets once");
        {
            SorvelLevelMeterTapProcessingCore core (15);
            core.prepareProcessing (rate, block);
            core.setTapChannelCount (1);
            feed (core, 1, block, 4800, taps::constant (0.5f));
            expect (latest (core).values[0] > 0.49f);
            const auto analysed = core.getSamplesAnalysed();

            core.setBypassed (true);
            const auto input = feed (core, 1, block, 4800, taps::constant (0.25f));
            expectEquals (core.getSamplesAnalysed(), analysed, "a bypassed tap analyses nothing");
            expectEquals ((int) core.getBlocksSeen(), 20, "but counts every block");
            expectEquals (input.getSample (0, 0), 0.25f, "and passes the audio");
            expect (! core.resetRequested.load(), "the reset request was taken");

            core.setBypassed (false);
            feed (core, 1, block, 1600, taps::constant (0.25f));
            expectWithinAbsoluteError (latest (core).values[32], 0.25f, 1.0e-5f, "hold starts afresh after the reset");
        }
    }
};

static TapProcessingCoreDSPAccuracyTests tapProcessingCoreDSPAccuracyTests;

} // namespace sorvel::tests
