// Batch mode as a child process with --normalization and --target-loudness:
// loudness, peak and RMS targets reached once (never normalised twice), the
// level kept without the option, and nothing left beside the outputs.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLIPresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/dsp/StreamingLoudnessAdapter.h>

#include <cmath>

namespace sorvel::tests::normalization_cli
{

namespace
{
    constexpr double normCliRate = 48000.0;
    constexpr double normCliSeconds = 3.0;

    /** A stereo 1 kHz sine whose RMS per channel is levelDb. */
    juce::File normCliSineAtRms (const juce::File& folder, float levelDb)
    {
        const float amplitude = juce::jlimit (0.00001f, 1.0f, std::pow (10.0f, (levelDb + 3.01f) / 20.0f));
        return CLITestHelpers::createTestWavFile (folder, "input.wav", 1000.0, amplitude, normCliSeconds, normCliRate, 2, 24);
    }

    float normCliLoudness (const juce::File& file)
    {
        const auto audio = CLITestHelpers::readAudioFile (file);
        if (! audio.has_value())
            return -300.0f;
        dsp::StreamingLoudnessAdapter meter;
        meter.prepare (CLITestHelpers::readAudioFileFacts (file).sampleRate, audio->getNumChannels());
        meter.process (*audio);
        return meter.getIntegratedLoudness();
    }

    float normCliDb (float linear) { return linear > 0.0f ? 20.0f * std::log10 (linear) : -100.0f; }

    float normCliRmsDb (const juce::File& file)
    {
        const auto audio = CLITestHelpers::readAudioFile (file);
        if (! audio.has_value() || audio->getNumSamples() == 0)
            return -100.0f;
        double sum = 0.0;
        for (int c = 0; c < audio->getNumChannels(); ++c)
            for (int i = 0; i < audio->getNumSamples(); ++i)
                sum += (double) audio->getSample (c, i) * audio->getSample (c, i);
        return normCliDb ((float) std::sqrt (sum / ((double) audio->getNumChannels() * audio->getNumSamples())));
    }

    juce::File normCliFirstWav (const juce::File& folder)
    {
        const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.wav");
        return files.isEmpty() ? juce::File() : files.getFirst();
    }

    juce::String normCliText (float value) { return juce::String (value, 1); }
}

class NormalizationCLITests : public SorvelUnitTest
{
public:
    NormalizationCLITests() : SorvelUnitTest ("Normalization CLI Tests", "Integration/CLI") {}

    void runTest() override
    {
        if (batchPathMissing())
            return;

        struct LoudnessCase
        {
            const char* title;
            const char* folder;
            float inputLevelDb;
            float target;
            float tolerance;
            int direction; // +1 must come out louder, -1 quieter, 0 either
        };
        const LoudnessCase loudnessCases[] = {
            { "LUFS normalization to -14 LUFS (Spotify standard)", "LUFSSpotify", -20.0f, -14.0f, 1.0f, 0 },
            { "LUFS normalization to -23 LUFS (EBU broadcast standard)", "LUFSBroadcast", -14.0f, -23.0f, 1.0f, 0 },
            { "Quiet source gets amplified to target LUFS", "LUFSAmplify", -30.0f, -16.0f, 1.0f, 1 },
            { "Loud source gets attenuated to target LUFS", "LUFSAttenuate", -10.0f, -23.0f, 1.0f, -1 },
            { "CLI normalization applies exactly once (double-normalization regression)", "DoubleNormRegression", -20.0f, -14.0f, 1.5f, 0 },
        };
        for (const auto& c : loudnessCases)
        {
            beginTest (c.title);
            const auto folder = CLITestHelpers::createTestOutputDirectory (c.folder);
            const auto input = normCliSineAtRms (folder, c.inputLevelDb);
            expect (input.existsAsFile(), "Failed to create input file");
            const auto inputLoudness = normCliLoudness (input);
            const auto output = runNormalised (folder, input, { "--normalization=lufs", "--target-loudness=" + juce::String ((int) c.target) });
            if (output.existsAsFile())
            {
                const auto o = normCliLoudness (output);
                if (c.direction > 0)
                    expect (inputLoudness < o, "Output (" + normCliText (o) + ") should be louder than input (" + normCliText (inputLoudness) + ")");
                if (c.direction < 0)
                    expect (inputLoudness > o, "Output (" + normCliText (o) + ") should be quieter than input (" + normCliText (inputLoudness) + ")");
                expect (std::abs (o - c.target) <= c.tolerance,
                        "Output LUFS (" + normCliText (o) + ") should be within " + normCliText (c.tolerance) + " LU of target ("
                            + normCliText (c.target) + "), input=" + normCliText (inputLoudness) + ", gain=" + normCliText (o - inputLoudness) + " LU");
            }
            folder.deleteRecursively();
        }

        beginTest ("Peak normalization to -1dB");
        {
            const auto folder = CLITestHelpers::createTestOutputDirectory ("PeakNorm");
            const auto input = CLITestHelpers::createTestWavFile (folder, "input.wav", 440.0, 0.1f, normCliSeconds);
            expect (input.existsAsFile(), "Failed to create input file");
            const auto output = runNormalised (folder, input, { "--normalization=peak", "--target-loudness=-1.0" });
            if (output.existsAsFile())
            {
                const auto p = normCliDb (CLITestHelpers::getPeakLevel (output));
                expect (std::abs (p + 1.0f) <= 0.5f, "Output peak (" + normCliText (p) + " dB) should be within 0.5 dB of target (-1.0 dB)");
            }
            folder.deleteRecursively();
        }

        beginTest ("RMS normalization to -20dB");
        {
            const auto folder = CLITestHelpers::createTestOutputDirectory ("RMSNorm");
            const auto input = CLITestHelpers::createTestWavFile (folder, "input.wav", 440.0, 0.03f, normCliSeconds);
            expect (input.existsAsFile(), "Failed to create input file");
            const auto output = runNormalised (folder, input, { "--normalization=rms", "--target-loudness=-20.0" });
            if (output.existsAsFile())
            {
                const auto r = normCliRmsDb (output);
                expect (std::abs (r + 20.0f) <= 1.0f, "Output RMS (" + normCliText (r) + " dB) should be within 1.0 dB of target (-20.0 dB)");
            }
            folder.deleteRecursively();
        }

        beginTest ("Normalization disabled preserves audio");
        {
            const auto folder = CLITestHelpers::createTestOutputDirectory ("NoNorm");
            const auto input = CLITestHelpers::createTestWavFile (folder, "input.wav", 440.0, 0.25f, normCliSeconds);
            expect (input.existsAsFile(), "Failed to create input file");
            const auto inPeak = normCliDb (CLITestHelpers::getPeakLevel (input));
            const auto inRms = normCliRmsDb (input);
            const auto output = runNormalised (folder, input, {});
            if (output.existsAsFile())
            {
                const auto outPeak = normCliDb (CLITestHelpers::getPeakLevel (output));
                const auto outRms = normCliRmsDb (output);
                expect (std::abs (outPeak - inPeak) < 0.5f, "Peak should be unchanged with normalization disabled: input=" + normCliText (inPeak)
                                                                + "dB, output=" + normCliText (outPeak) + "dB, delta=" + normCliText (outPeak - inPeak) + "dB");
                expect (std::abs (outRms - inRms) < 0.5f, "RMS should be unchanged with normalization disabled: input=" + normCliText (inRms)
                                                              + "dB, output=" + normCliText (outRms) + "dB, delta=" + normCliText (outRms - inRms) + "dB");
            }
            folder.deleteRecursively();
        }
    }

private:
    /** A build whose executable refuses batch runs outright has nothing to
        measure: the suite is recorded as skipped (never passed), with the
        refusal as its reason. */
    bool batchPathMissing()
    {
        const auto folder = CLITestHelpers::createTestOutputDirectory ("NormalizationProbe");
        const auto input = CLITestHelpers::createTestWavFile (folder, "probe.wav", 440.0, 0.1f, 0.1);
        const auto preset = CLITestHelpers::createGainPreset (folder, 0.0f, "probe.sorvelfx", "24");
        const auto result = CLITestHelpers::runSorvel ({ "--batch-process", "--input", input.getFullPathName(), "--preset",
                                                         preset.getFullPathName(), "--output-dir", folder.getChildFile ("out").getFullPathName() },
                                                       60000);
        folder.deleteRecursively();
        const juce::String refusal ("Batch processing is not available in this build yet");
        if (! result.output.contains (refusal))
            return false;
        markSkipped ("Normalization CLI Tests", refusal);
        return true;
    }

    /** Runs batch mode on input through a pass-through preset; the first WAV
        written, or an empty file after recording why there is none. */
    juce::File runNormalised (const juce::File& folder, const juce::File& input, const juce::StringArray& options)
    {
        const auto outputFolder = folder.getChildFile ("output");
        outputFolder.createDirectory();
        // A 0 dB gain between Input and Output renders the input unchanged.
        const auto preset = CLITestHelpers::createGainPreset (folder, 0.0f, "passthrough.sorvelfx", "24");
        expect (preset.existsAsFile(), "Failed to create preset");

        juce::StringArray args { "--batch-process", "--input", input.getFullPathName(), "--preset", preset.getFullPathName(),
                                 "--output-dir", outputFolder.getFullPathName() };
        args.addArray (options);
        const auto result = CLITestHelpers::runSorvel (args, 60000);
        const auto output = normCliFirstWav (outputFolder);
        const bool ok = result.succeeded() && output.existsAsFile();
        expect (ok, "Normalization CLI should succeed and produce output: " + result.describeFailure()
                        + " (" + juce::String (outputFolder.getNumberOfChildFiles (juce::File::findFiles)) + " files)");
        if (! ok)
        {
            CLITestHelpers::logSubprocessOutput (*this, result);
            return {};
        }
        for (const auto& f : outputFolder.findChildFiles (juce::File::findFiles, false, "*"))
            expect (! f.getFileName().contains (".rtmp-") && ! f.getFileName().contains (".part-") && ! f.getFileName().endsWith (".lock"),
                    "left beside the output: " + f.getFileName());
        return output;
    }
};

static NormalizationCLITests normalizationCLITests;

} // namespace sorvel::tests::normalization_cli
