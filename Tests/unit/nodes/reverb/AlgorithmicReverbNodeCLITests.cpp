// The algorithmic reverb through batch mode of the real executable: presets
// Input -> AlgorithmicReverb -> Output rendered as a child process, the
// outputs measured (content, tail energy by decay time, dry at mix 0, a later
// onset with pre-delay, Hall and Plate).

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
        const auto folder = CLITestHelpers::createTestOutputDirectory ("AlgoReverbCli");
        const auto input = CLITestHelpers::createTestWavFile (folder, "input.wav", 440.0, 0.7f, 0.5, 44100.0, 2, 24);
        expect (input.existsAsFile(), "Should create input file");

        beginTest ("Basic algorithmic reverb processing produces valid output");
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
            if (a.has_value() && b.has_value() && a->getNumSamples() > 40000 && b->getNumSamples() > 40000)
                expect (a->getRMSLevel (0, 24000, 16000) < b->getRMSLevel (0, 24000, 16000),
                        "Long decay (8.0s) should have more tail energy than short decay (0.3s)");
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

        folder.deleteRecursively();
    }
};

static AlgorithmicReverbNodeCLITests algorithmicReverbNodeCLITests;

} // namespace sorvel::tests
