#include "CLISubprocess.h"
#include "CLIAudioFiles.h"
#include "CLIPresetFiles.h"

#include "Utils/TestPaths.h"

namespace
{
const char* const cliCrashIndicators[] = { "SORVEL_CRASH", "Segmentation fault", "terminate called", "FATAL ERROR:",
                                           "SORVEL_SUBPROCESS_CRASH", "AddressSanitizer" };

juce::String cliYesNo (bool b) { return b ? "yes" : "no"; }
} // namespace

bool CliRunResult::hasCrashIndicators() const
{
    for (auto* indicator : cliCrashIndicators)
        if (output.contains (indicator))
            return true;
    return isSignalExitCode();
}

bool CliRunResult::hasAssertionFailures() const
{
    return output.contains ("JUCE Assertion failure");
}

bool CliRunResult::succeeded() const
{
    return exitCode == 0 && ! timedOut && ! launchFailed && ! hasCrashIndicators() && ! hasAssertionFailures();
}

bool CliRunResult::failedCleanly() const
{
    return ! launchFailed && ! timedOut && exitCode > 0 && ! isSignalExitCode() && ! hasCrashIndicators() && ! hasAssertionFailures();
}

juce::String CliRunResult::describeFailure() const
{
    if (launchFailed)
        return "launch failed: " + output.upToFirstOccurrenceOf ("\n", false, false);
    if (timedOut)
        return "timed out (exit code " + juce::String (exitCode) + ")";
    if (isSignalExitCode())
        return "terminated by signal " + juce::String (exitCode - 128);
    if (hasCrashIndicators())
        return "crash indicators in output (exit code " + juce::String (exitCode) + ")";
    if (hasAssertionFailures())
        return "assertion failures in output (exit code " + juce::String (exitCode) + ")";
    return "exit code " + juce::String (exitCode);
}

namespace CLITestHelpers
{

juce::String quoteArgument (const juce::String& argument)
{
    if (argument.isEmpty())
        return "\"\"";
    if (! argument.containsAnyOf (" \t\"'"))
        return argument;
    return "\"" + argument.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

CliRunResult runProgram (const juce::String& program, const juce::StringArray& args, int timeoutMs,
                         const Environment& extraEnvironment, const juce::File& workingDirectory)
{
    CliRunResult result;

    juce::StringArray shown { quoteArgument (program) };
    for (auto& a : args)
        shown.add (quoteArgument (a));
    const auto command = shown.joinIntoString (" ");

    sorvel::tests::AsyncSorvelSubprocess child;
    if (! child.startProgram (program, args, extraEnvironment, workingDirectory))
    {
        result.launchFailed = true;
        result.output = "Failed to launch " + program + "\nCommand: " + command;
        return result;
    }

    if (child.waitForExit (timeoutMs))
    {
        result.exitCode = child.getExitCode();
        result.output = child.collectOutput();
        result.standardOutput = child.collectStdout();
        result.standardError = child.collectStderr();
        return result;
    }

    // Time-out: ask politely, then force.
    const auto children = child.getChildProcessIds();
    const bool interrupted = child.sendInterrupt();
    const bool exitedAfterInterrupt = child.waitForExit (5000);
    const bool killed = ! exitedAfterInterrupt && child.forceKill();
    const bool exitedAfterKill = exitedAfterInterrupt || child.waitForExit (5000);

    juce::StringArray pids;
    for (auto id : children)
        pids.add (juce::String (id));

    result.timedOut = true;
    result.exitCode = child.getExitCode();
    result.standardOutput = child.collectStdout();
    result.standardError = child.collectStderr();
    result.output = "[CLITestHelpers] Command timed out after " + juce::String (timeoutMs) + "ms\n"
                    "[CLITestHelpers] Command: " + command + "\n"
                    "[CLITestHelpers] Direct child PIDs at timeout: " + (pids.isEmpty() ? juce::String ("(none)") : pids.joinIntoString (", ")) + "\n"
                    "[CLITestHelpers] Graceful interrupt sent: " + cliYesNo (interrupted) + "\n"
                    "[CLITestHelpers] Exited after interrupt: " + cliYesNo (exitedAfterInterrupt) + "\n"
                    "[CLITestHelpers] Force kill sent: " + cliYesNo (killed) + "\n"
                    "[CLITestHelpers] Exited after force kill: " + cliYesNo (exitedAfterKill) + "\n"
                    "[CLITestHelpers] Captured child output follows:\n"
                    + child.collectOutput();
    return result;
}

CliRunResult runSorvel (const juce::StringArray& args, int timeoutMs, const Environment& extraEnvironment, const juce::File& workingDirectory)
{
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    if (! exe.existsAsFile())
    {
        CliRunResult result;
        result.launchFailed = true;
        result.output = "Could not locate Sorvel executable";
        return result;
    }
    return runProgram (exe.getFullPathName(), args, timeoutMs, extraEnvironment, workingDirectory);
}

CliRunResult runSorvel (const juce::StringArray& args, int timeoutMs)
{
    return runSorvel (args, timeoutMs, {}, {});
}

juce::StringArray buildBatchArguments (const juce::File& input, const juce::File& preset, const juce::File& outputFolder,
                                       const juce::StringArray& extra)
{
    juce::StringArray args { "--batch-process", "--input", input.getFullPathName(), "--preset", preset.getFullPathName(),
                             "--output-dir", outputFolder.getFullPathName(), "--max-threads", "1" };
    args.addArray (extra);
    return args;
}

void logSubprocessOutput (juce::UnitTest& suite, const CliRunResult& result)
{
    suite.logMessage ("Subprocess output (" + juce::String (result.output.length()) + " chars):");
    suite.logMessage (result.output.isEmpty() ? juce::String ("  <empty — subprocess produced no stdout/stderr>") : result.output);
}

bool isRenderPathConnected()
{
    static const bool connected = []
    {
        const auto folder = createTestOutputDirectory ("render_path_probe");
        const auto input = createTestWavFile (folder, "probe.wav", 440.0, 0.5f, 0.1);
        const auto preset = createGainPreset (folder, 0.0f, "probe.sorvelfx");
        const auto r = runSorvel (buildBatchArguments (input, preset, folder.getChildFile ("out")), 60000);
        folder.deleteRecursively();
        return ! r.output.contains ("Per-file render path is not connected");
    }();
    return connected;
}

juce::File createTestOutputDirectory (const juce::String& testName)
{
    const auto root = TestPaths::getSandboxRoot().getChildFile ("SorvelTests");
    const auto base = testName + "_" + juce::String (juce::Time::currentTimeMillis());
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        auto candidate = root.getChildFile (attempt == 0 ? base : base + "_" + juce::String (attempt));
        if (! candidate.exists() && candidate.createDirectory())
            return candidate;
    }
    auto fallback = root.getChildFile (base);
    fallback.createDirectory();
    return fallback;
}

} // namespace CLITestHelpers
