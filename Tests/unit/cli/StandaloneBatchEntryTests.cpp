// What the standalone batch path stands on before it renders anything: the
// batch log (requested and default), the critical-only logger it uses, the
// interrupt signals (exit 130, SIGPIPE ignored) of a real child process, and
// the entry-path utilities.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLIPresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "Main/StandaloneBatchLog.h"
#include "TestHelpers/AsyncSorvelSubprocess.h"
#include "TestHelpers/LogLineCapture.h"
#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/platform/Crash.h>
#include <sorvel_core/utils/CriticalFileLogger.h>
#include <sorvel_core/utils/EntryPathUtilities.h>

#include <csignal>
#include <thread>

namespace sorvel::tests
{

class StandaloneBatchEntryTests : public SorvelUnitTest
{
public:
    StandaloneBatchEntryTests() : SorvelUnitTest ("Standalone Batch Entry", "CLI") {}

    void runTest() override
    {
        scratch = juce::File::createTempFile ("batchentry");
        scratch.createDirectory();

        batchLog();
        interruptSignals();
        userApplicationData();
        entryPathUtilities();

        scratch.deleteRecursively();
    }

private:
    juce::File scratch;

    /** Runs fn with the batch log free to take the current logger, and puts
        the suite's logger back afterwards. */
    template <typename Fn>
    void withBatchLog (Fn&& fn)
    {
        auto* previous = juce::Logger::getCurrentLogger();
        fn();
        app::StandaloneBatchLog::close();
        juce::Logger::setCurrentLogger (previous);
    }

    void batchLog()
    {
        beginTest ("A requested log file becomes the current logger, with the start lines and the parse warnings");
        {
            const auto file = scratch.getChildFile ("nested").getChildFile ("deeper").getChildFile ("b.log");
            withBatchLog ([&]
            {
                expectEquals (app::StandaloneBatchLog::openRequested (file, { "first warning" }), 0);
                expect (app::StandaloneBatchLog::getFile() == file);
                juce::Logger::writeToLog ("ERROR: a problem worth keeping");
                juce::Logger::writeToLog ("a plain progress line");
            });

            const auto text = file.loadFileAsString();
            for (auto* line : { "=== Standalone Batch Processing Started ===", "(User-specified via --log-file)",
                                "WARNING: first warning", "ERROR: a problem worth keeping" })
                expect (text.contains (line), line);
            expect (text.contains ("Log file: " + file.getFullPathName()));
            expect (! text.contains ("a plain progress line"), "the critical-only filter drops ordinary lines");
        }

        beginTest ("A log file that cannot be made is refused with exit code 2 and nothing opened");
        {
            const auto blocker = scratch.getChildFile ("a_regular_file");
            blocker.replaceWithText ("x");
            struct Row { const char* what; juce::File file; };
            const Row rows[] = {
                { "the parent is a regular file", blocker.getChildFile ("b.log") },
                { "the log file is a folder", scratch },
            };
            for (auto& r : rows)
                withBatchLog ([&]
                {
                    expectEquals (app::StandaloneBatchLog::openRequested (r.file, {}), 2, r.what);
                    expect (app::StandaloneBatchLog::getFile() == juce::File(), r.what);
                });
        }

        beginTest ("The default log is batch_process_<time>.log in Logs/batch_logs, else batch_logs of the working folder");
        {
            const auto appData = scratch.getChildFile ("appdata");
            const auto working = scratch.getChildFile ("work");
            const auto when = juce::Time (2026, 0, 2, 3, 4, 5, 0, false);
            expect (app::StandaloneBatchLog::defaultLogFile (appData, working, when)
                    == appData.getChildFile ("Logs/batch_logs/batch_process_20260102_030405.log"));

            const auto unusable = scratch.getChildFile ("a_regular_file");
            expect (app::StandaloneBatchLog::defaultLogFile (unusable, working, when)
                    == working.getChildFile ("batch_logs/batch_process_20260102_030405.log"));

            juce::File opened;
            withBatchLog ([&] { opened = app::StandaloneBatchLog::openDefault (appData, working); });
            expect (opened.isAChildOf (appData.getChildFile ("Logs").getChildFile ("batch_logs")));
            expect (opened.getFileName().startsWith ("batch_process_") && opened.hasFileExtension ("log"));
            expect (opened.loadFileAsString().contains ("=== Standalone Batch Processing Started ==="));
        }

        beginTest ("makeCriticalFileLogger makes a critical-only logger");
        {
            const auto file = scratch.getChildFile ("critical.log");
            {
                auto logger = logging::makeCriticalFileLogger (file, "plain welcome", 0);
                logger->logMessage ("plain status line");
                logger->logMessage ("render FAILED for x.wav");
            }
            const auto text = file.loadFileAsString();
            expect (text.contains ("render FAILED for x.wav"));
            expect (! text.contains ("plain status line"));
            expect (! text.contains ("plain welcome"));
        }
    }

    void interruptSignals()
    {
        const AsyncSorvelSubprocess::Environment env { { "SORVEL_CRASH_HANDLER_TEST_CHILD", "wait" },
                                                       { "SORVEL_TEST_TMPDIR", scratch.getChildFile ("child").getFullPathName() } };
        scratch.getChildFile ("child").createDirectory();

        struct Row { const char* what; int firstSignal; int secondSignal; };
        const Row rows[] = {
            { "SIGINT", SIGINT, 0 },
            { "SIGTERM", SIGTERM, 0 },
            { "SIGHUP", SIGHUP, 0 },
            { "SIGPIPE is ignored, a later SIGINT still ends the run", SIGPIPE, SIGINT },
        };

        for (auto& r : rows)
        {
            beginTest (juce::String ("A batch process ends with 130 on ") + r.what);
            AsyncSorvelSubprocess child;
            expect (child.start ({}, env) && child.waitForOutput ("CRASH-TEST-CHILD READY", 30000), child.collectOutput());
            expect (child.sendSignal (r.firstSignal));
            if (r.secondSignal != 0)
                expect (child.sendSignal (r.secondSignal), "still running after the ignored signal");
            expect (child.waitForExit (30000));
            expectEquals (child.getExitCode(), 130, r.what);
            expect (! child.wasKilledBySignal());
        }
    }

    /** A batch started outside any test sandbox is a user's run: it finds a
        preset by its name in the user's preset folder and leaves no "tmp"
        folder in the working folder, although it marks itself headless. */
    void userApplicationData()
    {
        beginTest ("A user's batch keeps the user's application data: a preset by name, nothing in the working folder");
        const auto root = scratch.getChildFile ("user");
        const auto config = root.getChildFile ("config");
        const auto work = root.getChildFile ("work");
        const auto output = root.getChildFile ("out");
        work.createDirectory();
        const auto preset = CLITestHelpers::createGainPreset (config.getChildFile ("Sorvel").getChildFile ("Presets"), -6.0f,
                                                              "Quiet Tone.sorvelfx");
        const auto input = CLITestHelpers::createTestWavFile (root.getChildFile ("in"), "tone.wav", 440.0, 0.5f, 0.5);
        expect (preset.existsAsFile() && input.existsAsFile());

        const CLITestHelpers::Environment env { { "SORVEL_TEST_TMPDIR", "" }, { "XDG_CONFIG_HOME", config.getFullPathName() } };
        auto run = CLITestHelpers::runSorvel ({ "--batch-process", "--input", input.getFullPathName(), "--preset", "Quiet Tone",
                                                "--output-dir", output.getFullPathName() },
                                              120000, env, work);
        CLITestHelpers::logSubprocessOutput (*this, run);

        expectEquals (run.exitCode, 0, run.describeFailure());
        expect (output.getChildFile ("tone_gain.wav").existsAsFile(), "The named preset was found and rendered");
        expect (! work.getChildFile ("tmp").exists(), "Nothing is created in the working folder");
        expect (config.getChildFile ("Sorvel").getChildFile ("Logs").getChildFile ("batch_logs").isDirectory(),
                "The batch log is in the user's application-data folder");
    }

    void entryPathUtilities()
    {
        beginTest ("getTrimmedEnvironmentVariable trims, and blanks only read as empty");
        {
            ScopedEnvironment env { { "SORVEL_ENTRY_PROBE_A", "  value x \t" }, { "SORVEL_ENTRY_PROBE_B", "   " } };
            expectEquals (getTrimmedEnvironmentVariable ("SORVEL_ENTRY_PROBE_A"), juce::String ("value x"));
            expectEquals (getTrimmedEnvironmentVariable ("SORVEL_ENTRY_PROBE_B"), juce::String());
            expectEquals (getTrimmedEnvironmentVariable ("SORVEL_ENTRY_PROBE_UNSET_XYZ"), juce::String());
            expectEquals (getTrimmedEnvironmentVariable (nullptr), juce::String());
        }

        beginTest ("Hang stack lines: label, two-wide frame numbers, lower-case addresses");
        {
            juce::Array<juce::uint64> frames;
            for (int i = 0; i < 11; ++i)
                frames.add (0xABCDEF00ull + (juce::uint64) i);
            const auto lines = juce::StringArray::fromLines (formatMainThreadStack (nullptr, 1500, frames));
            expectEquals (lines[0], juce::String ("[MT STACK]  hang=1500ms"), "no label: two blanks in a row");
            expectEquals (lines[1], juce::String ("[MT STACK] # 0 0xabcdef00"));
            expectEquals (lines[11], juce::String ("[MT STACK] #10 0xabcdef0a"));
            expectEquals (formatMainThreadStack ("hang-release", 1000, {}), juce::String ("[MT STACK] hang-release hang=1000ms"));
        }

        beginTest ("A stashed, blocked thread's stack can be captured");
        {
            juce::WaitableEvent stashed, release;
            std::thread blocked ([&]
            {
                stashMainThreadForStackCapture();
                stashed.signal();
                release.wait (30000);
            });
            expect (stashed.wait (30000));

            std::uint64_t frames[64];
            const int n = platform::captureStashedThreadStack (frames, 64);
            expect (n > 0, "frames: " + juce::String (n));

            LogLineCapture capture;
            captureMainThreadStack ("hang-release", 1000);
            expectEquals (capture.countContaining ("[MT STACK] hang-release hang=1000ms\n[MT STACK] # 0 0x"), 1);

            release.signal();
            blocked.join();
        }
    }
};

static StandaloneBatchEntryTests standaloneBatchEntryTests;

} // namespace sorvel::tests
