// The compressor through the real executable in batch mode: Input →
// Compressor → Output presets rendered over real WAV files and compared by
// level; then the equaliser and compressor over a six-channel file, and the
// reference chain (gain, high-pass, three bells, compressor, loudness
// normalisation) as one preset.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLIAudioMeasures.h"
#include "CLI/CLIEffectPresetFiles.h"
#include "CLI/CLINodeRenderCases.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/dsp/StreamingLoudnessAdapter.h>

#include <cmath>

namespace sorvel::tests
{

class CompressorNodeCLITests : public SorvelUnitTest
{
public:
    CompressorNodeCLITests() : SorvelUnitTest ("Compressor Node CLI Tests", "Integration/CLI") {}

    void runTest() override
    {
        if (! CLITestHelpers::renderPathConnectedOrSkip (*this, "Compressor renders"))
            return;

        peakReduction();
        belowThreshold();
        comparisons();
        sixChannels();
        referenceChain();
    }

private:
    static constexpr int skip = 4410;   // 0.1 s at 44100 Hz: past the attack

    using CaseFolder = CLITestHelpers::ScopedCaseFolder;

    static float dB (float linear) { return juce::Decibels::gainToDecibels (linear); }

    /** The largest |sample| over all channels; 0 when the file does not open. */
    static float getPeakAmplitude (const juce::File& file) { return juce::jmax (0.0f, CLITestHelpers::getPeakLevel (file)); }

    /** The largest per-channel RMS from sample skip to the end; 0 when the
        file does not open or nothing remains. */
    static float getRmsAfterSkip (const juce::File& file, int skipSamples)
    {
        const auto buffer = CLITestHelpers::readAudioFile (file);
        if (! buffer)
            return 0.0f;
        const int start = juce::jmin (buffer->getNumSamples(), skipSamples);
        const int n = buffer->getNumSamples() - start;
        if (n < 1)
            return 0.0f;
        float best = 0.0f;
        for (int c = 0; c < buffer->getNumChannels(); ++c)
        {
            double squares = 0.0;
            for (int i = start; i < buffer->getNumSamples(); ++i)
                squares += (double) buffer->getSample (c, i) * buffer->getSample (c, i);
            best = juce::jmax (best, (float) std::sqrt (squares / n));
        }
        return best;
    }

    juce::File writeInput (const juce::File& folder, const juce::String& name, float amplitude)
    {
        const auto input = CLITestHelpers::createTestWavFile (folder, name, 440.0, amplitude, 1.0, 44100.0, 2, 24);
        expect (input.existsAsFile(), "Should create input file");
        return input;
    }

    /** Threshold, ratio, attack, release, makeup and knee of one preset. */
    struct Settings { float threshold, ratio, attack, release, makeup, knee; };

    juce::File writePreset (const juce::File& folder, const juce::String& name, Settings s, const juce::String& message)
    {
        const auto preset = CLITestHelpers::createCompressorPreset (folder, s.threshold, s.ratio, s.attack, s.release, s.makeup, name, s.knee,
                                                                    true, 0, false);
        expect (preset.existsAsFile(), message);
        return preset;
    }

    static CliRunResult render (const juce::File& input, const juce::File& preset, const juce::File& out)
    {
        return CLITestHelpers::renderPresetBatch (input, preset, out, 120000);
    }

    void peakReduction()
    {
        beginTest ("Compressor at -12dB threshold reduces peaks");
        CaseFolder c ("CompressorPeaks");
        const auto input = writeInput (c.folder, "input_0dB.wav", 1.0f);
        const float p = getPeakAmplitude (input);
        expect (p > 0.95f, "Input should be near 0dB, got " + juce::String (dB (p), 1) + " dB");
        const auto preset = writePreset (c.folder, "compressor_12dB_4to1.sorvelfx", { -12, 4, 1, 100, 0, 0 }, "Should create preset file");
        const auto out = c.folder.getChildFile ("output");
        const auto r = render (input, preset, out);
        if (! CLITestHelpers::expectOutputFileCount (*this, r, out, 1, "Compressor peak-reduction CLI render should succeed and produce output"))
            return;

        const float i = getRmsAfterSkip (input, skip), o = getRmsAfterSkip (CLITestHelpers::firstOutputFile (out), skip);
        expect (i > o, "Output RMS should be lower than input RMS: input=" + juce::String (dB (i), 2) + "dB, output=" + juce::String (dB (o), 2) + "dB");
        expect (o < std::pow (10.0f, -0.15f), "Output should be noticeably compressed, got RMS " + juce::String (dB (o), 1) + " dB (expected < -3dB)");
    }

    void belowThreshold()
    {
        beginTest ("Compressor passes below-threshold signal unchanged");
        CaseFolder c ("CompressorClean");
        const auto input = writeInput (c.folder, "input_20dB.wav", 0.1f);
        const float pIn = getPeakAmplitude (input);
        const auto preset = writePreset (c.folder, "compressor_clean.sorvelfx", { -12, 4, 10, 100, 0, 0 }, "Should create preset file");
        const auto out = c.folder.getChildFile ("output");
        const auto r = render (input, preset, out);
        if (! CLITestHelpers::expectOutputFileCount (*this, r, out, 1, "Compressor below-threshold passthrough should succeed and produce output"))
            return;

        const float pOut = getPeakAmplitude (CLITestHelpers::firstOutputFile (out));
        const float d = dB (pOut / pIn);
        expect (std::abs (d) < 1.0f, "Output should match input (within 1.0dB for below-threshold signal): input peak=" + juce::String (dB (pIn), 2)
                                         + "dB, output peak=" + juce::String (dB (pOut), 2) + "dB, difference=" + juce::String (d, 2) + "dB");
    }

    /** Two presets over one input, compared by the RMS of their outputs. */
    struct Comparison
    {
        const char* test;
        const char* folder;
        const char* inputName;
        float amplitude;
        const char* presetA; Settings a; const char* presetMessageA; const char* outA; const char* labelA;
        const char* presetB; Settings b; const char* presetMessageB; const char* outB; const char* labelB;
        std::function<void (juce::UnitTest&, float, float)> check;
    };

    void comparisons()
    {
        const Comparison cases[] = {
            { "Compressor ratio affects compression amount", "CompressorRatio", "input_0dB.wav", 1.0f,
              "compressor_2to1.sorvelfx", { -12, 2, 1, 50, 0, 0 }, "Should create 2:1 preset", "output_2to1", "2:1",
              "compressor_8to1.sorvelfx", { -12, 8, 1, 50, 0, 0 }, "Should create 8:1 preset", "output_8to1", "8:1",
              [] (juce::UnitTest& t, float a, float b)
              { t.expect (a > b, "8:1 ratio should produce lower RMS than 2:1. Got 8:1=" + juce::String (dB (b), 1) + "dB, 2:1=" + juce::String (dB (a), 1) + "dB"); } },
            { "Compressor attack/release affect behavior", "CompressorAttackRelease", "input_0dB.wav", 1.0f,
              "compressor_fast.sorvelfx", { -12, 4, 0.1f, 100, 0, 0 }, "Should create fast attack preset", "output_fast", "Fast attack",
              "compressor_slow.sorvelfx", { -12, 4, 100, 100, 0, 0 }, "Should create slow attack preset", "output_slow", "Slow attack",
              [] (juce::UnitTest& t, float a, float b)
              { t.expect (b >= 0.9f * a, "Slow attack should allow equal or more signal through than fast attack: fast=" + juce::String (dB (a), 2)
                                             + "dB, slow=" + juce::String (dB (b), 2) + "dB"); } },
            { "Compressor makeup gain boosts compressed signal", "CompressorMakeupGain", "input_0dB.wav", 1.0f,
              "compressor_no_makeup.sorvelfx", { -12, 4, 1, 100, 0, 0 }, "Should create no-makeup preset", "output_no_makeup", "No-makeup",
              "compressor_with_makeup.sorvelfx", { -12, 4, 1, 100, 6, 0 }, "Should create with-makeup preset", "output_with_makeup", "With-makeup",
              [] (juce::UnitTest& t, float a, float b)
              {
                  const float d = dB (b) - dB (a);
                  t.expect (d > 4.5f && d < 7.5f, "Makeup gain should boost output by approximately 6dB: no makeup=" + juce::String (dB (a), 2)
                                                      + "dB, with makeup=" + juce::String (dB (b), 2) + "dB, difference=" + juce::String (d, 1) + "dB");
              } },
            { "Knee width affects compressor CLI output", "CompressorKnee", "input_9dB.wav", std::pow (10.0f, -0.45f),
              "compressor_hard_knee.sorvelfx", { -12, 4, 1, 100, 0, 0 }, "Should create hard knee preset", "output_hard", "Hard knee",
              "compressor_soft_knee.sorvelfx", { -12, 4, 1, 100, 0, 12 }, "Should create soft knee preset", "output_soft", "Soft knee",
              [] (juce::UnitTest& t, float a, float b)
              {
                  const float d = std::abs (dB (a) - dB (b));
                  t.expect (d > 0.1f, "Hard and soft knee should produce different output levels: hard=" + juce::String (dB (a), 2) + "dB, soft="
                                          + juce::String (dB (b), 2) + "dB, difference=" + juce::String (d, 2) + "dB");
              } },
        };

        for (const auto& k : cases)
        {
            beginTest (k.test);
            CaseFolder c (k.folder);
            const auto input = writeInput (c.folder, k.inputName, k.amplitude);
            const auto presetA = writePreset (c.folder, k.presetA, k.a, k.presetMessageA);
            const auto presetB = writePreset (c.folder, k.presetB, k.b, k.presetMessageB);
            const auto outA = c.folder.getChildFile (k.outA), outB = c.folder.getChildFile (k.outB);

            const auto ra = render (input, presetA, outA);
            expect (ra.succeeded(), juce::String (k.labelA) + " processing should succeed" + (ra.succeeded() ? juce::String() : ": " + ra.describeFailure()));
            const auto rb = render (input, presetB, outB);
            expect (rb.succeeded(), juce::String (k.labelB) + " processing should succeed" + (rb.succeeded() ? juce::String() : ": " + rb.describeFailure()));

            const auto fileA = CLITestHelpers::firstOutputFile (outA), fileB = CLITestHelpers::firstOutputFile (outB);
            expect (fileA.existsAsFile(), "Should have " + juce::String (k.labelA).toLowerCase() + " output");
            expect (fileB.existsAsFile(), "Should have " + juce::String (k.labelB).toLowerCase() + " output");
            if (fileA.existsAsFile() && fileB.existsAsFile())
                k.check (*this, getRmsAfterSkip (fileA, skip), getRmsAfterSkip (fileB, skip));
        }
    }

    void sixChannels()
    {
        beginTest ("A six-channel file through the equaliser and the compressor is processed on all six channels");
        CaseFolder c ("CompressorSixChannels");

        // Channel k carries a 1 kHz sine at a level of its own, all above the
        // threshold; an untouched channel would come out at its input level.
        constexpr int channels = 6, frames = 44100;
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (ch, i, (0.5f + 0.1f * (float) ch) * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / 44100.0));
        const auto input = c.folder.getChildFile ("six_channels.wav");
        expect (CLITestHelpers::writeAudioFile (input, buffer, 44100.0, 24), "Should create input file");

        // Gain 0 dB → high-pass 80 Hz → bells → compressor -18 dB 3:1, no normalisation.
        const auto preset = CLITestHelpers::createReferenceChainPreset (c.folder, 0.0f, 0.0f, channels, "six_channels.sorvelfx");
        expect (preset.existsAsFile(), "Should create preset file");
        const auto out = c.folder.getChildFile ("output");
        if (! CLITestHelpers::expectOutputFileCount (*this, render (input, preset, out), out, 1, "Six-channel render should succeed and produce output"))
            return;

        const auto written = CLITestHelpers::readAudioFile (CLITestHelpers::firstOutputFile (out));
        expect (written.has_value() && written->getNumChannels() == channels, "the output keeps six channels");
        if (! written || written->getNumChannels() != channels)
            return;

        for (int ch = 0; ch < channels; ++ch)
        {
            const float in = buffer.getRMSLevel (ch, skip, frames - skip);
            const float outRms = written->getRMSLevel (ch, skip, juce::jmin (frames, written->getNumSamples()) - skip);
            // 3:1 above -18 dB takes these levels down by 6 dB or more.
            expectLessThan (dB (outRms) - dB (in), -6.0f, "channel " + juce::String (ch + 1) + " is compressed");
        }
    }

    void referenceChain()
    {
        beginTest ("The reference chain (gain, high-pass 80 Hz, three bells, compressor) renders normalised to -16 LUFS");
        CaseFolder c ("CompressorReferenceChain");
        const auto input = CLITestHelpers::createMultiToneWavFile (c.folder, { 50.0f, 440.0f, 2500.0f }, 0.6f, 48000.0, 4.0);
        expect (input.existsAsFile(), "Should create input file");
        const auto preset = CLITestHelpers::createReferenceChainPreset (c.folder, 3.0f, -16.0f, 2, "reference_chain.sorvelfx");
        expect (preset.existsAsFile(), "Should create preset file");
        const auto out = c.folder.getChildFile ("output");
        if (! CLITestHelpers::expectOutputFileCount (*this, render (input, preset, out), out, 1, "Reference chain render should succeed and produce output"))
            return;

        const auto outFile = CLITestHelpers::firstOutputFile (out);
        const auto written = CLITestHelpers::readAudioFile (outFile);
        expect (written.has_value(), "the output reads back");
        if (! written)
            return;

        dsp::StreamingLoudnessAdapter meter;
        meter.prepare (48000.0, written->getNumChannels());
        meter.process (*written);
        expectWithinAbsoluteError (meter.getIntegratedLoudness(), -16.0f, 0.5f, "the chain's output is normalised");

        // The high-pass takes the 50 Hz tone down against the 440 Hz one
        // (about -7 dB from the filter alone; the input has them equal).
        const float low = CLITestHelpers::measureMagnitudeAtFrequency (outFile, 50.0f);
        const float mid = CLITestHelpers::measureMagnitudeAtFrequency (outFile, 440.0f);
        expectLessThan (low - mid, -5.0f, "50 Hz under the high-pass");
    }
};

static CompressorNodeCLITests compressorNodeCLITests;

} // namespace sorvel::tests
