#include "BatchTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestEngineManager.h"

#include <sorvel_core/utils/ConsoleInterrupt.h>

#include <sys/stat.h>
#include <unistd.h>

namespace sorvel::tests
{

/** Runs that end before the file loop: every refused configuration, the
    pre-set cancellation and the second run on one processor, each as a real
    executeProcessing over real files with the command line's options (full
    infrastructure). The per-file step is replaced by a counter, so nothing
    is rendered and a case can prove that no file was reached. */
class HeadlessBatchConfigurationTests : public SorvelUnitTest
{
public:
    HeadlessBatchConfigurationTests() : SorvelUnitTest ("Headless Batch Configuration", "Integration/Batch") {}

    using Options = HeadlessBatchProcessor::ProcessingOptions;

    struct Case
    {
        const char* name;
        std::function<void (Options&, const juce::File& folder)> arrange;
        juce::String expectedError;      ///< "{folder}" and "{input}" are replaced; empty: no error line expected
        TerminationCause cause;
    };

    void runTest() override
    {
        auto* engine = TestEngineManager::getSharedEngine();
        beginTest ("engine");
        expect (engine != nullptr, "The shared test engine should exist");
        if (engine == nullptr)
            return;

        resetConsoleInterruptForTesting();
        const bool isRoot = ::geteuid() == 0;

        static const char* const noConnections =
            R"({"graph": {"nodes": [{"id": 1, "type": "Input"}, {"id": 2, "type": "Output"}], "connections": []}})";
        static const char* const activeOutputZero =
            R"({"graph": {"nodes": [{"id": 1, "type": "Input"}, {"id": 2, "type": "Output"}],
                          "connections": [{"sourceNodeId": 1, "destNodeId": 2}], "activeOutputNode": 0}})";

        const std::vector<Case> cases {
            { "preset without connections",
              [] (Options& o, const juce::File& f) { o.presetFile = batchfixtures::writePresetText (f.getChildFile ("p.sorvelfx"), noConnections); },
              "Validation failed: Invalid preset file: Preset graph has no connections", TerminationCause::ConfigError },
            { "preset whose active output is 0",
              [] (Options& o, const juce::File& f) { o.presetFile = batchfixtures::writePresetText (f.getChildFile ("p.sorvelfx"), activeOutputZero); },
              "Validation failed: Invalid preset file: Preset graph activeOutputNode is missing or invalid", TerminationCause::ConfigError },
            { "output folder that cannot be written",
              [] (Options& o, const juce::File& f)
              {
                  const auto out = f.getChildFile ("locked");
                  out.createDirectory();
                  ::chmod (out.getFullPathName().toRawUTF8(), 0555);
                  o.outputDirectory = out;
              },
              "Validation failed: Output directory is not writable: {folder}/locked", TerminationCause::ConfigError },
            { "preset name the catalog does not know",
              [] (Options& o, const juce::File&)
              {
                  o.presetFile = juce::File();
                  o.presetArgument = "No Such Preset";
              },
              "Validation failed: Preset file does not exist: No Such Preset", TerminationCause::ConfigError },
            { "zero worker threads",
              [] (Options& o, const juce::File&) { o.maxThreads = 0; },
              "Validation failed: Invalid thread count: 0 (must be at least 1)", TerminationCause::ConfigError },
            { "empty input folder",
              [] (Options& o, const juce::File& f)
              {
                  const auto empty = f.getChildFile ("empty");
                  empty.createDirectory();
                  o.inputPath = empty;
                  o.outputDirectory = f.getChildFile ("not-made");
              },
              "Validation failed: No audio files found in: {folder}/empty", TerminationCause::ConfigError },
            { "interrupt requested before the first file",
              [] (Options&, const juce::File&) { requestConsoleInterrupt(); },
              {}, TerminationCause::Cancelled },
        };

        for (const auto& c : cases)
        {
            beginTest (juce::String ("Refused run: ") + c.name);
            ScopedTestFolder folder ("BatchConfiguration");
            const auto input = folder.child ("in");
            input.createDirectory();
            batchfixtures::writeShortWav (input, "a.wav");
            auto options = batchfixtures::commandLineOptions (input, batchfixtures::writeTwoNodePreset (folder.child ("valid.sorvelfx")));
            c.arrange (options, folder.get());

            if (isRoot && juce::String (c.name).contains ("cannot be written"))
            {
                markSkipped (c.name, "write permission bits do not bind the super-user");
                continue;
            }

            int filesReached = 0;
            HeadlessBatchProcessor processor (*engine, nullptr, nullptr);
            processor.setFileProcessorForTesting ([&filesReached] (const juce::File&, const Options&, uint32_t, juce::String&)
            {
                ++filesReached;
                return RenderResult::Success;
            });
            auto results = processor.executeProcessing (options);
            resetConsoleInterruptForTesting();

            expectEquals ((int) results.terminationCause, (int) c.cause, c.name);
            expectEquals (results.totalFiles, 0, "A refused run counts no file");
            expectEquals (filesReached, 0, "No file is reached");
            expectEquals (computeCliExitCode (results, false), 2, "A refused run exits with 2");
            if (c.expectedError.isEmpty())
            {
                expect (results.errors.isEmpty(), "No error line: " + results.errors.joinIntoString (" | "));
            }
            else
            {
                const auto expected = c.expectedError.replace ("{folder}", folder.get().getFullPathName());
                expectEquals (results.errors.joinIntoString (" | "), expected);
                expectEquals (results.errorCollector->getErrorCountByCategory ("Validation"), 1);
            }

            if (juce::String (c.name) == "empty input folder")
                expect (! folder.child ("not-made").exists(), "Validation creates nothing: the missing output folder is still missing");

            ::chmod (folder.child ("locked").getFullPathName().toRawUTF8(), 0755);
        }

        beginTest ("A processor serves one batch: the second run is a configuration error, never a cancellation");
        {
            ScopedTestFolder folder ("BatchSecondRun");
            const auto input = folder.child ("in");
            input.createDirectory();
            batchfixtures::writeShortWav (input, "a.wav");
            auto options = batchfixtures::commandLineOptions (input, batchfixtures::writeTwoNodePreset (folder.child ("valid.sorvelfx")));
            options.maxThreads = 0;   // the first run is refused by validation, after the run guard

            HeadlessBatchProcessor processor (*engine, nullptr, nullptr);
            auto first = processor.executeProcessing (options);
            expectEquals ((int) first.terminationCause, (int) TerminationCause::ConfigError);

            options.maxThreads = 1;
            auto second = processor.executeProcessing (options);
            expectEquals ((int) second.terminationCause, (int) TerminationCause::ConfigError, "cause 4, not 1");
            expectEquals (second.totalFiles, 0);
            expectEquals (computeCliExitCode (second, false), 2);
            expect (second.errors.joinIntoString ("|").contains ("already"), second.errors.joinIntoString ("|"));
        }
    }
};

static HeadlessBatchConfigurationTests headlessBatchConfigurationTests;

} // namespace sorvel::tests
