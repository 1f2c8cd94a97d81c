// The exit codes of batch mode (0, 1, 2, 130) from the real executable, the
// one exit-code rule as a table, and the agreement between a process's exit
// code and the "summary.exitCode" of the render report it wrote.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLIPresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/AsyncSorvelSubprocess.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/cli/BatchExitCode.h>
#include <sorvel_engine_bridge/batch/BatchResults.h>

#include <csignal>

namespace sorvel::tests
{

class CLIExitCodeTests : public SorvelUnitTest
{
public:
    CLIExitCodeTests() : SorvelUnitTest ("CLI Exit Code Tests", "Integration/CLI") {}

    void runTest() override
    {
        configurationErrors();
        exitCodeRule();
        reportWriteFailure();
        allFilesFail();
        dryRun();
        interruptedRun();
    }

private:
    /** A case's scratch folder with "output", "input.wav" (440 Hz, 0.5, 0.5 s,
        44100 Hz, stereo, 24-bit) and "passthrough.sorvelfx"; removed at the
        end unless SORVEL_KEEP_TEST_ARTIFACTS is set. */
    struct Fixture
    {
        explicit Fixture (const juce::String& name, bool withInput = true, bool withPreset = true)
            : scratch (CLITestHelpers::createTestOutputDirectory (name)), output (scratch.getChildFile ("output"))
        {
            output.createDirectory();
            if (withInput)
                input = CLITestHelpers::createTestWavFile (scratch, "input.wav", 440.0, 0.5f, 0.5, 44100.0, 2, 24);
            if (withPreset)
                preset = CLITestHelpers::createPassthroughPreset (scratch, "passthrough.sorvelfx");
        }

        ~Fixture()
        {
            if (juce::SystemStats::getEnvironmentVariable ("SORVEL_KEEP_TEST_ARTIFACTS", {}).isEmpty())
                scratch.deleteRecursively();
        }

        juce::StringArray base() const
        {
            return { "--batch-process", "--input", input.getFullPathName(), "--preset", preset.getFullPathName(),
                     "--output-dir", output.getFullPathName() };
        }

        juce::File scratch, output, input, preset;
    };

    static CliRunResult run (const juce::StringArray& args) { return CLITestHelpers::runSorvel (args, 30000); }

    void expectExit (const CliRunResult& r, int expected, const juce::String& prefix, int excerpt = 500)
    {
        expectEquals (r.exitCode, expected, prefix + juce::String (r.exitCode) + "\nOutput: " + r.output.substring (0, excerpt));
    }

    /** "summary.exitCode" of a report, or -999 when the file, its JSON or
        the field is missing. */
    static int readRenderReportExitCode (const juce::File& report)
    {
        const auto root = juce::JSON::parse (report.loadFileAsString());
        if (auto* object = root.getDynamicObject())
            if (auto* summary = object->getProperty ("summary").getDynamicObject())
                if (summary->hasProperty ("exitCode"))
                    return (int) summary->getProperty ("exitCode");
        return -999;
    }

    void configurationErrors()
    {
        struct Row
        {
            const char* test;
            const char* folder;
            enum { full, noInput, noPreset, missingPreset, emptyInput } inputs;
            juce::StringArray extra;
            const char* prefix;
            const char* keywordMessage;   ///< null: no keyword check
            juce::StringArray keywords;
        };
        const Row rows[] = {
            { "Negative sample rate returns exit code 2", "ExitCode2_NegativeSampleRate", Row::full,
              { "--output-sample-rate", "-48000" }, "Negative sample rate should return exit code 2. Got: ",
              "Error should mention sample rate issue", { "sample", "rate", "invalid", "negative" } },
            { "Non-numeric sample rate returns exit code 2", "ExitCode2_NonNumericSampleRate", Row::full,
              { "--output-sample-rate", "48khz" }, "Non-numeric sample rate should return exit code 2. Got: ", nullptr, {} },
            { "Malformed sample rate (double decimal) returns exit code 2", "ExitCode2_MalformedSampleRate", Row::full,
              { "--output-sample-rate", "44.1.1" }, "Malformed sample rate (44.1.1) should return exit code 2. Got: ", nullptr, {} },
            { "Invalid bit depth (64) returns exit code 2", "ExitCode2_InvalidBitDepth", Row::full,
              { "--output-bit-depth", "64" }, "Invalid bit depth (64) should return exit code 2. Got: ",
              "Error should mention valid bit depths", { "bit", "depth", "16", "24", "32" } },
            { "Invalid normalization type returns exit code 2", "ExitCode2_InvalidNormType", Row::full,
              { "--normalization", "loudness" }, "Invalid normalization type should return exit code 2. Got: ",
              "Error should mention valid normalization types", { "normalization", "peak", "rms", "lufs" } },
            { "Target loudness out of range (+5) returns exit code 2", "ExitCode2_LoudnessOutOfRange", Row::full,
              { "--normalization", "lufs", "--target-loudness", "+5" },
              "Target loudness +5 (out of range) should return exit code 2. Got: ", nullptr, {} },
            { "Max threads 0 returns exit code 2", "ExitCode2_ZeroThreads", Row::full, { "--max-threads", "0" },
              "Max threads 0 should return exit code 2. Got: ", nullptr, {} },
            { "Missing --input argument returns exit code 2", "ExitCode2_MissingInput", Row::noInput, {},
              "Missing --input should return exit code 2. Got: ", "Error should mention missing input",
              { "input", "required", "missing" } },
            { "Missing --preset argument returns exit code 2", "ExitCode2_MissingPreset", Row::noPreset, {},
              "Missing --preset should return exit code 2. Got: ", "Error should mention missing preset",
              { "preset", "required", "missing" } },
            { "Non-existent preset file returns exit code 2", "ExitCode2_NonExistentPreset", Row::missingPreset, {},
              "Non-existent preset should return exit code 2. Got: ", "Error should mention preset not found",
              { "not found", "does not exist", "preset", "error" } },
            { "Invalid output override format returns exit code 2", "ExitCode2_InvalidOverrideFormat", Row::full,
              { "--output-override", "MixNoColonHere" }, "Invalid override format should return exit code 2. Got: ",
              "Error should mention override format issue", { "override", "format", "syntax", "invalid" } },
            { "Empty input directory returns exit code 2", "ExitCode2_EmptyInputDir", Row::emptyInput, {},
              "Empty input directory should return exit code 2. Got: ", "Error should mention no files to process",
              { "no files", "empty", "0 file", "nothing to process" } },
        };

        for (auto& row : rows)
        {
            beginTest (row.test);
            Fixture f (row.folder, row.inputs != Row::noInput, row.inputs != Row::noPreset);

            juce::StringArray args { "--batch-process" };
            if (row.inputs == Row::emptyInput)
            {
                const auto empty = f.scratch.getChildFile ("empty_input");
                empty.createDirectory();
                args.addArray ({ "--input", empty.getFullPathName() });
            }
            else if (row.inputs != Row::noInput)
                args.addArray ({ "--input", f.input.getFullPathName() });

            if (row.inputs == Row::missingPreset)
                args.addArray ({ "--preset", f.scratch.getChildFile ("does_not_exist.sorvelfx").getFullPathName() });
            else if (row.inputs != Row::noPreset)
                args.addArray ({ "--preset", f.preset.getFullPathName() });

            args.addArray ({ "--output-dir", f.output.getFullPathName() });
            args.addArray (row.extra);

            const auto r = run (args);
            expectExit (r, 2, row.prefix);
            if (row.keywordMessage != nullptr)
            {
                bool mentioned = false;
                for (auto& k : row.keywords)
                    mentioned = mentioned || r.output.containsIgnoreCase (k);
                expect (mentioned, row.keywordMessage);
            }
        }
    }

    void exitCodeRule()
    {
        using C = TerminationCause;
        struct Row
        {
            const char* test;
            C cause;
            int total, ok, failed, skipped, cancelled;
            bool reportFailed;
            int expected;
            const char* message;
        };
        const Row rows[] = {
            { "computeCliExitCode: empty batch returns exit 2", C::Completed, 0, 0, 0, 0, 0, false, 2,
              "totalFiles == 0 must always mean exit 2, regardless of cause" },
            { "computeCliExitCode: ConfigError cause returns exit 2", C::ConfigError, 3, 3, 0, 0, 0, false, 2,
              "A hard config/template error (N5) must exit 2 even with totalFiles > 0" },
            { "computeCliExitCode: Cancelled cause returns exit 130", C::Cancelled, 5, 2, 0, 0, 0, false, 130,
              "An explicit Cancelled cause must exit 130 (SIGINT convention)" },
            { "computeCliExitCode: Cancelled cause returns 130 even with a ZERO residual", C::Cancelled, 4, 2, 0, 0, 2, false, 130,
              "Cancelled must win even when the bucket residual is zero" },
            { "computeCliExitCode: Fatal cause returns exit 1, even with a positive residual", C::Fatal, 5, 1, 0, 0, 0, false, 1,
              "An escaped exception (F4) must exit 1, not 130, regardless of the residual" },
            { "computeCliExitCode: reportWriteFailed returns exit 1", C::Completed, 3, 3, 0, 0, 0, true, 1,
              "A failed --render-report write (N4) must exit 1 even though every file rendered successfully" },
            { "computeCliExitCode: FailFast cause returns exit 1", C::FailFast, 3, 0, 1, 0, 0, false, 1,
              "--fail-fast aborting on the first failure must exit 1" },
            { "computeCliExitCode: failedFiles > 0 returns exit 1", C::Completed, 3, 2, 1, 0, 0, false, 1,
              "Any render failure must exit 1" },
            { "computeCliExitCode: skipped-only run returns exit 0 (skip is success)", C::Completed, 3, 0, 0, 3, 0, false, 0,
              "An idempotent re-run where every output already existed is success, not failure (N10)" },
            { "computeCliExitCode: clean success returns exit 0", C::Completed, 3, 3, 0, 0, 0, false, 0,
              "All files processed, nothing else flagged -> exit 0" },
            { "computeCliExitCode: a valid dry-run (all-zero buckets) returns exit 0", C::Completed, 3, 0, 0, 0, 0, false, 0,
              "A clean dry-run must exit 0, not be misread as a reconciliation failure" },
            { "computeCliExitCode: reconciliation mismatch fails defensively (exit 1)", C::Completed, 5, 2, 0, 1, 0, false, 1,
              "A nonzero-but-mismatched reconciliation (accounted != totalFiles) must refuse to report success" },
        };

        for (auto& row : rows)
        {
            beginTest (row.test);
            ProcessingResults results;
            results.terminationCause = row.cause;
            results.totalFiles = row.total;
            results.successfulFiles = row.ok;
            results.failedFiles = row.failed;
            results.skippedFiles = row.skipped;
            results.cancelledFiles = row.cancelled;
            expectEquals (computeCliExitCode (results, row.reportFailed), row.expected, row.message);
            expectEquals (computeBatchExitCode ((int) row.cause, row.total, row.ok, row.failed, row.skipped, row.cancelled,
                                                row.reportFailed),
                          row.expected, row.message);
        }
    }

    void reportWriteFailure()
    {
        beginTest ("--render-report write failure yields nonzero exit (N4)");
        // A read-only folder does not stop root; a regular file where the
        // report's folder should be stops everyone.
        Fixture f ("ExitCode_N4_ReadOnlyReportDir");
        const auto blocker = f.scratch.getChildFile ("readonly_reports");
        blocker.replaceWithText ("not a folder");
        const auto report = blocker.getChildFile ("run.json");

        auto args = f.base();
        args.addArray ({ "--render-report", report.getFullPathName() });
        const auto r = run (args);
        expectExit (r, 1, "A clean render whose --render-report write failed must exit nonzero (N4), not 0. Got: ");
        expect (! report.existsAsFile(), "Report file should not exist in the read-only directory when the write failed");
        expect (r.standardError.contains ("WARNING: Failed to write --render-report to " + report.getFullPathName()), r.standardError);
    }

    void allFilesFail()
    {
        beginTest ("All-files-fail: process exit and report summary.exitCode AGREE (N9)");
        Fixture f ("ExitCode_N9_AllFail", false, true);
        const auto inputFolder = f.scratch.getChildFile ("input");
        inputFolder.createDirectory();
        for (int i = 0; i < 3; ++i)
        {
            juce::MemoryBlock bytes ("NOT A VALID WAV FILE HEADER", 27);
            for (int k = 0; k < 1000; ++k)
            {
                const auto counted = static_cast<uint8_t> (k % 256);
                bytes.append (&counted, 1);
            }
            inputFolder.getChildFile ("corrupt_" + juce::String (i) + ".wav").replaceWithData (bytes.getData(), bytes.getSize());
        }
        const auto report = f.scratch.getChildFile ("report.json");

        const auto r = run ({ "--batch-process", "--input", inputFolder.getFullPathName(), "--preset", f.preset.getFullPathName(),
                              "--output-dir", f.output.getFullPathName(), "--render-report", report.getFullPathName() });
        expectExit (r, 1, "All files failing to render should exit 1. Got: ", 800);
        expect (report.existsAsFile(), "Render report should still be written even though every file failed");
        if (report.existsAsFile())
        {
            const auto fromReport = readRenderReportExitCode (report);
            expectEquals (fromReport, r.exitCode, "N9: report summary.exitCode must AGREE with the actual process exit code. report="
                                                      + juce::String (fromReport) + " process=" + juce::String (r.exitCode));
        }
    }

    void dryRun()
    {
        beginTest ("Dry-run --render-report: process exit and summary.exitCode both 0 (N9)");
        Fixture f ("ExitCode_N9_DryRun");
        const auto report = f.scratch.getChildFile ("dryrun_report.json");
        const auto r = run ({ "--batch-process", "--dry-run", "--input", f.input.getFullPathName(), "--preset",
                              f.preset.getFullPathName(), "--output-dir", f.output.getFullPathName(), "--render-report",
                              report.getFullPathName() });
        expectExit (r, 0, "A clean dry run must exit 0. Got: ");
        expect (report.existsAsFile(), "Dry-run --render-report must still write a report");
        if (report.existsAsFile())
        {
            const auto fromReport = readRenderReportExitCode (report);
            expectEquals (fromReport, r.exitCode, "N9: dry-run report summary.exitCode (" + juce::String (fromReport)
                                                      + ") must agree with the process exit (" + juce::String (r.exitCode)
                                                      + ") -- would be 2 without setTotalFiles");
        }
    }

    void interruptedRun()
    {
        beginTest ("SIGTERM mid-batch --render-report: process exit == summary.exitCode (N9/S4)");
        Fixture f ("ExitCode_SigtermMidBatch", false, true);
        const auto inputFolder = f.scratch.getChildFile ("input");
        // Long enough that the signal lands while the first file renders.
        for (auto name : { "a.wav", "b.wav" })
            CLITestHelpers::createTestWavFile (inputFolder, name, 440.0, 0.5f, 60.0, 44100.0, 2, 24);
        const auto report = f.scratch.getChildFile ("report.json");

        AsyncSorvelSubprocess child;
        expect (child.start ({ "--batch-process", "--input", inputFolder.getFullPathName(), "--preset", f.preset.getFullPathName(),
                               "--output-dir", f.output.getFullPathName(), "--render-report", report.getFullPathName(),
                               "--max-threads", "1" }));
        expect (child.waitForOutput ("=== Sorvel Standalone Batch Processing ===", 30000), child.collectOutput());
        expect (child.sendSignal (SIGTERM));
        const bool ended = child.waitForExit (60000);
        expect (ended, "the interrupted batch should end by itself");
        if (! ended)
        {
            child.forceKill();
            return;
        }

        // Where the signal lands (start-up, a render, the summary) decides
        // the code; whichever it is, the report must say the same.
        const auto code = child.getExitCode();
        expect (! child.wasKilledBySignal(), "an orderly end, not a death by signal: " + child.collectOutput());
        expect (report.existsAsFile(), "The interrupted run should still write its report");
        if (report.existsAsFile())
            expectEquals (readRenderReportExitCode (report), code, "The report's summary.exitCode must equal the process exit code");
    }
};

static CLIExitCodeTests cliExitCodeTests;

} // namespace sorvel::tests
