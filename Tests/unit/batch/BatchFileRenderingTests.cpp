#include "BatchTestFixtures.h"
#include "CLI/CLIPresetFiles.h"
#include "TestHelpers/LogLineCapture.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestEngineManager.h"

#include <sorvel_core/utils/Settings.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <sstream>

namespace sorvel::tests
{

namespace
{
    /** A stereo signal whose channels differ, so a swap or a fold would show. */
    juce::File fileRenderingWriteSignal (const juce::File& folder, const juce::String& name, int frames, int seed)
    {
        juce::AudioBuffer<float> buffer (2, frames);
        juce::Random random (seed);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, 0.5f * (float) std::sin (0.013 * (c + 1) * i) + 0.1f * (random.nextFloat() - 0.5f));
        const auto file = folder.getChildFile (name);
        writeBufferAsWav (file, buffer, 44100.0, 32);
        return file;
    }

    juce::AudioBuffer<float> fileRenderingReadAll (const juce::File& file)
    {
        auto reader = createReaderForFile (file);
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        return buffer;
    }

    /** Files in the folder whose names carry a staging or scratch marker. */
    int fileRenderingLeftovers (const juce::File& folder)
    {
        int count = 0;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
            if (f.getFileName().contains (".part-") || f.getFileName().contains (".rtmp-"))
                ++count;
        return count;
    }

    /** The preset's own output folder set to folderTemplate (the saved preset is edited as text). */
    bool fileRenderingSetPresetFolder (const juce::File& preset, const juce::String& folderTemplate)
    {
        const auto text = preset.loadFileAsString();
        const auto edited = text.replace ("\"pathTemplate\": \"\"", "\"pathTemplate\": \"" + folderTemplate + "\"");
        return edited != text && preset.replaceWithText (edited);
    }

    /** Standard output collected while it lives. */
    class FileRenderingStdoutCapture
    {
    public:
        FileRenderingStdoutCapture() : previous (std::cout.rdbuf (captured.rdbuf())) {}
        ~FileRenderingStdoutCapture() { std::cout.rdbuf (previous); }
        juce::String text() const { return juce::String (captured.str()); }

    private:
        std::ostringstream captured;
        std::streambuf* previous;
    };

    /** Puts the user's absolute-folder setting back however the case ends. */
    struct FileRenderingScopedAbsoluteFolderSetting
    {
        explicit FileRenderingScopedAbsoluteFolderSetting (bool allow)
            : previous (Settings::getInstance().getAllowAbsolutePresetOutputFolders())
        {
            Settings::getInstance().setAllowAbsolutePresetOutputFolders (allow);
        }
        ~FileRenderingScopedAbsoluteFolderSetting() { Settings::getInstance().setAllowAbsolutePresetOutputFolders (previous); }
        bool previous;
    };
}

/** A batch rendered for real: inputs in a temporary folder go through a saved
    Input → Gain → Output preset into WAV files named by the output's
    template, with the claims, overwrite rule, preset folder check,
    cancellation and dry run the command line relies on. */
class BatchFileRenderingTests : public SorvelUnitTest
{
public:
    BatchFileRenderingTests() : SorvelUnitTest ("Batch Per-File Rendering", "Batch") {}

    void runTest() override
    {
        auto* engine = TestEngineManager::getSharedEngine();
        ScopedTestFolder root ("BatchFileRendering");
        const auto presets = root.child ("presets");
        const auto gainPreset = CLITestHelpers::createGainPreset (presets, -6.0f, "gain.sorvelfx");

        beginTest ("Two WAVs through Input -> Gain (-6 dB) -> Output: both outputs under their template names, scaled");
        {
            expect (engine != nullptr && gainPreset.existsAsFile(), "engine and preset");
            const auto inputs = root.child ("two_in");
            inputs.createDirectory();
            const auto a = fileRenderingWriteSignal (inputs, "alpha.wav", 22050, 11);
            const auto b = fileRenderingWriteSignal (inputs, "beta.wav", 30000, 12);
            const float gain = std::pow (10.0f, -6.0f / 20.0f);

            for (int threads : { 1, 2 })
            {
                const auto out = root.child ("two_out_" + juce::String (threads));
                auto options = batchfixtures::commandLineOptions (inputs, gainPreset);
                options.outputDirectory = out;
                options.maxThreads = threads;
                HeadlessBatchProcessor processor (*engine, nullptr, nullptr);
                const auto results = processor.executeProcessing (options);

                expectEquals ((int) results.terminationCause, (int) TerminationCause::Completed, results.errors.joinIntoString ("; "));
                expectEquals (results.successfulFiles, 2, "threads " + juce::String (threads) + ": " + results.errors.joinIntoString ("; "));
                for (const auto& input : { a, b })
                {
                    const auto output = out.getChildFile (input.getFileNameWithoutExtension() + "_gain.wav");
                    expect (output.existsAsFile(), "missing " + output.getFullPathName());
                    const auto source = fileRenderingReadAll (input);
                    const auto rendered = fileRenderingReadAll (output);
                    expectEquals (rendered.getNumChannels(), 2);
                    expectEquals (rendered.getNumSamples(), source.getNumSamples(), "frames of " + output.getFileName());
                    float worst = rendered.getNumSamples() == source.getNumSamples() ? 0.0f : 1.0f;
                    for (int c = 0; c < juce::jmin (2, rendered.getNumChannels()); ++c)
                        for (int i = 0; i < juce::jmin (rendered.getNumSamples(), source.getNumSamples()); ++i)
                            worst = std::max (worst, std::abs (rendered.getSample (c, i) - source.getSample (c, i) * gain));
                    expectLessOrEqual (worst, 1.0e-5f, "largest difference from input x 10^(-6/20) in " + output.getFileName());
                }
                expectEquals (fileRenderingLeftovers (out), 0, "staging files left behind");
            }
        }

        beginTest ("Two inputs resolving to one path: the second is skipped with the claim line");
        {
            const auto inputs = root.child ("claim_in");
            inputs.createDirectory();
            fileRenderingWriteSignal (inputs, "one.wav", 4410, 21);
            fileRenderingWriteSignal (inputs, "two.wav", 4410, 22);
            const auto preset = CLITestHelpers::createGainPreset (presets, -6.0f, "same_name.sorvelfx", "32float", "shared");
            const auto out = root.child ("claim_out");
            auto options = batchfixtures::commandLineOptions (inputs, preset);
            options.outputDirectory = out;
            options.maxThreads = 1;
            // Even when outputs may be replaced, one input never replaces another's.
            options.overwriteOutputs = true;

            LogLineCapture log;
            HeadlessBatchProcessor processor (*engine, nullptr, nullptr);
            const auto results = processor.executeProcessing (options);
            expectEquals (results.successfulFiles, 1, results.errors.joinIntoString ("; "));
            expectEquals (results.skippedFiles, 1);
            expectEquals (results.failedFiles, 0);
            expect (out.getChildFile ("shared.wav").existsAsFile());
            expectEquals (log.countContaining ("Skipping: output path already claimed by another file in this batch: "
                                               + out.getChildFile ("shared.wav").getFullPathName()), 1);
        }

        beginTest ("An existing output without --overwrite-outputs is skipped and left untouched");
        {
            const auto inputs = root.child ("exists_in");
            inputs.createDirectory();
            const auto input = fileRenderingWriteSignal (inputs, "kept.wav", 4410, 31);
            const auto out = root.child ("exists_out");
            out.createDirectory();
            const auto existing = out.getChildFile ("kept_gain.wav");
            existing.replaceWithText ("earlier output");
            auto options = batchfixtures::commandLineOptions (input, gainPreset);
            options.outputDirectory = out;

            LogLineCapture log;
            HeadlessBatchProcessor processor (*engine, nullptr, nullptr);
            const auto results = processor.executeProcessing (options);
            expectEquals (results.skippedFiles, 1, results.errors.joinIntoString ("; "));
            expectEquals (results.successfulFiles, 0);
            expectEquals (existing.loadFileAsString(), juce::String ("earlier output"));
            expectEquals (log.countContaining ("Skipping: output already exists (use --overwrite-outputs to replace): "
                                               + existing.getFullPathName()), 1);
        }

        beginTest ("A preset's absolute folder: refused before any file, unless --output-dir or the setting says otherwise");
        {
            const auto inputs = root.child ("abs_in");
            inputs.createDirectory();
            const auto input = fileRenderingWriteSignal (inputs, "far.wav", 4410, 41);
            const auto presetFolder = root.child ("abs_preset_folder");
            const auto preset = CLITestHelpers::createGainPreset (presets, -6.0f, "absolute.sorvelfx");
            expect (fileRenderingSetPresetFolder (preset, presetFolder.getFullPathName()), "preset folder not set");

            struct Case { const char* name; bool outputDir; bool allow; bool refused; bool inPresetFolder; };
            const Case cases[] = {
                { "neither", false, false, true, false },
                { "--output-dir", true, false, false, false },
                { "setting on", false, true, false, true },
            };
            for (const auto& c : cases)
            {
                presetFolder.deleteRecursively();
                const auto out = root.child (juce::String ("abs_out_") + (c.outputDir ? "dir" : c.allow ? "allowed" : "none"));
                FileRenderingScopedAbsoluteFolderSetting setting (c.allow);
                auto options = batchfixtures::commandLineOptions (input, preset);
                if (c.outputDir)
                    options.outputDirectory = out;
                HeadlessBatchProcessor processor (*engine, nullptr, nullptr);
                const auto results = processor.executeProcessing (options);

                if (c.refused)
                {
                    expectEquals ((int) results.terminationCause, (int) TerminationCause::ConfigError, c.name);
                    expect (results.errors.joinIntoString ("\n").contains (
                                "Validation failed: Preset output folder is an absolute path: '" + presetFolder.getFullPathName()
                                + "'; pass --output-dir or a per-output path template, or enable allowAbsolutePresetOutputFolders in the settings"),
                            results.errors.joinIntoString ("; "));
                    expectEquals (results.successfulFiles + results.failedFiles + results.skippedFiles, 0, "a file was processed");
                }
                else
                {
                    expectEquals (results.successfulFiles, 1, juce::String (c.name) + ": " + results.errors.joinIntoString ("; "));
                }
                expect (presetFolder.getChildFile ("far_gain.wav").existsAsFile() == c.inPresetFolder, juce::String ("preset folder: ") + c.name);
                expect (out.getChildFile ("far_gain.wav").existsAsFile() == c.outputDir, juce::String ("--output-dir: ") + c.name);
            }
        }

        beginTest ("Cancelled half-way through a long file: Cancelled, nothing at the destination, no staging file");
        {
            const auto inputs = root.child ("cancel_in");
            inputs.createDirectory();
            const auto input = fileRenderingWriteSignal (inputs, "long.wav", 44100 * 30, 51);
            const auto out = root.child ("cancel_out");
            auto options = batchfixtures::commandLineOptions (input, gainPreset);
            options.outputDirectory = out;
            // Cancel once the render has started writing, i.e. half-way through.
            auto renderStarted = std::make_shared<std::atomic<bool>> (false);
            options.cancellationCheck = [out, renderStarted]
            {
                if (! renderStarted->load() && fileRenderingLeftovers (out) > 0)
                    renderStarted->store (true);
                return renderStarted->load();
            };

            HeadlessBatchProcessor processor (*engine, nullptr, nullptr);
            const auto results = processor.executeProcessing (options);
            expect (renderStarted->load(), "the render never started writing");
            expectEquals ((int) results.terminationCause, (int) TerminationCause::Cancelled, results.errors.joinIntoString ("; "));
            expectEquals (results.cancelledFiles, 1);
            expect (! out.getChildFile ("long_gain.wav").exists(), "a cancelled render left its destination");
            expectEquals (fileRenderingLeftovers (out), 0, "staging or scratch files left behind");
        }

        beginTest ("Dry run over three WAVs into a fresh folder: \"Would process 3 files\", folder not created");
        {
            const auto inputs = root.child ("dry_in");
            inputs.createDirectory();
            for (int i = 0; i < 3; ++i)
                fileRenderingWriteSignal (inputs, "dry" + juce::String (i) + ".wav", 4410, 60 + i);
            const auto out = root.child ("dry_out").getChildFile ("nested");
            auto options = batchfixtures::commandLineOptions (inputs, gainPreset);
            options.outputDirectory = out;
            options.dryRun = true;

            FileRenderingStdoutCapture console;
            HeadlessBatchProcessor processor (*engine, nullptr, nullptr);
            const auto results = processor.executeProcessing (options);
            const auto printed = console.text();
            expectEquals ((int) results.terminationCause, (int) TerminationCause::Completed, results.errors.joinIntoString ("; "));
            expectEquals (results.totalFiles, 3);
            expectEquals (results.finishedFiles(), 0);
            expectEquals (computeCliExitCode (results, false), 0);
            expect (printed.contains ("Would process 3 files"), printed);
            expect (! root.child ("dry_out").exists(), "the dry run created the output folder");
        }
    }
};

static BatchFileRenderingTests batchFileRenderingTests;

} // namespace sorvel::tests
