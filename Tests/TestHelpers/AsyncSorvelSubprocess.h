#pragma once

#include <juce_core/juce_core.h>
#include <map>
#include <memory>

namespace sorvel::tests
{

/** Runs this executable (or another program) as a child process without
    blocking: arguments as given (never joined into one text), an adjusted
    environment, an optional working folder, both output streams captured
    while the child runs, a bounded wait for its end, signals to the child
    and a kill of its whole process group.

    The child gets this process's environment, so it stays inside the test
    sandbox (SORVEL_TEST_TMPDIR, XDG_CONFIG_HOME), minus the pass and
    selection switches of the current run, plus the extra variables, which
    win over everything. It runs in a process group of its own.

    One object starts at most one child. A child still running when the
    object is destroyed is killed (with everything in its group) and
    reaped. */
class AsyncSorvelSubprocess
{
public:
    using Environment = std::map<juce::String, juce::String>;

    AsyncSorvelSubprocess();
    ~AsyncSorvelSubprocess();

    bool start (const juce::StringArray& args) { return start (args, {}); }
    bool start (const juce::StringArray& args, const Environment& extraEnvironment);

    /** The full form; an empty file means the child inherits the working
        folder. False (nothing started) when this object already started a
        child, the executable or the working folder is missing, or the
        spawn fails. */
    bool startWithEnvironment (const juce::StringArray& args, const Environment& extraEnvironment, const juce::File& workingDirectory);

    /** The same for another program: a path, or a name looked up on PATH. */
    bool startProgram (const juce::String& program, const juce::StringArray& args,
                       const Environment& extraEnvironment, const juce::File& workingDirectory);

    /** True when the child has ended within the limit (or had ended). Polls
        the child every 25 ms. */
    bool waitForExit (int timeoutMs);

    bool isRunning();

    /** The exit code once an end was observed, else -1. A child ended by
        signal n reads 128 + n. */
    int getExitCode() const noexcept { return exitCode.load(); }

    /** True when the observed end was by a signal. */
    bool wasKilledBySignal() const noexcept { return endedBySignal.load(); }

    /** Both streams in the order they were read; complete once the end was
        observed. */
    juce::String collectOutput() const;
    juce::String collectStdout() const;
    juce::String collectStderr() const;

    /** Waits until the captured output holds text (or the child ended
        without it). */
    bool waitForOutput (const juce::String& text, int timeoutMs);

    /** SIGINT to the child's process group, as a terminal's Ctrl+C would. */
    bool sendInterrupt();

    /** One signal to the child itself. */
    bool sendSignal (int signalNumber);

    /** SIGKILL to the child's process group; follow with waitForExit. */
    bool forceKill();

    int getProcessId() const noexcept;

    /** The processes whose parent is the child, while it runs. */
    juce::Array<int> getChildProcessIds() const;

    /** Waits until the file exists and is not empty; independent of any
        child. */
    static bool waitForOutputFile (const juce::File& file, int timeoutMs);

    /** The child's environment: this process's minus the run's switches,
        plus extra. */
    static Environment buildChildEnvironment (const Environment& extraEnvironment);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    std::atomic<int> exitCode { -1 };
    std::atomic<bool> endedBySignal { false };

    bool pollEnded (bool block);

    JUCE_DECLARE_NON_COPYABLE (AsyncSorvelSubprocess)
};

/** A /proc file's whole text (the framework's file reads see size 0 there). */
juce::String readProcTextFile (const juce::String& path);

} // namespace sorvel::tests
