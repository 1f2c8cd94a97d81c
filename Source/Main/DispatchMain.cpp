#include "DispatchMain.h"
#include "ConsoleOutput.h"
#include "ProcessEnd.h"
#include "StandaloneBatchProcess.h"
#include "SuiteWatchdog.h"
#include "TestRunnerOptions.h"
#include "UnitTestHarness.h"
#include <sorvel_core/cli/CommandLineParser.h>
#include <sorvel_core/cli/OverrideKeyRegistry.h>
#include <sorvel_core/platform/Crash.h>
#include <sorvel_core/utils/AppIdentity.h>
#include <sorvel_core/utils/ConsoleInterrupt.h>
#include <sorvel_core/utils/CrashHandler.h>
#include <sorvel_core/utils/MessageManagerLockTimeout.h>
#include <sorvel_core/utils/ProcessEnvironment.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_engine_bridge/Models/PluginManager/PluginScannerSubprocess.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <cstdlib>

namespace sorvel::app
{

namespace
{
/** Batch runs: a fault leaves a crash record, and SIGINT, SIGTERM or SIGHUP
    set the console interrupt flag (the run then ends with 130) instead of
    killing the process in the middle of a file. SIGPIPE is ignored. */
void installBatchProcessGuards()
{
    sorvel::CrashHandler::install();
    sorvel::platform::installInterruptHandlers (sorvel::requestConsoleInterrupt);
}

/** Test-only child mode (SORVEL_CRASH_HANDLER_TEST_CHILD, honoured only
    inside a test sandbox): installs the batch guards, says so on standard
    output, then waits for an interrupt (exit 130), faults on a null write
    ("fault") or aborts ("abort"). The crash suites run it to see real
    records. */
// The null write is the point: a sanitizer build must let it fault.
[[noreturn]] __attribute__ ((no_sanitize ("undefined"))) void runCrashHandlerTestChild (const juce::String& mode)
{
    installBatchProcessGuards();
    printLine ("CRASH-TEST-CHILD READY pid=" + juce::String (sorvel::platform::currentProcessId()));
    flushConsole();

    if (mode == "fault")
    {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (mode == "abort")
        std::abort();

    sorvel::platform::waitForInterruptSignal (sorvel::isConsoleInterruptRequested);
    endProcessNow (130);
}

juce::String rule (char c)
{
    return juce::String::repeatedString (juce::String::charToString (c), 70);
}

void printBanner (const juce::String& title)
{
    printLine ({});
    printLine (rule ('='));
    printLine (title);
    printLine (rule ('='));
    printLine ({});
}

juce::String getHelpText()
{
    return "Sorvel - audio batch processor\n"
           "\n"
           "Usage: Sorvel [options]\n"
           "\n"
           "Batch processing (no window):\n"
           "  --batch-process                render every input through a preset, then exit\n"
           "  --input PATH                   an audio file or a folder of them\n"
           "  --preset FILE|NAME             a .sorvelfx file, or a preset name from the catalog\n"
           "  --output-dir DIR               where the rendered files go\n"
           "  --render-report FILE           also write a JSON report of the run (absolute path)\n"
           "  --log-file FILE                the run's log (default: Logs/batch_logs in the app data folder)\n"
           "  --max-threads N, --dry-run, --fail-fast, --verbose\n"
           "  --output-format, --output-sample-rate, --output-bit-depth, --normalization, --target-loudness\n"
           "  --output-override TARGET:KEY=VALUE, --user-token KEY=VALUE\n"
           "  Exit codes: 0 success, 1 a file failed (or the report could not be written),\n"
           "              2 refused command line or no input, 130 interrupted\n"
           "\n"
           "Built-in tests:\n"
           "  --run-tests                    run the built-in suites (headless pass, then GUI pass)\n"
           "  -t, --test-filter, --test X    only suites whose category (or, failing that, name) matches X\n"
           "  --test-name-exact NAME         only the suites named exactly NAME\n"
           "  --headless-only | --gui-only   run one pass only\n"
           "  --list-tests, --list-categories\n"
           "  --require-executed-tests       fail a pass in which every section was skipped\n"
           "\n"
           "Output options:\n"
           "  --list-override-keys           list the keys of --output-override and their values\n"
           "\n"
           "The application window is not available in this build yet.";
}

/** Test runs never touch the user's settings or data: the sandbox folder
    (SORVEL_TEST_TMPDIR) and the configuration root inside it (XDG_CONFIG_HOME)
    are set before any thread starts, and every child process inherits them. */
void prepareTestSandbox()
{
    auto sandbox = juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_TMPDIR", {});
    if (sandbox.isEmpty())
    {
        auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                          .getParentDirectory().getChildFile ("test-sandbox").getChildFile ("manual");
        folder.createDirectory();
        sandbox = folder.getFullPathName();
        sorvel::setProcessEnvironmentVariable ("SORVEL_TEST_TMPDIR", sandbox);
    }

    auto sandboxFolder = juce::File (sandbox);
    auto config = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    if (config.isEmpty() || ! juce::File (config).isAChildOf (sandboxFolder))
    {
        auto folder = sandboxFolder.getChildFile ("config");
        folder.createDirectory();
        sorvel::setProcessEnvironmentVariable ("XDG_CONFIG_HOME", folder.getFullPathName());
    }
}

[[noreturn]] void runTests (const juce::StringArray& tokens, const TestRunnerOptions& options)
{
    if (options.headlessOnly && options.guiOnly)
    {
        printErrorLine ("\n*** ERROR: Cannot specify both --headless-only and --gui-only ***\n");
        endProcessNow (2);
    }

    prepareTestSandbox();
    sorvel::CrashHandler::install();

    const bool dual = ! options.headlessOnly && ! options.guiOnly;
    int headlessCode = 0;

    if (! options.guiOnly)
    {
        if (dual)
            printBanner ("  RUNNING TESTS IN HEADLESS MODE");
        else
            printLine ("[UnitTests] Running tests in headless mode.");

        sorvel::setProcessEnvironmentVariable ("SORVEL_HEADLESS", "1");
        sorvel::setProcessEnvironmentVariable ("SORVEL_HEADLESS_REQUESTED", "1");
        headlessCode = runUnitTestsHarness (tokens, options.filter, "Sorvel");

        if (! dual)
            endProcessNow (headlessCode);

        printLine ("\n[Headless Mode] Exit code: " + juce::String (headlessCode));
    }

    if (dual)
        printBanner ("  RUNNING TESTS IN GUI MODE (with MessageManager)");
    else
        printLine ("[UnitTests] Starting JUCE GUI initialiser for unit tests.");

    int guiCode = 1;
    if (getTimedOutSuitesStillRunning() > 0)
    {
        // A suite of the headless pass timed out and still runs; the GUI pass
        // would run the same suite objects beside it.
        printErrorLine ("\n*** ERROR: GUI pass not started: a timed-out suite of the headless pass is still running ***\n");
    }
    else
    {

        sorvel::removeProcessEnvironmentVariable ("SORVEL_HEADLESS");
        sorvel::removeProcessEnvironmentVariable ("SORVEL_HEADLESS_REQUESTED");
        sorvel::removeProcessEnvironmentVariable ("SORVEL_FORCE_HEADLESS_TESTS");
        sorvel::setProcessEnvironmentVariable ("SORVEL_GUI_ONLY", "1");
        new juce::ScopedJuceInitialiser_GUI();  // lives until the process ends

        guiCode = runUnitTestsHarness (tokens, options.filter, "Sorvel");
    }

    if (! dual)
        endProcessNow (guiCode);

    printLine ("\n[GUI Mode] Exit code: " + juce::String (guiCode));

    auto verdict = [] (int code) { return juce::String (code == 0 ? "PASSED" : "FAILED") + " (exit code: " + juce::String (code) + ")"; };
    printLine ({});
    printLine (rule ('='));
    printLine ("  DUAL-MODE TEST SUMMARY");
    printLine (rule ('='));
    printLine ("  Headless mode: " + verdict (headlessCode));
    printLine ("  GUI mode:      " + verdict (guiCode));
    printLine (rule ('-'));
    printLine (juce::String ("  Overall:       ") + (headlessCode == 0 && guiCode == 0 ? "ALL TESTS PASSED" : "SOME TESTS FAILED"));
    printLine (rule ('='));
    printLine ({});

    endProcessNow (headlessCode != 0 || guiCode != 0 ? 1 : 0);
}

/** Prints the parse's warnings; false (after the "ERROR: " line) when the
    parse failed. */
bool reportCommandLineParse (const sorvel::CommandLineParser::ParseResult& parsed)
{
    for (auto& w : parsed.warnings)
        printErrorLine ("WARNING: " + w);
    if (! parsed.success)
        printErrorLine ("ERROR: " + parsed.errorMessage);
    return parsed.success;
}

} // namespace

int dispatchMain (int argc, const char* const* argv)
{
    sorvel::recordProcessMainThread();

    // Arguments are taken whole, as the system delivered them: an argument
    // with blanks (a path, "engineer=Two Words") stays one token and keeps
    // its blanks. Nothing below joins and re-splits them.
    juce::StringArray tokens;
    for (int i = 1; i < argc && argv != nullptr; ++i)
    {
        auto t = juce::String (juce::CharPointer_UTF8 (argv[i])).trim();
        if (t.isNotEmpty())
            tokens.add (t);
    }

    sorvel::setAppIdentity ("Sorvel", "Sorvel");

    if (auto crashChild = juce::SystemStats::getEnvironmentVariable ("SORVEL_CRASH_HANDLER_TEST_CHILD", {});
        crashChild.isNotEmpty() && juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_TMPDIR", {}).isNotEmpty())
        runCrashHandlerTestChild (crashChild);

    // The plug-in scanner child: nothing of the application, only its
    // connection to the parent and a message loop.
    if (sorvel::isPluginScannerChildCommandLine (tokens))
        endProcessNow (sorvel::runPluginScannerChild (tokens.joinIntoString (" ")));

    for (auto& t : tokens)
    {
        if (t == "--list-override-keys")
        {
            printLine (sorvel::OverrideKeyRegistry::getFormattedKeyList());
            endProcessNow (0);
        }
        if (t == "--help" || t == "-h")
        {
            printLine (getHelpText());
            endProcessNow (0);
        }
    }

    const auto options = parseTestRunnerOptions (tokens);
    if (options.error.isNotEmpty())
    {
        printErrorLine ("ERROR: " + options.error);
        return 2;
    }

    const bool batch = sorvel::CommandLineParser::requestsBatchProcess (tokens);
    if (batch && options.runTests)
    {
        printErrorLine ("ERROR: Cannot combine --batch-process with --run-tests");
        printErrorLine ("These are mutually exclusive execution modes.");
        printErrorLine ("Use --batch-process for headless audio processing OR --run-tests for unit tests.");
        return 2;
    }

    if (auto message = prescanTestOptions (tokens, options); message.isNotEmpty())
    {
        printErrorLine ("ERROR: " + message);
        return 2;
    }

    if (options.listTests)
    {
        listMatchingTests (options.filter);
        return 0;
    }
    if (options.listCategories)
    {
        listTestCategories();
        return 0;
    }

    if (options.runTests)
        runTests (tokens, options);

    const bool verifyDsp = tokens.contains ("--verify-dsp") || tokens.contains ("--dsp-test");
    if (batch && ! verifyDsp)
    {
        installBatchProcessGuards();
        printLine ("[BatchProcess] Using standalone headless path (no JUCE Application)");
        endProcessNow (runStandaloneBatchProcess (tokens));
    }

    // Every other command line belongs to the application, which this build
    // does not have yet; it is still read whole so that a mistake is named.
    sorvel::CommandLineParser parser;
    if (! reportCommandLineParse (parser.parse (tokens)))
        return 2;
    if (auto checked = parser.validate(); ! checked.isValid)
    {
        printErrorLine ("ERROR: " + checked.errorMessage);
        return 2;
    }

    printErrorLine ("ERROR: The application window is not available in this build yet; see --help");
    return 2;
}

} // namespace sorvel::app
