// The algorithmic reverb through batch mode of the real executable: presets
// Input -> AlgorithmicReverb -> Output rendered as a child process, the
// outputs measured (content, tail energy by decay time, dry at mix 0, a later
// onset with pre-delay, Hall and Plate, an impulse's tail, a file wider than
// the reverb carries).

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLIReverbPresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <cmath>

namespace sorvel::tests
{

namespace reverb_cli_tests
{
    /** RMS in dB of the last `fraction` of the file over all channels, floored at -100. */
    float reverbCliTailRmsDb (const juce::File& file, float fraction)
    {
        const auto audio = CLITestHelpers::readAudioFile (file);
        if (! audio.has_value() || audio->getNumSamples() == 0)
            return -100.0f;

        const int n = audio->getNumSamples();
        const int start = (int) ((1.0f - fraction) * (float) n);
        double sum = 0.0;
        int64_t count = 0;
        for (int c = 0; c < audio->getNumChannels(); ++c)
            for (int i = start; i < n; ++i, ++count)
                sum += (double) audio->getSample (c, i) * audio->getSample (c, i);

        const double rms = count > 0 ? std::sqrt (sum / (double) count) : 0.0;
        return rms > 0.0 ? std::max (-100.0f, (float) (20.0 * std::log10 (rms))) : -100.0f;
    }

    /** Seconds to the first sample of channel 0 above the threshold. */
    double reverbCliOnsetSeconds (const juce::File& file, float threshold)
    {
        const auto facts = CLITestHelpers::readAudioFileFacts (file);
        const auto audio = CLITestHelpers::readAudioFile (file);
        if (! audio.has_value() || facts.sampleRate <= 0.0)
            return 0.0;

        int i = 0;
        while (i < audio->getNumSamples() && std::abs (audio->getSample (0, i)) <= threshold)
            ++i;
        return i / facts.sampleRate;
    }

    /** Energy (sum of squares over every channel) from `fromSeconds` to `toSeconds`;
        frames the file does not have count as silence. */
    double reverbCliEnergyBetween (const juce::File& file, double fromSeconds, double toSeconds)
    {
        const auto facts = CLITestHelpers::readAudioFileFacts (file);
        const auto audio = CLITestHelpers::readAudioFile (file);
        if (! audio.has_value() || facts.sampleRate <= 0.0)
            return 0.0;

        const int start = (int) (fromSeconds * facts.sampleRate);
        const int end = juce::jmin (audio->getNumSamples(), (int) (toSeconds * facts.sampleRate));
        double sum = 0.0;
        for (int c = 0; c < audio->getNumChannels(); ++c)
            for (int i = start; i < end; ++i)
                sum += (double) audio->getSample (c, i) * audio->getSample (c, i);
        return sum;
    }

    juce::File reverbCliFirstWav (const juce::File& folder)
    {
        const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.wav");
        return files.isEmpty() ? juce::File() : files.getFirst();
    }
} // namespace reverb_cli_tests

class AlgorithmicReverbNodeCLITests : public SorvelUnitTest
{
public:
    AlgorithmicReverbNodeCLITests() : SorvelUnitTest ("Algorithmic Reverb Node CLI Tests", "CLI/Effects") {}

    /** Renders input with preset into folder/sub; the first WAV, or none. */
    juce::File render (const juce::File& input, const juce::File& preset, const juce::File& folder, const juce::String& sub,
                       const juce::String& label)
    {
        const auto out = folder.getChildFile (sub);
        out.createDirectory();
        const auto result = CLITestHelpers::runSorvel ({ "--batch-process", "--input", input.getFullPathName(), "--preset",
                                                         preset.getFullPathName(), "--output-dir", out.getFullPathName() },
                                                       180000);
        expect (result.succeeded(), label + ": " + result.describeFailure());
        if (! result.succeeded())
            CLITestHelpers::logSubprocessOutput (*this, result);
        return reverb_cli_tests::reverbCliFirstWav (out);
    }

    void runTest() override
    {
        using namespace reverb_cli_tests;
        // Checks before the first beginTest have no result to count into, so the
        // shared input is made inside the first test.
        beginTest ("Basic algorithmic reverb processing produces valid output");
        const auto folder = CLITestHelpers::createTestOutputDirectory ("AlgoReverbCli");
        const auto input = CLITestHelpers::createTestWavFile (folder, "input.wav", 440.0, 0.7f, 0.5, 44100.0, 2, 24);
        expect (input.existsAsFile(), "Should create input file");
        juce::AudioBuffer<float> pulse (2, 4800);
        pulse.clear();
        pulse.setSample (0, 0, 1.0f);
        pulse.setSample (1, 0, 1.0f);
        const auto impulse = folder.getChildFile ("impulse.wav");
        expect (CLITestHelpers::writeAudioFile (impulse, pulse, 48000.0, 32), "the impulse was written");
        {
            const auto preset = CLITestHelpers::createAlgorithmicReverbPreset (folder, 3.5f, 50, 20, 80, 0, 0.8f, 70, 30, 1.0f, "reverb.sorvelfx");
            expect (preset.existsAsFile(), "Should create preset file");
            const auto out = render (input, preset, folder, "output", "Algorithmic reverb CLI render should succeed and produce output");
            expect (out.existsAsFile());
            expect (reverbCliTailRmsDb (out, 1.0f) > -60.0f, "Output should have content");
            expect (CLITestHelpers::readAudioFileFacts (out).lengthInSamples > 44100, "the tail was not rendered");
        }

        beginTest ("Decay time parameter affects tail energy (comparative CLI test)");
        {
            const auto shortPreset = CLITestHelpers::createAlgorithmicReverbPreset (folder, 0.3f, 50, 0, 80, 0, 1.0f, 70, 30, 1.0f, "short_decay.sorvelfx");
            const auto shortOut = render (input, shortPreset, folder, "short_output", "Short decay processing should succeed");
            const auto longPreset = CLITestHelpers::createAlgorithmicReverbPreset (folder, 8.0f, 50, 0, 80, 0, 1.0f, 70, 30, 1.0f, "long_decay.sorvelfx");
            const auto longOut = render (input, longPreset, folder, "long_output", "Long decay processing should succeed");
            expect (shortOut.existsAsFile() && longOut.existsAsFile(), "Both should produce output files");
            // The same absolute stretch (0.5 … 0.9 s) of both, so the longer render's length is no factor.
            const auto a = CLITestHelpers::readAudioFile (shortOut), b = CLITestHelpers::readAudioFile (longOut);
            expect (a.has_value() && b.has_value() && a->getNumSamples() > 40000 && b->getNumSamples() > 40000, "both renders were read");
            if (a.has_value() && b.has_value() && a->getNumSamples() > 40000 && b->getNumSamples() > 40000)
                expect (a->getRMSLevel (0, 24000, 16000) < b->getRMSLevel (0, 24000, 16000),
                        "Long decay (8.0s) should have more tail energy than short decay (0.3s)");

            // An impulse through Hall: 1 … 2 s after it, a 0.3 s decay has fallen
            // by far more than 60 dB, an 8 s decay by under 15 dB.
            const auto shortHall = CLITestHelpers::createAlgorithmicReverbPreset (folder, 0.3f, 0, 0, 100, 0, 1.0f, 70, 0, 1.0f, "short_hall.sorvelfx");
            const auto longHall = CLITestHelpers::createAlgorithmicReverbPreset (folder, 8.0f, 0, 0, 100, 0, 1.0f, 70, 0, 1.0f, "long_hall.sorvelfx");
            const double shortTail = reverbCliEnergyBetween (render (impulse, shortHall, folder, "short_hall_output", "Short Hall impulse render should succeed"), 1.0, 2.0);
            const double longTail = reverbCliEnergyBetween (render (impulse, longHall, folder, "long_hall_output", "Long Hall impulse render should succeed"), 1.0, 2.0);
            expect (longTail > 1.0e-4, "the 8 s tail has energy after 1 s: " + juce::String (longTail));
            expect (longTail > 1000.0 * shortTail,
                    "the 8 s tail carries far more energy after 1 s than the 0.3 s tail: " + juce::String (longTail) + " vs " + juce::String (shortTail));
        }

        beginTest ("Mix parameter: dry passthrough vs wet output (comparative CLI test)");
        {
            const auto dryPreset = CLITestHelpers::createAlgorithmicReverbPreset (folder, 3.5f, 50, 0, 80, 0, 0.0f, 70, 30, 1.0f, "dry.sorvelfx");
            const auto dry = render (input, dryPreset, folder, "dry_output", "Dry processing should succeed");
            const auto wetPreset = CLITestHelpers::createAlgorithmicReverbPreset (folder, 3.5f, 50, 0, 80, 0, 1.0f, 70, 30, 1.0f, "wet.sorvelfx");
            const auto wet = render (input, wetPreset, folder, "wet_output", "Wet processing should succeed");
            const float inRms = reverbCliTailRmsDb (input, 1.0f);
            const float dryRms = reverbCliTailRmsDb (dry, 1.0f);
            expect (std::abs (dryRms - inRms) < 3.0f, "Dry output (mix=0) should approximate input RMS");
            expect (CLITestHelpers::getMaxSampleDifference (dry, wet) > 0.01f, "Wet output (mix=1) should differ from dry passthrough");
        }

        beginTest ("Pre-delay affects onset timing (comparative CLI test)");
        {
            const auto p0 = CLITestHelpers::createAlgorithmicReverbPreset (folder, 2.5f, 30, 0, 80, 0, 1.0f, 70, 30, 1.0f, "no_delay.sorvelfx");
            const auto o0 = render (input, p0, folder, "nodelay_output", "No-delay processing should succeed");
            const auto p1 = CLITestHelpers::createAlgorithmicReverbPreset (folder, 2.5f, 30, 100, 80, 0, 1.0f, 70, 30, 1.0f, "with_delay.sorvelfx");
            const auto o1 = render (input, p1, folder, "delay_output", "Pre-delay processing should succeed");
            expect (reverbCliOnsetSeconds (o0, 0.01f) < reverbCliOnsetSeconds (o1, 0.01f), "100ms pre-delay should produce later onset than 0ms");

            // With an impulse and no modulation the pre-delay shifts the whole
            // response: the onset moves by 100 ms (4800 frames at 48 kHz).
            const auto h0 = CLITestHelpers::createAlgorithmicReverbPreset (folder, 2.5f, 30, 0, 80, 0, 1.0f, 70, 0, 1.0f, "impulse_no_delay.sorvelfx");
            const auto h1 = CLITestHelpers::createAlgorithmicReverbPreset (folder, 2.5f, 30, 100, 80, 0, 1.0f, 70, 0, 1.0f, "impulse_delay.sorvelfx");
            const double onset0 = reverbCliOnsetSeconds (render (impulse, h0, folder, "impulse_nodelay_output", "Impulse render without pre-delay should succeed"), 1.0e-3f);
            const double onset1 = reverbCliOnsetSeconds (render (impulse, h1, folder, "impulse_delay_output", "Impulse render with pre-delay should succeed"), 1.0e-3f);
            expectWithinAbsoluteError (onset1 - onset0, 0.1, 0.001, "the 100 ms pre-delay delays the onset by 100 ms");
        }

        beginTest ("Representative algorithm presets produce valid output");
        {
            for (auto [index, name] : { std::pair<int, const char*> { 0, "Hall" }, { 2, "Plate" } })
            {
                const auto lower = juce::String (name).toLowerCase();
                const auto preset = CLITestHelpers::createAlgorithmicReverbPreset (folder, 3.5f, 40, 15, 80, index, 1.0f, 70, 30, 1.0f, lower + ".sorvelfx");
                const auto out = render (input, preset, folder, lower + "_output", juce::String (name) + " algorithm CLI render should succeed and produce output");
                const float level = reverbCliTailRmsDb (out, 1.0f);
                expect (level > -60.0f && std::isfinite (level), juce::String (name) + " output should have content");
            }
        }

        beginTest ("An impulse through Hall renders a finite tail that still sounds after 1 s and decays");
        {
            const auto preset = CLITestHelpers::createAlgorithmicReverbPreset (folder, 2.0f, 0, 0, 100, 0, 1.0f, 70, 0, 1.0f, "impulse_hall.sorvelfx");
            const auto out = render (impulse, preset, folder, "impulse_output", "Impulse render through Hall should succeed");
            const auto audio = CLITestHelpers::readAudioFile (out);
            expect (audio.has_value(), "the impulse render was read");
            if (audio.has_value())
            {
                const int frames = audio->getNumSamples();
                expect (frames > 2 * 48000, "the tail was not rendered: " + juce::String (frames) + " frames");
                bool finite = true;
                for (int c = 0; c < audio->getNumChannels(); ++c)
                    for (int i = 0; i < frames; ++i)
                        finite = finite && std::isfinite (audio->getSample (c, i));
                expect (finite, "every sample of the tail is finite");
                if (frames > 2 * 48000)
                {
                    const float afterOne = audio->getRMSLevel (0, 48000, 4800), last = audio->getRMSLevel (0, frames - 4800, 4800);
                    expect (afterOne > 1.0e-5f, "no energy after 1 s: " + juce::String (afterOne));
                    expect (last < afterOne, "the tail does not decay");
                }
            }
        }

        beginTest ("A 10-channel file through the reverb fails that file with a clear error and writes nothing");
        {
            juce::AudioBuffer<float> wide (10, 4800);
            for (int c = 0; c < 10; ++c)
                for (int i = 0; i < 4800; ++i)
                    wide.setSample (c, i, 0.1f * (float) std::sin (0.01 * (c + 1) * i));
            const auto source = folder.getChildFile ("ten.wav");
            expect (CLITestHelpers::writeAudioFile (source, wide, 48000.0, 32), "the 10-channel file was written");
            const auto preset = CLITestHelpers::createAlgorithmicReverbPreset (folder, 2.0f, 50, 0, 80, 0, 1.0f, 70, 30, 1.0f, "wide.sorvelfx");
            const auto out = folder.getChildFile ("wide_output");
            out.createDirectory();
            const auto result = CLITestHelpers::runSorvel (CLITestHelpers::buildBatchArguments (source, preset, out), 180000);
            expectEquals (result.exitCode, 1, "the file fails, the run ends in order: " + result.describeFailure());
            expect (result.failedCleanly(), result.describeFailure());
            expect (result.output.contains ("carries at most 8"), "the error names the channel limit");
            expect (reverbCliFirstWav (out) == juce::File(), "no output was written");
        }

        folder.deleteRecursively();
    }
};

static AlgorithmicReverbNodeCLITests algorithmicReverbNodeCLITests;

} // namespace sorvel::tests
