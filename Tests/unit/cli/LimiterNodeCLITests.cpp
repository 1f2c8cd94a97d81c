// The limiter node through the real executable in batch mode: the ceiling
// on full-scale material, true peak on inter-sample peaks, a quiet signal
// passing unchanged and aligned (the latency compensated), a ten-channel file
// limited on every channel (and refused with True Peak on), and the preset
// read back into a graph.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLINodeRenderCases.h"
#include "CLI/CLISingleEffectPresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelLimiterNode.h>
#include <sorvel_core/dsp/TruePeakMeter.h>

#include <cmath>

namespace sorvel::tests
{

class LimiterNodeCLITests : public SorvelUnitTest
{
public:
    LimiterNodeCLITests() : SorvelUnitTest ("Limiter Node CLI Tests", "Integration/CLI") {}

    void runTest() override
    {
        cases = std::make_unique<CLITestHelpers::ScopedCaseFolder> ("limiter_node_cli");

        if (CLITestHelpers::renderPathConnectedOrSkip (*this, "Limiter renders"))
            renderCases();

        roundTrip();
        cases.reset();
    }

private:
    void renderCases()
    {
        beginTest ("Ceiling −0.3 dB on a 0 dBFS sine: no sample above −0.3 dBFS, full length");
        {
            const auto input = CLITestHelpers::createTestWavFile (caseFolder ("ceiling_in"), "input.wav", 1000.0, 1.0f, 1.0, 48000.0, 2, 24);
            if (auto out = render ("ceiling", { { "ceiling", -0.3f } }, input))
            {
                expectEquals (out->getNumSamples(), 48000);
                // 24-bit output: allow one quantisation step above the ceiling.
                expectLessOrEqual (out->getMagnitude (0, out->getNumSamples()), std::pow (10.0f, -0.3f / 20.0f) + 2.0f / 8388608.0f);
            }
        }

        beginTest ("A quiet signal passes unchanged and aligned: the render compensates the look-ahead");
        {
            const auto input = CLITestHelpers::createTestWavFile (caseFolder ("quiet_in"), "input.wav", 440.0, 0.25f, 0.5, 48000.0, 2, 24);
            const auto original = CLITestHelpers::readAudioFile (input);
            if (auto out = render ("quiet", {}, input); out && original)
            {
                expectEquals (out->getNumSamples(), original->getNumSamples());
                float worst = 0.0f;
                for (int i = 0; i < juce::jmin (out->getNumSamples(), original->getNumSamples()); ++i)
                    worst = std::max (worst, std::abs (out->getSample (0, i) - original->getSample (0, i)));
                expectLessThan (worst, 1.0e-4f);
            }
        }

        beginTest ("True Peak on: a 12 kHz sine sampled 45° off its peaks stays at or below 0 dBTP");
        {
            juce::AudioBuffer<float> b (2, 48000);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 48000; ++i)
                    b.setSample (c, i, std::sqrt (2.0f) * (float) std::sin (juce::MathConstants<double>::pi / 4.0
                                                                            + juce::MathConstants<double>::twoPi * 12000.0 * i / 48000.0));
            const auto input = caseFolder ("truepeak_in").getChildFile ("input.wav");
            expect (CLITestHelpers::writeAudioFile (input, b, 48000.0, 24));
            if (auto out = render ("truepeak", { { "truePeak", 1.0f }, { "knee", 0.0f } }, input))
            {
                // Measured from 0.1 s on, past the step with which the file starts.
                juce::AudioBuffer<float> steady (2, out->getNumSamples() - 4800);
                for (int c = 0; c < 2; ++c)
                    steady.copyFrom (c, 0, *out, c, 4800, steady.getNumSamples());
                sorvel::dsp::TruePeakMeter meter (2);
                meter.prepare (48000.0, steady.getNumSamples(), 2);
                meter.process (steady);
                logMessage ("output true peak " + juce::String (meter.maxPeakDb.load(), 2) + " dBTP");
                expectLessOrEqual (meter.maxPeakDb.load(), 0.0);
            }
        }

        wideCases();
    }

    /** Ten channels of a 1 kHz sine, channel c at 0.55 + 0.05 c (all above
        a −6 dB ceiling), 0.5 s at 48 kHz, 24-bit. */
    juce::File writeWideInput (const juce::String& folderName)
    {
        juce::AudioBuffer<float> b (wideChannels, 24000);
        for (int c = 0; c < wideChannels; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, (0.55f + 0.05f * (float) c) * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / 48000.0));
        const auto input = caseFolder (folderName).getChildFile ("input.wav");
        expect (CLITestHelpers::writeAudioFile (input, b, 48000.0, 24), "the wide input should be written");
        return input;
    }

    void wideCases()
    {
        beginTest ("True Peak off on a 10-channel file: every channel is limited to the ceiling, none dropped");
        {
            const auto input = writeWideInput ("wide_limit_in");
            if (auto out = render ("wide_limit", { { "ceiling", -6.0f } }, input))
            {
                expectEquals (out->getNumChannels(), wideChannels, "the output keeps every channel");
                expectEquals (out->getNumSamples(), 24000);
                const float ceiling = std::pow (10.0f, -6.0f / 20.0f);
                for (int c = 0; c < juce::jmin (out->getNumChannels(), wideChannels); ++c)
                {
                    // Past the look-ahead's first attack; the inputs peak at 0.55 … 1.0.
                    const float peak = out->getMagnitude (c, 4800, out->getNumSamples() - 4800);
                    expectLessOrEqual (peak, ceiling + 2.0f / 8388608.0f, "channel " + juce::String (c + 1) + " is limited");
                    expectGreaterThan (peak, 0.25f, "channel " + juce::String (c + 1) + " still carries its signal");
                }
            }
        }

        beginTest ("True Peak on a 10-channel file: the render fails with a clear error and writes nothing");
        {
            const auto input = writeWideInput ("wide_in");
            const auto preset = CLITestHelpers::createSingleEffectPreset (caseFolder ("wide"), "Limiter", { { "truePeak", 1.0f } }, "wide.sorvelfx");
            const auto out = caseFolder ("wide_out");
            const auto r = CLITestHelpers::renderPresetBatch (input, preset, out, 60000);
            // Never a file limited on sample peaks only: the run is refused with
            // an error that names the limiter and the channel count.
            expect (r.failedCleanly(), "the render should be refused: " + r.describeFailure());
            expectNotEquals (r.exitCode, 0, "a refused render exits non-zero");
            expect (r.output.contains ("(Limiter)"), "the error should name the limiter");
            expect (r.output.contains ("True Peak supports at most 8 channels; the input has 10"),
                    "the error should say that True Peak is refused and give the width");
            expect (CLITestHelpers::listOutputWavs (out).isEmpty(), "no output file");
            expect (out.findChildFiles (juce::File::findFiles, true, "*").isEmpty(), "no staging or partial file left behind");
            if (! r.failedCleanly())
                CLITestHelpers::logSubprocessOutput (*this, r);
        }
    }

    std::optional<juce::AudioBuffer<float>> render (const juce::String& name, const std::vector<std::pair<juce::String, float>>& parameters,
                                                    const juce::File& input)
    {
        const auto preset = CLITestHelpers::createSingleEffectPreset (caseFolder (name), "Limiter", parameters, name + ".sorvelfx");
        expect (preset.existsAsFile(), "Preset save failed");
        const auto out = caseFolder (name + "_out");
        if (! CLITestHelpers::expectSingleOutput (*this, CLITestHelpers::renderPresetBatch (input, preset, out, 60000), out,
                                                  "the render should write one file"))
            return std::nullopt;
        return CLITestHelpers::readAudioFile (CLITestHelpers::listOutputWavs (out)[0]);
    }

    void roundTrip()
    {
        beginTest ("Round-trip via preset save/load preserves parameters");
        const auto file = CLITestHelpers::createSingleEffectPreset (caseFolder ("roundtrip"), "Limiter",
                                                                    { { "ceiling", -4.0f }, { "release", 120.0f }, { "truePeak", 1.0f } },
                                                                    "limiter_roundtrip.sorvelfx");
        expect (file.existsAsFile(), "Preset file missing after save");
        if (! file.existsAsFile())
            return;

        auto graph = CLITestHelpers::loadPresetIntoGraph (*this, file, "Should have Input + Limiter + Output");
        auto* node = CLITestHelpers::findFirstNodeOfType<SorvelNodes::SorvelLimiterNode> (*graph);
        expect (node != nullptr, "Loaded graph missing a SorvelLimiterNode");
        if (node == nullptr)
            return;

        expectWithinAbsoluteError (node->getParameterValue ("ceiling"), -4.0f, 0.01f);
        expectWithinAbsoluteError (node->getParameterValue ("release"), 120.0f, 0.01f);
        expectEquals (node->getParameterValue ("truePeak"), 1.0f);
    }

    static constexpr int wideChannels = 10;

    std::unique_ptr<CLITestHelpers::ScopedCaseFolder> cases;

    juce::File caseFolder (const juce::String& name) { return cases->makeUniqueChild (name); }
};

static LimiterNodeCLITests limiterNodeCLITests;

} // namespace sorvel::tests
