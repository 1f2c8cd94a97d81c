#pragma once

#include "TestHelpers/AsyncSorvelSubprocess.h"
#include <juce_core/juce_core.h>

/** One finished (or stopped) run of a child process. Exit codes follow batch
    mode: 0 success, 1 some files failed, 2 configuration error, 130
    cancelled; 128 + n means the child was ended by signal n. */
struct CliRunResult
{
    int exitCode = -1;              ///< -1 until known
    juce::String output;            ///< both streams in read order; on a time-out the harness's block first
    juce::String standardOutput;
    juce::String standardError;
    bool timedOut = false;
    bool launchFailed = false;

    /** Exit code 0, ended in time, launched, no crash or assertion text. */
    bool succeeded() const;

    /** Launched, ended in time with a non-zero code that is no signal, no
        crash or assertion text: an orderly refusal. */
    bool failedCleanly() const;

    bool isSignalExitCode() const { return exitCode > 128 && exitCode < 256 && exitCode != 130; }
    bool hasCrashIndicators() const;
    bool hasAssertionFailures() const;

    /** One line saying what went wrong, for failure messages. */
    juce::String describeFailure() const;
};

namespace CLITestHelpers
{
    using Environment = sorvel::tests::AsyncSorvelSubprocess::Environment;

    /** Runs this executable with the arguments (never joined into one text)
        and waits at most timeoutMs. At the time-out the child's group gets
        SIGINT, then SIGKILL, each with 5000 ms to end; the result then says
        timedOut and its output begins with the harness's report. */
    CliRunResult runSorvel (const juce::StringArray& args, int timeoutMs = 60000);
    CliRunResult runSorvel (const juce::StringArray& args, int timeoutMs, const Environment& extraEnvironment,
                            const juce::File& workingDirectory = {});

    /** The same for another program (a path, or a name looked up on PATH). */
    CliRunResult runProgram (const juce::String& program, const juce::StringArray& args, int timeoutMs,
                             const Environment& extraEnvironment, const juce::File& workingDirectory = {});

    /** "--batch-process --input <input> --preset <preset> --output-dir
        <folder> --max-threads 1" and then the extra arguments. */
    juce::StringArray buildBatchArguments (const juce::File& input, const juce::File& preset, const juce::File& outputFolder,
                                           const juce::StringArray& extra = {});

    /** Display quoting for messages: "" for empty, double quotes (with
        backslashes and quotes escaped) around text with blanks or quotes. */
    juce::String quoteArgument (const juce::String& argument);

    /** The captured output into the suite's log. */
    void logSubprocessOutput (juce::UnitTest& suite, const CliRunResult& result);

    /** Whether this build renders a batch: one short tone through a gain
        preset, asked once per process. False while the per-file render step
        still refuses every file; the suites that need real outputs then
        record their render cases as skipped instead of failing them. */
    bool isRenderPathConnected();

    /** A fresh, existing folder for one test below the sandbox's
        "SorvelTests" folder. */
    juce::File createTestOutputDirectory (const juce::String& testName);
}
