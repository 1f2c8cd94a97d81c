// The framework's self-test: the suite base (through probe suites run by a
// private runner), the timed bases, the test files and resource helpers, and
// the harness (options, selection, time limits, and whole runs of this
// executable as a child process on the probe suites of HarnessProbeSuites).

#include "CLI/CLISubprocess.h"
#include "Main/SuiteWatchdog.h"
#include "Main/TestAssertionFilterLogger.h"
#include "Main/TestRunnerOptions.h"
#include "Main/UnitTestHarness.h"
#include "TestHelpers/AudioTestHelpers.h"
#include "TestHelpers/CurrentTestRunner.h"
#include "TestHelpers/LeakGuardReportWriter.h"
#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestSignalFiles.h"
#include "TestHelpers/TimedSuiteBases.h"
#include "Utils/HeadlessTestEngineBehaviour.h"
#include "Utils/TestEngineManager.h"
#include "Utils/TestPaths.h"
#include <audio_engine/engine/Engine.h>
#include <sorvel_core/utils/RunMode.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using sorvel::tests::SorvelUnitTest;

std::atomic<int> initialiseCount { 0 }, shutdownCount { 0 }, ranFlag { 0 };

/** A runner of its own, so probe results never mix with the main run's; it
    keeps the log lines for the checks. */
struct ProbeRunner : juce::UnitTestRunner
{
    ProbeRunner() { setAssertOnFailure (false); }
    void logMessage (const juce::String& m) override { lines.add (m); }

    void run (juce::UnitTest& probe)
    {
        sorvel::tests::ScopedCurrentTestRunner current (this);
        runTests ({ &probe }, 0);
    }

    int failures() const
    {
        int n = 0;
        for (int i = 0; i < getNumResults(); ++i)
            n += getResult (i)->failures;
        return n;
    }

    juce::String log() const { return lines.joinIntoString ("\n"); }

    juce::StringArray lines;
};

class FrameworkProbe : public SorvelUnitTest
{
public:
    FrameworkProbe() : SorvelUnitTest ("FrameworkProbe", "Utilities") {}
    void initialise() override { ++initialiseCount; SorvelUnitTest::initialise(); }
    void shutdown() override { SorvelUnitTest::shutdown(); ++shutdownCount; }
    void runTest() override { beginTest ("section 1"); ranFlag = 1; }
};

FrameworkProbe& getFrameworkProbe()
{
    static FrameworkProbe probe;
    return probe;
}

struct SkipProbe : SorvelUnitTest
{
    SkipProbe() : SorvelUnitTest ("SkipProbe", "Utilities") {}
    void runTest() override
    {
        markSkipped ("section A", "needs GUI");
        markSkipped ("section B", "needs render hardware");
        beginTest ("section C");
        expect (true);
    }
};

struct EdgeCaseSkipProbe : SorvelUnitTest
{
    EdgeCaseSkipProbe() : SorvelUnitTest ("EdgeCaseSkipProbe", "Utilities") {}
    void runTest() override { markSkipped ({}, {}); }
};

/** Leaves threads running (released after the check) to exercise the guard. */
struct LeakProbe : SorvelUnitTest
{
    struct Setup
    {
        LeakPolicy policy = LeakPolicy::Warn;
        int allowedThreads = 0;
        int leakedThreads = 0;
        bool skipWholeSuite = false;
        bool failFirst = false;
        int drainWaitMs = 0;
        int threadLifetimeMs = -1;  // -1: until released
    };

    explicit LeakProbe (Setup s) : SorvelUnitTest ("LeakProbe", "Utilities"), setup (s) {}
    ~LeakProbe() override { release(); }

    LeakPolicy getLeakPolicy() const override { return setup.policy; }
    LeakExpectations getLeakExpectations() const override { return { setup.allowedThreads, 0 }; }
    int getThreadDrainWaitMs() const override { return setup.drainWaitMs; }

    void runTest() override
    {
        if (setup.skipWholeSuite)
            markSkipped (getName(), "probe skips itself");
        else
            beginTest ("leaves threads behind");

        if (setup.failFirst)
            expect (false, "upstream failure");

        for (int i = 0; i < setup.leakedThreads; ++i)
            threads.emplace_back ([this]
            {
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (setup.threadLifetimeMs);
                while (! released && (setup.threadLifetimeMs < 0 || std::chrono::steady_clock::now() < end))
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
            });
    }

    void release()
    {
        released = true;
        for (auto& t : threads)
            if (t.joinable())
                t.join();
        threads.clear();
    }

    Setup setup;
    std::atomic<bool> released { false };
    std::vector<std::thread> threads;
};

struct AssertionProbe : SorvelUnitTest
{
    AssertionProbe (AssertionPolicy p, std::vector<sorvel::tests::AssertionLocation> e, juce::String site)
        : SorvelUnitTest ("AssertionProbe", "Utilities"), policy (p), expected (std::move (e)), firedSite (std::move (site)) {}

    AssertionPolicy getAssertionPolicy() const override { return policy; }
    std::vector<sorvel::tests::AssertionLocation> getExpectedAssertions() const override { return expected; }
    bool isLeakTrackingEnabled() const override { return false; }

    void runTest() override
    {
        beginTest ("fires one assertion");
        juce::Logger::writeToLog ("JUCE Assertion failure in " + firedSite);
        expect (true);
    }

    AssertionPolicy policy;
    std::vector<sorvel::tests::AssertionLocation> expected;
    juce::String firedSite;
};

struct TimedProbe : Sorvel::SorvelUnitTest
{
    explicit TimedProbe (std::function<void (TimedProbe&)> b) : Sorvel::SorvelUnitTest ("TimedProbe", "Probe"), body (std::move (b)) {}
    void runTestBody() override { body (*this); }
    std::function<void (TimedProbe&)> body;
};

struct StressProbe : Sorvel::SorvelStressTest
{
    StressProbe() : Sorvel::SorvelStressTest ("StressProbe", {}) {}
    void runTestBody() override { beginTest ("body"); expect (true); }
};

//==============================================================================
struct ChildResult
{
    bool started = false, finished = false;
    int exitCode = -1;
    juce::String out, err;
};

/** Runs a program (a path, or a name looked up on PATH) with the arguments
    through the command-line suites' runner: the child gets this process's
    environment (so the test sandbox) minus the run's switches, plus the
    given variables, and is stopped after timeoutMs. */
ChildResult runProgram (const juce::String& program, const juce::StringArray& args,
                        const std::map<juce::String, juce::String>& variables, int timeoutMs = 60000)
{
    const auto r = CLITestHelpers::runProgram (program, args, timeoutMs, variables);
    return { ! r.launchFailed, ! r.launchFailed && ! r.timedOut, r.exitCode, r.standardOutput, r.standardError };
}

/** Runs this executable; see runProgram. */
ChildResult runSorvel (const juce::StringArray& args, const std::map<juce::String, juce::String>& variables, int timeoutMs = 60000)
{
    return runProgram (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), args, variables, timeoutMs);
}

/** Joined threads may linger in /proc for a moment; counts compared across
    a probe run start from a settled count. */
void waitForThreadCount (int count)
{
    for (int i = 0; i < 400 && sorvel::tests::countProcessThreads() > count; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
}

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& f)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (f.createInputStream().release(), true));
}
} // namespace

class SorvelUnitTestFrameworkTests : public juce::UnitTest
{
public:
    SorvelUnitTestFrameworkTests() : juce::UnitTest ("SorvelUnitTestFramework", "Utilities") {}

    void runTest() override
    {
        suiteBaseLifecycleAndSkips();
        leakedStateGuard();
        assertionTracker();
        timedBases();
        resourceHelpers();
        testFiles();
        harnessOptionsAndSelection();
        harnessFilterLogger();
        harnessRunsAsChildProcess();
        testEnginesAndSandbox();
    }

private:
    //==============================================================================
    void suiteBaseLifecycleAndSkips()
    {
        beginTest ("initialise fires once before runTest, shutdown after");
        {
            initialiseCount = 0;
            shutdownCount = 0;
            ranFlag = 0;
            ProbeRunner runner;
            runner.run (getFrameworkProbe());
            expectEquals (initialiseCount.load(), 1);
            expectEquals (shutdownCount.load(), 1);
            expect (ranFlag.load() == 1, "runTest must have executed");
        }

        beginTest ("markSkipped records reason retrievable via getSkipReason");
        {
            SkipProbe probe;
            ProbeRunner runner;
            runner.run (probe);
            expect (! probe.getSkipReasons().empty(), "two sections marked skipped");
            expectEquals (probe.getSkipReason ("section A"), juce::String ("needs GUI"));
            expectEquals (probe.getSkipReason ("section B"), juce::String ("needs render hardware"));
            expect (probe.getSkipReason ("section C").isEmpty(), "non-skipped section returns empty reason");
            expect (probe.getSkipReason ("nonexistent").isEmpty(), "unknown section returns empty reason");
            expectEquals (runner.getNumResults(), 3, "each skip is a section of its own");
            expect (runner.lines.contains ("[SKIPPED] section A: needs GUI"));

            int skipped = 0;
            for (int i = 0; i < runner.getNumResults(); ++i)
                skipped += sorvel::app::isSkippedResult (probe, *runner.getResult (i)) ? 1 : 0;
            expectEquals (skipped, 2, "the harness counts the two marked sections as skipped, not passed");
        }

        beginTest ("markSkipped with empty name and reason still records something usable");
        {
            EdgeCaseSkipProbe probe;
            ProbeRunner runner;
            runner.run (probe);
            expect (! probe.getSkipReasons().empty());
            const auto r = probe.getSkipReason ("Unnamed Test");
            expect (r.isNotEmpty(), "fallback reason recorded");
            expect (r.contains ("no reason"), "fallback reason mentions absence");
            expect (runner.lines.contains ("[SKIPPED] Unnamed Test: (no reason given)"));
        }
    }

    void leakedStateGuard()
    {
        beginTest ("The leaked-state guard fails a suite only under its policy and allowance");
        {
            using P = SorvelUnitTest::LeakPolicy;
            struct Row
            {
                const char* what;
                LeakProbe::Setup setup;
                int expectedFailures;
                const char* expectedLog;
            };

            const Row rows[] = {
                { "Warn only logs", { P::Warn, 0, 1 }, 0, "[LeakedStateGuard] LeakProbe: threads " },
                { "HardFail fails", { P::HardFail, 0, 1 }, 1, "[LeakedStateGuard] suite exceeded declared leak envelope: threads " },
                { "within the allowance", { P::HardFail, 1, 1 }, 0, nullptr },
                { "beyond the allowance", { P::HardFail, 1, 2 }, 1, "(expectations threadDelta<=1 fdDelta<=0)" },
                { "a suite skipped as a whole", { P::HardFail, 0, 1, true }, 0, "suite was skipped; leak delta recorded but not failed." },
                { "upstream failures downgrade", { P::HardFailUnlessUpstreamFailures, 0, 1, false, true }, 1, "downgrading to Warn (1 upstream suite failure(s) detected)." },
                { "no upstream failure", { P::HardFailUnlessUpstreamFailures, 0, 1 }, 1, "mode=HardFail" },
                { "threads that end within the drain wait", { P::HardFail, 0, 1, false, false, 2000, 100 }, 0, nullptr },
                { "threads that outlive the drain wait", { P::Warn, 0, 1, false, false, 100, -1 }, 0, "thread drain did NOT converge within 100 ms" },
            };

            const int settled = sorvel::tests::countProcessThreads();
            for (auto& row : rows)
            {
                waitForThreadCount (settled);
                LeakProbe probe (row.setup);
                ProbeRunner runner;
                runner.run (probe);
                probe.release();

                expectEquals (runner.failures(), row.expectedFailures, row.what);
                if (row.expectedLog != nullptr)
                    expect (runner.log().contains (row.expectedLog), juce::String (row.what) + ": " + runner.log());
                else
                    expect (! runner.log().contains ("[LeakedStateGuard]"), juce::String (row.what) + ": " + runner.log());
            }
        }
    }

    void assertionTracker()
    {
        beginTest ("The assertion tracker reports unexpected assertions and fails only under the Fail policy");
        {
            using A = SorvelUnitTest::AssertionPolicy;
            struct Row
            {
                const char* what;
                A policy;
                std::vector<sorvel::tests::AssertionLocation> expected;
                const char* site;
                int failures;
                bool reported;
            };

            const Row rows[] = {
                { "log only", A::LogOnly, {}, "ProbeSite.cpp:10", 0, true },
                { "fail", A::Fail, {}, "ProbeSite.cpp:10", 1, true },
                { "announced by the suite", A::Fail, { { "probesite.CPP", 10 } }, "ProbeSite.cpp:10", 0, false },
                { "another line of an announced file", A::Fail, { { "ProbeSite.cpp", 11 } }, "ProbeSite.cpp:10", 1, true },
                { "baselined site", A::Fail, {}, "juce_String.cpp:315", 0, false },
            };

            for (auto& row : rows)
            {
                AssertionProbe probe (row.policy, row.expected, row.site);
                ProbeRunner runner;
                runner.run (probe);
                expectEquals (runner.failures(), row.failures, row.what);
                expect (runner.log().contains ("[AssertionTracker] AssertionProbe: 1 unexpected jassert failure(s):\n  ProbeSite.cpp:10") == row.reported,
                        row.what);
            }
        }
    }

    void timedBases()
    {
        beginTest ("Timed bases turn exceptions into one failure and always report the duration");
        {
            struct Row
            {
                const char* what;
                std::function<void (TimedProbe&)> body;
                int sections;
                int failures;
                const char* message;
            };

            const Row rows[] = {
                { "std::exception", [] (TimedProbe& t) { t.beginTest ("a"); throw std::runtime_error ("boom"); }, 1, 1, "Exception in unit test: boom" },
                { "empty what()", [] (TimedProbe& t) { t.beginTest ("a"); throw std::runtime_error (""); }, 1, 1, "Exception in unit test: " },
                { "an int", [] (TimedProbe& t) { t.beginTest ("a"); throw 42; }, 1, 1, "Unknown exception in unit test" },
                { "a juce::String", [] (TimedProbe& t) { t.beginTest ("a"); throw juce::String ("x"); }, 1, 1, "Unknown exception in unit test" },
                { "in the second of five cases", [] (TimedProbe& t)
                  {
                      for (int i = 1; i <= 5; ++i)
                      {
                          t.beginTest ("case " + juce::String (i));
                          t.expect (true);
                          if (i == 2)
                              throw std::runtime_error ("stop");
                      }
                  }, 2, 1, "Exception in unit test: stop" },
            };

            for (auto& row : rows)
            {
                TimedProbe probe (row.body);
                ProbeRunner runner;
                runner.run (probe);
                expectEquals (runner.getNumResults(), row.sections, row.what);
                expectEquals (runner.failures(), row.failures, row.what);
                auto* last = runner.getResult (runner.getNumResults() - 1);
                expect (last != nullptr && last->messages.joinIntoString ("|").endsWith (juce::String (": ") + row.message), row.what);
                expect (runner.log().contains ("Test duration: "), juce::String (row.what) + ": the duration is still logged");
                expect (! runner.log().contains ("An unhandled exception was thrown!"), "nothing escapes the wrapper");
            }

            expectEquals (Sorvel::TimedUnitTestBase::formatDuration (0.5), juce::String ("0.50ms"));
            expectEquals (Sorvel::TimedUnitTestBase::formatDuration (0.999), juce::String ("1.00ms"));
            expectEquals (Sorvel::TimedUnitTestBase::formatDuration (1.0), juce::String ("1.0ms"));
            expectEquals (Sorvel::TimedUnitTestBase::formatDuration (12.34), juce::String ("12.3ms"));
            expectEquals (Sorvel::TimedUnitTestBase::formatDuration (999.96), juce::String ("1000.0ms"));
            expectEquals (Sorvel::TimedUnitTestBase::formatDuration (1000.0), juce::String ("1.00s"));
            expectEquals (Sorvel::TimedUnitTestBase::formatDuration (60000.0), juce::String ("60.00s"));

            TimedProbe unit ([] (TimedProbe&) {});
            expectEquals (unit.getCategory(), juce::String ("Unit/Probe"));
            StressProbe stress;
            expectEquals (stress.getCategory(), juce::String ("Stress"), "an empty subcategory gives the bare root");

            ProbeRunner runner;
            runner.run (stress);
            expectEquals (runner.getNumResults(), 1, "outside a full application a stress suite records one skipped section");
            if (auto* r = runner.getResult (0))
            {
                expectEquals (r->subcategoryName, juce::String ("Skipped in unsupported test harness mode (stress tests require full app environment)"));
                expectEquals (r->passes + r->failures, 0);
                expect (sorvel::app::isSkippedResult (stress, *r), "and the harness counts it as skipped");
            }
        }
    }

    void resourceHelpers()
    {
        using namespace sorvel::tests;

        beginTest ("Resource snapshots count this process's threads and descriptors");
        {
            const int threadsBefore = countProcessThreads();
            const int fdsBefore = countProcessHandles();
            expect (threadsBefore > 0 && fdsBefore > 0);

            std::atomic<bool> release { false };
            std::thread extra ([&release] { while (! release) std::this_thread::sleep_for (std::chrono::milliseconds (2)); });
            const int fd = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
            expectEquals (countProcessThreads(), threadsBefore + 1, "a started thread is counted");
            expectEquals (countProcessHandles(), fdsBefore + 1, "an opened file is counted");
            expect (listProcessHandleNames().joinIntoString ("|").contains ("/dev/null"));
            ::close (fd);
            release = true;
            extra.join();
            waitForThreadCount (threadsBefore);

            const auto names = listProcessThreadNames();
            expectEquals (names.size(), threadsBefore, "one name per thread");
            for (auto& n : names)
                expect (n.contains (" [tid=0x") && n.endsWithChar (']'), n);
        }

        beginTest ("Resource deltas and name differences");
        {
            auto snap = [] (int threads, int fds) { ResourceSnapshot s; s.threadCount = threads; s.handleCount = fds; return s; };
            expectEquals (describeResourceDelta (snap (12, 410), snap (12, 410)), juce::String ("clean"));
            expectEquals (describeResourceDelta (snap (12, 410), snap (14, 410)), juce::String ("threads 12->14 (+2)"));
            expectEquals (describeResourceDelta (snap (12, 410), snap (14, 396)), juce::String ("threads 12->14 (+2), fds 410->396 (-14)"));
            expectEquals (describeResourceDelta (snap (-1, 410), snap (14, 411)), juce::String ("fds 410->411 (+1)"));

            expectEquals (diffThreadNames ({ "worker [tid=0x1]" }, { "worker [tid=0x2]", "worker [tid=0x3]" }).joinIntoString ("|"),
                          juce::String ("worker [tid=0x3]"), "one earlier name matches one later thread whatever its id");
            expect (diffThreadNames ({}, { "a [tid=0x1]" }).isEmpty(), "an empty list gives nothing");
            expectEquals (diffHandleNames ({ "fd 3 -> /a" }, { "fd 3 -> /a", "fd 4 -> /b" }).joinIntoString ("|"), juce::String ("fd 4 -> /b"));

            for (auto [value, on] : { std::pair { "1", true }, { "true", true }, { "TRUE", true }, { "yes", false }, { " 1", false }, { "", false } })
                expect (isLeakGuardSwitchValueOn (value) == on, value);
        }

        beginTest ("The leak report line is one JSON object with the suite's counts");
        {
            ResourceSnapshot a, b;
            a.threadCount = 5; a.handleCount = 20; a.timestampMs = 1000;
            b.threadCount = 6; b.handleCount = -1; b.timestampMs = 1250;
            const auto line = LeakGuardReportWriter::formatSuiteLine ("Suite \"X\"", "Cat/Sub", a, b);
            expect (! line.containsChar ('\n'), "one line");
            auto parsed = juce::JSON::parse (line);
            expectEquals (parsed["suite"].toString(), juce::String ("Suite \"X\""));
            expectEquals (parsed["category"].toString(), juce::String ("Cat/Sub"));
            expectEquals ((int) parsed["thread_delta"], 1);
            expectEquals ((int) parsed["fd_after"], -1);
            expectEquals ((int) parsed["fd_delta"], -21, "written as is, also when a count is unknown");
            expectEquals ((juce::int64) parsed["duration_ms"], (juce::int64) 250);
        }
    }

    void testFiles()
    {
        beginTest ("Test signal files, unique names and the temporary-file guard");
        {
            const auto name = createTestTempFileName ({}, "wav").getFileName();
            expect (name.startsWith ("file_") && name.endsWith (".wav") && name.length() == 5 + 32 + 4, name);
            expect (! createTestTempFileName ("p", {}).getFileName().containsChar ('.'), "no extension, no dot");
            expect (createTestTempFileName ("p", "x") != createTestTempFileName ("p", "x"), "two calls never collide");
            expect (createTestTempFileName ("p", "x").isAChildOf (TestPaths::getSandboxRoot()), "names lie in the sandbox");

            for (auto [seconds, frames] : { std::pair { 4.0, 192000 }, { 0.5, 24000 } })
            {
                TestSignalSpec spec;
                spec.durationSeconds = seconds;
                TempFileGuard guard (writeTestSignalFile (spec));
                expect (guard.getFile().getFileName().startsWith ("sine_1khz_"));
                auto reader = openWav (guard.getFile());
                expect (reader != nullptr);
                if (reader == nullptr)
                    continue;
                expectEquals ((int) reader->lengthInSamples, frames);
                expectEquals ((int) reader->numChannels, 2);
                expectEquals ((int) reader->bitsPerSample, 24);
                expectEquals (reader->sampleRate, 48000.0);

                juce::AudioBuffer<float> buffer (2, 64);
                reader->read (&buffer, 0, 64, 0, true, true);
                expectEquals (buffer.getSample (0, 0), 0.0f, "the sine starts at 0");
                expectWithinAbsoluteError (buffer.getSample (0, 12), (float) (0.5012 * std::sin (12 * 1000.0 * juce::MathConstants<double>::twoPi / 48000.0)), 1.0e-5f);
                bool equal = true;
                for (int i = 0; i < 64; ++i)
                    equal = equal && buffer.getSample (0, i) == buffer.getSample (1, i);
                expect (equal, "both channels carry the same signal");
                reader.reset();
            }

            juce::File gone;
            {
                TempFileGuard guard (createTestTempFileName ("guard", "txt"));
                guard.getFile().replaceWithText ("x");
                gone = guard.getFile();
            }
            expect (! gone.exists(), "the guard deletes its file");
            { TempFileGuard nothing (gone); }  // a missing file is fine

            const auto first = AudioTestHelpers::createTestWavFile (8, 0.25, 48000.0, 440.0f);
            const auto second = AudioTestHelpers::createTestWavFile (1, 0.1, 48000.0, 440.0f);
            expect (first.existsAsFile() && second.existsAsFile() && first != second, "a taken name gives the next free one");
            expect (first.getParentDirectory() == AudioTestHelpers::getTestAudioFolder());
            if (auto reader = openWav (first))
            {
                expectEquals ((int) reader->numChannels, 8);
                expectEquals ((int) reader->lengthInSamples, 12000);
                expectEquals ((int) reader->bitsPerSample, 16);
                juce::AudioBuffer<float> buffer (8, 2);
                reader->read (&buffer, 0, 2, 0, true, true);
                const float ch7 = 440.0f * (1.0f + 0.5f * 7.0f);
                expectWithinAbsoluteError (buffer.getSample (7, 1), 0.5f * std::sin (juce::MathConstants<float>::twoPi * ch7 / 48000.0f), 1.0e-4f,
                                           "channel 7 plays 4.5 times the base frequency");
            }
            first.deleteFile();
            second.deleteFile();
        }
    }

    void harnessOptionsAndSelection()
    {
        using namespace sorvel::app;

        beginTest ("Test-runner options: table of command lines");
        {
            struct Row
            {
                juce::StringArray tokens;
                std::map<juce::String, juce::String> environment;
                bool runTests, listTests, headlessOnly, guiOnly;
                const char* filter;
                const char* exactName;
                const char* error;
            };

            const Row rows[] = {
                { { "--run-tests" }, {}, true, false, false, false, "", "", "" },
                { { "--run-tests=no" }, { { "SORVEL_RUN_UNITTESTS", "1" } }, false, false, false, false, "", "", "" },
                { { "--run-tests=maybe" }, {}, false, false, false, false, "", "", "--run-tests expects true/false or 1/0" },
                { { "-t", "--gui-only" }, {}, true, false, false, true, "", "", "" },
                { { "-t", "DSP/EQ" }, {}, true, false, false, false, "DSP/EQ", "", "" },
                { { "-T", "DSP" }, {}, false, false, false, false, "", "", "" },
                { { "--run-tests", "--test-filter" }, {}, true, false, false, false, "", "", "--test-filter requires a value" },
                { { "--run-tests", "--test-filter=" }, {}, true, false, false, false, "", "", "--test-filter requires a non-empty value" },
                { { "--TEST=Utils" }, {}, false, false, false, false, "Utils", "", "" },
                { { "--test-filter", "\"Graph Routing\"" }, {}, false, false, false, false, "Graph Routing", "", "" },
                { { "--test-filter=Env" }, { { "SORVEL_TEST_FILTER", "'FromEnv'" } }, false, false, false, false, "Env", "", "" },
                { {}, { { "SORVEL_TEST_FILTER", "'FromEnv'" } }, false, false, false, false, "FromEnv", "", "" },
                { { "--test-name-exact", "Real Plugin Processing" }, {}, false, false, false, false, "", "Real Plugin Processing", "" },
                { { "--test-name-exact" }, {}, false, false, false, false, "", "", "--test-name-exact requires a value" },
                { { "--list-tests" }, {}, true, true, false, false, "", "", "" },
                { { "--headless-only", "--gui-only" }, {}, false, false, true, true, "", "", "Cannot specify both --headless-only and --gui-only" },
                { { "--gui-only" }, { { "SORVEL_HEADLESS_ONLY", "on" } }, false, false, true, true, "", "", "Cannot specify both --headless-only and --gui-only" },
                { { "--headless-only=off" }, {}, false, false, false, false, "", "", "" },
                { { "--fast-exit-after-tests", "maybe" }, {}, false, false, false, false, "", "", "--fast-exit-after-tests expects true/false or 1/0" },
                { { "--fast-exit-after-tests", "0", "--run-tests" }, {}, true, false, false, false, "", "", "" },
                { { "--require-executed-tests=perhaps" }, {}, false, false, false, false, "", "", "--require-executed-tests expects true/false or 1/0" },
                { { "--run-tests=x", "--run-tests=y", "--gui-only=z" }, {}, false, false, false, false, "", "", "--gui-only expects true/false or 1/0" },
            };

            for (auto& row : rows)
            {
                const auto o = parseTestRunnerOptions (row.tokens, [&row] (const char* name)
                {
                    auto it = row.environment.find (name);
                    return it != row.environment.end() ? it->second : juce::String();
                });
                const auto what = row.tokens.joinIntoString (" ");
                expect (o.runTests == row.runTests, what + ": runTests");
                expect (o.listTests == row.listTests, what + ": listTests");
                expect (o.headlessOnly == row.headlessOnly, what + ": headlessOnly");
                expect (o.guiOnly == row.guiOnly, what + ": guiOnly");
                expectEquals (o.filter, juce::String (row.filter), what + ": filter");
                expectEquals (o.exactName, juce::String (row.exactName), what + ": exactName");
                expectEquals (o.error, juce::String (row.error), what + ": error");
            }

            TestRunnerOptions run;
            run.runTests = true;
            expect (prescanTestOptions ({ "--run-tests", "--bogus" }, run).isNotEmpty(), "an unknown option stops a run");
            expect (prescanTestOptions ({ "--run-tests", "--test-filter", "--x" }, run).isNotEmpty());
            expect (prescanTestOptions ({ "-t", "Utils", "--headless-only", "--test-name-exact", "A B" }, run).isEmpty());
            expect (prescanTestOptions ({ "--bogus" }, {}).isEmpty(), "no run, nothing to check");
        }

        beginTest ("Switches, time limits and legacy skip markers");
        {
            sorvel::tests::ScopedEnvironment env { { "SORVEL_REQUIRE_EXECUTED_TESTS", nullptr }, { "SORVEL_TEST_FAST_EXIT", nullptr } };

            for (auto [text, on] : { std::pair { " On ", true }, { "YES", true }, { "1", true }, { "0", false }, { "2", false }, { "", false } })
                expect (isTruthyValue (text) == on, text);

            expect (isRequireExecutedTestsEnabled ({ "--REQUIRE-EXECUTED-TESTS" }));
            expect (! isRequireExecutedTestsEnabled ({ "--require-executed-tests=0", "--require-executed-tests" }), "the first valued token decides");
            expect (isFastExitRequested ({ "--fast-exit-after-tests", "--gui-only" }));
            expect (isFastExitRequested ({ "--fast-exit-after-tests" }));
            expect (! isFastExitRequested ({ "--fast-exit-after-tests", "0" }));
            expect (! isFastExitRequested ({ "--fast-exit-after-tests", "0", "yes" }), "a passed-over value is not a token of its own");
            expect (isFastExitRequested ({ "--fast-exit-after-tests=" }));

            expectEquals (getTestTimeoutMs (5000, "Limiter Node CLI Tests", "Integration/CLI"), 180000, "the table wins over the CLI rule");
            expectEquals (getTestTimeoutMs (5000, "Stereo to Surround Node CLI Tests", "x"), 120000);
            expectEquals (getTestTimeoutMs (5000, "Anything", "integration/cli"), 600000);
            expectEquals (getTestTimeoutMs (5000, "LibraryIndexer", "Library"), 1800000);
            expectEquals (getTestTimeoutMs (5000, "libraryindexer", "Library"), 5000, "names are exact");

            for (auto [name, marker] : { std::pair { "Skipped", true }, { "  skipped  ", true }, { "[SKIPPED] UI Test", true },
                                         { "SKIP: no device", true }, { "Skipped - no GUI", true }, { "Skipping slow path", true },
                                         { "Render (skipped: headless)", true }, { "Case skipped in headless mode", true },
                                         { "3 tests skipped here", true }, { "Skippedness", false }, { "", false },
                                         { "Renders everything", false } })
                expect (isLegacySkipMarker (name) == marker, name);
        }

        beginTest ("Suite selection: exact name, category subtree, name fragment, the part before a dot");
        {
            struct Probe : juce::UnitTest
            {
                Probe (const char* n, const char* c) : juce::UnitTest (n, c) {}
                void runTest() override {}
            };
            Probe a ("Alpha Suite", "Sel/Eq"), b ("Beta Suite", "sel/eq/Phase"), c ("Gamma", "Other"),
                  d ("Alpha Suite", "Sel/Dup");
            const juce::Array<juce::UnitTest*> all { &a, &b, &c, &d };

            auto names = [] (const juce::Array<juce::UnitTest*>& list)
            {
                juce::StringArray n;
                for (auto* t : list)
                    n.add (t->getName() + "@" + t->getCategory());
                return n.joinIntoString (", ");
            };

            struct Row { const char* exact; const char* filter; bool parallel; const char* selected; };
            const Row rows[] = {
                { "Alpha Suite", "", false, "Alpha Suite@Sel/Eq, Alpha Suite@Sel/Dup" },
                { "alpha suite", "", false, "" },
                { "", "SEL/EQ", false, "Alpha Suite@Sel/Eq, Beta Suite@sel/eq/Phase" },
                { "", "SEL/EQ", true, "Alpha Suite@Sel/Eq" },
                { "", "gamm", false, "Gamma@Other" },
                { "", "Beta Suite.some case", false, "Beta Suite@sel/eq/Phase" },
                { "", "", false, "Alpha Suite@Sel/Eq, Beta Suite@sel/eq/Phase, Gamma@Other, Alpha Suite@Sel/Dup" },
            };

            for (auto& row : rows)
            {
                auto s = collectTestsToRun (all, row.exact, row.filter, row.parallel, false);
                const auto what = juce::String (row.exact) + "|" + row.filter;
                expectEquals (names (s.selected), juce::String (row.selected), what);
            }
        }
    }

    void testEnginesAndSandbox()
    {
        using sorvel::tests::ScopedEnvironment;

        beginTest ("Test engines open no audio device unless a hardware switch is on");
        {
            auto* shared = TestEngineManager::getSharedEngine();
            expect (shared != nullptr, "the harness built the shared engine");
            expect (shared == TestEngineManager::getSharedEngine(), "one shared engine per pass");
            if (shared != nullptr)
                expect (shared->getDeviceManager().getAudioDeviceManager() == nullptr, "the shared engine has no devices");

            juce::File previousPrefs;
            for (auto* name : { "FrameworkProbeEngineA", "FrameworkProbeEngineB" })
            {
                ScopedEnvironment env { { "SORVEL_ENABLE_HARDWARE_DEVICES", nullptr }, { "SORVEL_ENABLE_HARDWARE_TESTS", nullptr } };
                auto engine = TestEngineManager::createEngineInstance (name);
                expect (engine != nullptr, name);
                if (engine == nullptr)
                    continue;

                expect (dynamic_cast<HeadlessTestEngineBehaviour*> (&engine->getEngineBehaviour()) != nullptr);
                expect (! engine->getDeviceManager().isHardwareEnabled());
                expect (engine->getDeviceManager().getAudioDeviceManager() == nullptr, "no device manager, so no device");
                expectEquals (engine->getDeviceManager().getNumWaveOutDevices(), 0);

                const auto prefs = engine->getPropertyStorage().getAppPrefsFolder();
                const auto run = prefs.getParentDirectory();
                expect (prefs.getFileName() == "prefs" && prefs.isDirectory(), prefs.getFullPathName());
                expect (run.getFileName().startsWith ("run_")
                            && run.getParentDirectory() == TestPaths::getTempRoot().getChildFile ("SorvelTestEngine"),
                        prefs.getFullPathName());
                expect (prefs != previousPrefs, "every engine has a run folder of its own");
                previousPrefs = prefs;
            }

            {
                ScopedEnvironment env { { "SORVEL_ENABLE_HARDWARE_TESTS", "1" } };
                auto engine = TestEngineManager::createEngineInstance ("FrameworkProbeHardwareEngine");
                expect (engine != nullptr);
                if (engine != nullptr)
                {
                    expect (dynamic_cast<HeadlessTestEngineBehaviour*> (&engine->getEngineBehaviour()) == nullptr,
                            "the hardware switch gives the device-using behaviour");
                    expect (engine->getDeviceManager().isHardwareEnabled(), "and a device manager (a missing card is fine)");
                }
            }
        }

        beginTest ("Creating a test engine switches the process to headless unless told not to");
        {
            struct Row
            {
                const char* what;
                const char* force;
                const char* guiOnly;
                const char* forceAfter;
                const char* headlessAfter;
            };

            const Row rows[] = {
                { "nothing set", nullptr, nullptr, "1", "1" },
                { "a word is not the exact \"0\"", "false", nullptr, "1", "1" },
                { "forced off with \"0\"", "0", nullptr, "0", nullptr },
                { "GUI-only run", nullptr, "1", nullptr, nullptr },
            };

            auto value = [] (const char* name) -> juce::String
            {
                return sorvel::hasProcessEnvironmentVariable (name) ? juce::SystemStats::getEnvironmentVariable (name, {}) : "<unset>";
            };

            for (auto& row : rows)
            {
                // With SORVEL_GUI_ONLY on, the worker is left off the message
                // thread and the engine is built under the message-manager lock.
                ScopedEnvironment env { { "SORVEL_FORCE_HEADLESS_TESTS", row.force }, { "SORVEL_HEADLESS", nullptr },
                                        { "SORVEL_GUI_ONLY", row.guiOnly }, { "SORVEL_ENABLE_UI_TESTS", nullptr } };

                auto engine = TestEngineManager::createEngineInstance ("FrameworkProbeEnvEngine");
                expect (engine != nullptr, row.what);
                expectEquals (value ("SORVEL_FORCE_HEADLESS_TESTS"), juce::String (row.forceAfter != nullptr ? row.forceAfter : "<unset>"), row.what);
                expectEquals (value ("SORVEL_HEADLESS"), juce::String (row.headlessAfter != nullptr ? row.headlessAfter : "<unset>"), row.what);
            }
        }

        beginTest ("isHardwareDisabledForTests: headless switches turn hardware off, hardware switches win");
        {
            struct Row
            {
                const char* what;
                const char* runUnitTests;
                const char* forceHeadless;
                const char* headless;
                const char* headlessRequested;
                const char* hardwareDevices;
                const char* hardwareTests;
                bool disabled;
            };

            const Row rows[] = {
                { "no switch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false },
                { "unit-test run alone", "1", nullptr, nullptr, nullptr, nullptr, nullptr, true },
                { "unit-test run with the device switch", "1", nullptr, nullptr, nullptr, "1", nullptr, false },
                { "forced headless, hardware tests", nullptr, "1", nullptr, nullptr, nullptr, "yes", false },
                { "headless in words", nullptr, nullptr, " TRUE ", nullptr, nullptr, nullptr, true },
                { "headless requested", nullptr, nullptr, nullptr, "yes", nullptr, nullptr, true },
                { "\"on\" is not a switched-on value", nullptr, "on", nullptr, nullptr, nullptr, nullptr, false },
                { "a hardware switch at 0 does not count", "1", nullptr, nullptr, nullptr, "0", "no", true },
                { "a hardware switch alone", nullptr, nullptr, nullptr, nullptr, "1", nullptr, false },
            };

            for (auto& row : rows)
            {
                ScopedEnvironment env { { "SORVEL_RUN_UNITTESTS", row.runUnitTests }, { "SORVEL_FORCE_HEADLESS_TESTS", row.forceHeadless },
                                        { "SORVEL_HEADLESS", row.headless }, { "SORVEL_HEADLESS_REQUESTED", row.headlessRequested },
                                        { "SORVEL_ENABLE_HARDWARE_DEVICES", row.hardwareDevices },
                                        { "SORVEL_ENABLE_HARDWARE_TESTS", row.hardwareTests } };
                expect (sorvel::isHardwareDisabledForTests() == row.disabled, row.what);
            }
        }

        beginTest ("Unique sandbox folders with one prefix never share a name");
        {
            const auto a = TestPaths::createUniqueSandboxDirectory ("same_prefix");
            const auto b = TestPaths::createUniqueSandboxDirectory ("same_prefix");
            expect (a != b);
            for (auto& f : { a, b })
            {
                expect (f.isDirectory() && f.getParentDirectory() == TestPaths::getSandboxRoot(), f.getFullPathName());
                const auto suffix = f.getFileName().fromFirstOccurrenceOf ("same_prefix_", false, false);
                expect (suffix.length() == 32 && suffix.containsOnly ("0123456789abcdef"), f.getFileName());
            }
            a.deleteRecursively();
            b.deleteRecursively();
        }
    }

    void harnessFilterLogger()
    {
        beginTest ("The assertion filter logger hides and tallies only known-harmless sites");
        {
            using sorvel::app::TestAssertionFilterLogger;
            struct Row { const char* message; const char* site; };
            const Row rows[] = {
                { "JUCE Assertion failure in juce_String.cpp:315", "juce_String.cpp:315" },
                { "JUCE Assertion failure in /usr/share/juce/modules/juce_core/text/juce_String.cpp:315", "juce_String.cpp:315" },
                { "JUCE Assertion failure in my_juce_String.cpp:315", "" },
                { "JUCE Assertion failure in juce_String.cpp:3150", "" },
                { "JUCE Assertion failure in Edit.cpp:722", "" },  // a file of this project is never hidden
                { "JUCE Assertion failure in DeferredDestructionQueue.cpp:46", "" },
            };
            for (auto& row : rows)
                expectEquals (TestAssertionFilterLogger::findKnownHarmlessSite (row.message), juce::String (row.site), row.message);

            TestAssertionFilterLogger logger;
            logger.logMessage ("JUCE Assertion failure in juce_String.cpp:315");
            logger.logMessage ("JUCE Assertion failure in juce_String.cpp:315");
            logger.logMessage ("JUCE Assertion failure in Edit.cpp:722");
            expectEquals (logger.getSuppressedTotal(), 2);
            expectEquals (logger.getSuppressedSummary(),
                          juce::String ("\n[TestHarness]   juce_String.cpp:315 x2 (JUCE String non-ASCII handling)"));

            expectEquals (TestAssertionFilterLogger::displayFilterFor (" TRUE "), juce::String ("juce_String.cpp:315"));
            expectEquals (TestAssertionFilterLogger::displayFilterFor ("all"), juce::String ("all"));
            expectEquals (TestAssertionFilterLogger::displayFilterFor (" edit "), juce::String ("edit"));
            expectEquals (TestAssertionFilterLogger::displayFilterFor (""), juce::String());
        }
    }

    void harnessRunsAsChildProcess()
    {
        const auto sandbox = TestPaths::createUniqueSandboxDirectory ("harness_child_runs");
        const auto junitDir = sandbox.getChildFile ("junit");
        const auto timeoutLog = sandbox.getChildFile ("timeouts.log");
        const auto leakReport = sandbox.getChildFile ("not-yet").getChildFile ("leaks.jsonl");
        const juce::String probes ("SORVEL_HARNESS_PROBE_SUITES");

        beginTest ("The watchdog stops a suite past its time limit, fails it and starts no further suite");
        {
            auto r = runSorvel ({ "--run-tests", "--headless-only", "--test-filter", "HarnessProbe/Watchdog" },
                                { { probes, "1" }, { "SORVEL_TEST_TIMEOUT_MS", "300" }, { "SORVEL_TEST_TIMEOUT_SCALE", "1" }, { "SORVEL_TEST_TIMEOUT_LOG", timeoutLog.getFullPathName() } });
            expect (r.finished, "the run ends although the suite sleeps for a minute");
            expectEquals (r.exitCode, 1);
            expect (r.out.contains ("UnitTestHarness: Test 'Harness Probe Slow Suite' exceeded timeout (0s)"), r.out);
            expect (r.err.contains ("*** ERROR: Test 'Harness Probe Slow Suite' timed out after 0 seconds; marking as failure and continuing. ***"), r.err);
            expect (r.err.contains ("*** 1 test section(s): 0 passed, 1 failed, 0 skipped ***"), r.err);
            expect (! r.out.contains ("Starting tests in: Harness Probe After Slow Suite"), "no suite starts after a time-out");
            expectEquals (timeoutLog.loadFileAsString(), juce::String ("UnitTestHarness: Test 'Harness Probe Slow Suite' exceeded timeout (0s)\r\n"));
        }

        beginTest ("After a time-out in the headless pass the GUI pass does not start beside the running suite");
        {
            auto r = runSorvel ({ "--run-tests", "--test-filter", "HarnessProbe/Watchdog" },
                                { { probes, "1" }, { "SORVEL_TEST_TIMEOUT_MS", "300" }, { "SORVEL_TEST_TIMEOUT_SCALE", "1" } });
            expect (r.finished);
            expectEquals (r.exitCode, 1);
            expect (r.err.contains ("*** ERROR: GUI pass not started: a timed-out suite of the headless pass is still running ***"), r.err);
            expect (r.out.contains ("[GUI Mode] Exit code: 1") && r.out.contains ("Overall:       SOME TESTS FAILED"), r.out);
        }

        beginTest ("In CI a time-out ends the run at once with exit code 124");
        {
            auto r = runSorvel ({ "--run-tests", "--headless-only", "--test-filter", "HarnessProbe/Watchdog" },
                                { { probes, "1" }, { "SORVEL_TEST_TIMEOUT_MS", "300" }, { "SORVEL_TEST_TIMEOUT_SCALE", "1" }, { "CI", "true" } });
            expect (r.finished);
            expectEquals (r.exitCode, 124);
            expect (r.err.endsWith ("\n*** ERROR: test exceeded timeout; aborting test run for CI (allocation-free watchdog -- see run log for the test name). ***\n"), r.err);
        }

        beginTest ("Failures, exceptions and skips are counted and reported per suite");
        {
            auto r = runSorvel ({ "--run-tests", "--headless-only", "--test-filter", "HarnessProbe/Outcomes" },
                                { { probes, "1" }, { "SORVEL_JUNIT_OUTPUT_DIR", junitDir.getFullPathName() },
                                  { "SORVEL_LEAK_GUARD_REPORT", leakReport.getFullPathName() } });
            expectEquals (r.exitCode, 1);
            expect (r.err.contains ("*** 6 test section(s): 2 passed, 2 failed, 2 skipped ***"), r.err);
            expect (r.out.contains ("Starting tests in: Harness Probe Skipping Suite"), "a throwing suite does not stop the run");

            auto failing = juce::parseXML (junitDir.getChildFile ("Harness Probe Failing Suite.xml"));
            expect (failing != nullptr && failing->getIntAttribute ("tests") == 2 && failing->getIntAttribute ("failures") == 1);
            if (auto* c = failing != nullptr ? failing->getChildByName ("testcase") : nullptr)
                expectEquals (c->getStringAttribute ("classname"), juce::String ("HarnessProbe/Outcomes"), "the category is the class name");

            auto throwing = juce::parseXML (junitDir.getChildFile ("Harness Probe Throwing Suite.xml"));
            auto* thrown = throwing != nullptr && throwing->getChildByName ("testcase") != nullptr
                               ? throwing->getChildByName ("testcase")->getChildByName ("failure") : nullptr;
            expect (thrown != nullptr && thrown->getStringAttribute ("message").contains ("An unhandled exception was thrown: probe exception"));

            auto skipping = juce::parseXML (junitDir.getChildFile ("Harness Probe Skipping Suite.xml"));
            expect (skipping != nullptr && skipping->getIntAttribute ("tests") == 3 && skipping->getIntAttribute ("skipped") == 2
                        && skipping->getIntAttribute ("failures") == 0);
            expect (skipping != nullptr && skipping->toString().contains ("no GUI in this probe")
                        && skipping->toString().contains ("Legacy skip marker; migrate this section to SorvelUnitTest::markSkipped(): Skipped - legacy marker"));

            juce::StringArray lines;
            lines.addLines (leakReport.loadFileAsString().trim());
            expectEquals (lines.size(), 2, "one leak-report line per suite whose shutdown ran (the throwing suite's did not)");
            for (auto& l : lines)
                expect (juce::JSON::parse (l)["category"].toString() == "HarnessProbe/Outcomes", l);
        }

        beginTest ("Two suites with one name keep two JUnit reports");
        {
            const auto twins = sandbox.getChildFile ("twins");
            auto r = runSorvel ({ "--run-tests", "--headless-only", "--test-filter", "HarnessProbe/Twins" },
                                { { probes, "1" }, { "SORVEL_JUNIT_OUTPUT_DIR", twins.getFullPathName() } });
            expectEquals (r.exitCode, 1);
            auto first = juce::parseXML (twins.getChildFile ("Harness Probe Twin Suite.xml"));
            auto second = juce::parseXML (twins.getChildFile ("Harness Probe Twin Suite (HarnessProbe_Twins_B).xml"));
            expect (first != nullptr && first->getIntAttribute ("failures") == 1, "the failing report is kept");
            expect (second != nullptr && second->getIntAttribute ("failures") == 0);
        }

        beginTest ("UI skips: reported, counted as skipped, and refused by --require-executed-tests");
        {
            auto r = runSorvel ({ "--run-tests", "--headless-only", "--test-filter", "HarnessProbe/UiSkips" }, { { probes, "1" } });
            expectEquals (r.exitCode, 0, r.out + r.err);
            expect (r.out.contains ("[SKIPPED] UI Test: needs a window (probe detail)"), r.out);
            expect (r.out.contains (">>> SKIPPED: UI Test - needs a window\n    probe detail"), r.out);
            expect (r.out.contains ("[TestHarness] 2 UI test(s) SKIPPED (headless mode - run with --gui-only or SORVEL_GUI_ONLY=1 for GUI coverage)"), r.out);
            expect (r.out.contains ("*** 2 test section(s): 0 passed, 0 failed, 2 skipped ***"), r.out);

            auto required = runSorvel ({ "--run-tests", "--headless-only", "--test-filter", "HarnessProbe/UiSkips", "--require-executed-tests" }, { { probes, "1" } });
            expectEquals (required.exitCode, 1);
            expect (required.err.contains ("*** ERROR: No non-skipped test sections executed (SORVEL_REQUIRE_EXECUTED_TESTS=1) ***"), required.err);
        }

        beginTest ("A suite that throws before its first section fails in a section of its own; the run goes on");
        {
            const auto reports = sandbox.getChildFile ("early-throw");
            auto r = runSorvel ({ "--run-tests", "--headless-only", "--test-filter", "HarnessProbe/EarlyThrow" },
                                { { probes, "1" }, { "SORVEL_JUNIT_OUTPUT_DIR", reports.getFullPathName() } });
            expectEquals (r.exitCode, 1, "the run ends normally, with failure: " + r.err);
            expect (r.out.contains ("Starting tests in: Harness Probe Early Throwing Suite / Unhandled exception before the first section..."), r.out);
            expect (r.out.contains ("An unhandled exception was thrown: thrown before any section"), r.out);
            expect (r.out.contains ("Completed tests in Harness Probe After Early Throw Suite / runs after a suite that threw"), r.out);
            expect (r.err.contains ("*** 2 test section(s): 1 passed, 1 failed, 0 skipped ***"), r.err);

            auto report = juce::parseXML (reports.getChildFile ("Harness Probe Early Throwing Suite.xml"));
            expect (report != nullptr && report->getIntAttribute ("tests") == 1 && report->getIntAttribute ("failures") == 1);
        }

        beginTest ("Sections are counted once each: two failed expectations are one failed section");
        {
            auto r = runSorvel ({ "--run-tests", "--headless-only", "--test-filter", "HarnessProbe/Counts" }, { { probes, "1" } });
            expectEquals (r.exitCode, 1);
            expect (r.err.contains ("*** 3 test section(s): 1 passed, 1 failed, 1 skipped ***"), r.err);

            // The closing line of the test passes script adds up to the sections run.
            const auto root = sandbox.getChildFile ("script-sandboxes");
            auto script = runProgram ("python3", { juce::String (SORVEL_SOURCE_DIR) + "/scripts/run_test_passes.py",
                                                   juce::String (SORVEL_BINARY_DIR),
                                                   "--passes=headless", "--test-filter", "HarnessProbe/Counts" },
                                      { { probes, "1" }, { "SORVEL_TEST_SANDBOX_ROOT", root.getFullPathName() } });
            expectEquals (script.exitCode, 1, script.out + script.err);
            expect (script.out.contains ("===== headless pass: exit 1, 1 passed, 1 failed, 1 skipped\n"), script.out);
            expect (script.out.endsWith ("\n1 passed, 1 failed, 1 skipped\n"), script.out);
            expect (root.isDirectory(), "the script kept its sandboxes where it was told");
        }

        beginTest ("A suite of this project whose category is a common word runs in the headless pass");
        {
            auto r = runSorvel ({ "--run-tests", "--headless-only", "--test-name-exact", "Harness Probe DSP Category Suite",
                                  "--require-executed-tests" }, { { probes, "1" } });
            expectEquals (r.exitCode, 0, r.out + r.err);
            expect (r.out.contains ("Completed tests in Harness Probe DSP Category Suite / runs in every pass"), r.out);
            expect (r.out.contains ("*** 1 test section(s): 1 passed, 0 failed, 0 skipped ***"), r.out);
        }

        beginTest ("Command lines the dispatcher refuses or answers without running suites");
        {
            struct Row
            {
                juce::StringArray args;
                int exitCode;
                const char* inOutput;
            };
            const Row rows[] = {
                { { "--run-tests", "--headless-only", "--test-filter", "NoSuchCategoryXYZ" }, 1, "Available test categories:\n" },
                { { "--run-tests", "--headless-only", "--test-filter", "NoSuchCategoryXYZ" }, 1, "  - Unit/Core/Random\n" },
                { { "--run-tests", "--headless-only", "--test-name-exact", "deterministicrandomvalidation" }, 1, "*** ERROR: No tests matched filter" },
                { { "--run-tests", "--headless-only", "--gui-only" }, 2, "ERROR: " },
                { { "--run-tests", "--batch-process" }, 2, "ERROR: Cannot combine --batch-process with --run-tests\nThese are mutually exclusive execution modes.\n" },
                { { "--run-tests", "--test-filter" }, 2, "ERROR: --test-filter requires a value" },
                { { "--run-tests", "--no-such-option" }, 2, "ERROR: " },
                { { "--run-tests=perhaps" }, 2, "ERROR: --run-tests expects true/false or 1/0" },
                { { "--something-else" }, 2, "ERROR: " },
                { { "--help" }, 0, "--run-tests" },
                { { "--list-categories", "--headless-only" }, 0, "- Unit/Core/Random\n" },
                { { "--list-tests", "--test-filter", "Unit/Core" }, 0, "- DeterministicRandomValidation\n" },
                { { "--run-tests", "--input", "x.wav" }, 2, "ERROR: --input requires --batch-process\n" },
                { { "--list-override-keys" }, 0, "\nAvailable Override Keys\n=======================\n" },
                { { "--list-override-keys" }, 0, "  output-sample-rate\n    Description: Output sample rate in Hz, or 'same' to match source\n"
                                                  "    Type:        enum\n    Aliases:     sample-rate, samplerate, rate\n"
                                                  "    Values:      22050, 44100, 48000, 88200, 96000, 192000, same\n" },
                { { "--batch-process", "--frobnicate" }, 2, "ERROR: Unknown argument: --frobnicate\n" },
                { { "--batch-process", "--input", "~nosuchuser/a.wav", "--preset", "Name" }, 2,
                  "ERROR: Named-user path '~nosuchuser/a.wav' is not supported; use '~/' for the current user or an absolute path.\n" },
                { { "--batch-process", "--input", "/no/such/dir/a.wav", "--preset", "Name" }, 2,
                  "ERROR: Input path does not exist: /no/such/dir/a.wav\nRun with --help for usage information.\n" },
                { { "--batch-process", "--output-format=wav" }, 2, "ERROR: Batch processing requires --input argument\n" },
                { { "--frobnicate" }, 2, "ERROR: Unknown argument: --frobnicate\n" },
            };

            for (auto& row : rows)
            {
                auto r = runSorvel (row.args, {});
                const auto what = row.args.joinIntoString (" ");
                expectEquals (r.exitCode, row.exitCode, what);
                expect ((r.out + r.err).contains (row.inOutput), what + ": " + r.out + r.err);
            }

            // Each argument arrives whole: a value with blanks is one value, not a
            // value and a stray positional argument.
            auto whole = runSorvel ({ "--batch-process", "--user-token", "mix_engineer=Two Words", "--output-filename=my take",
                                      "--input", "/no/such/dir/a.wav", "--preset", "Name" }, {});
            expectEquals (whole.exitCode, 2);
            expect (whole.err.contains ("ERROR: Input path does not exist"), whole.err);
            expect (! whole.err.contains ("WARNING") && ! whole.err.contains ("user-token"), whole.err);

            // A command line that passes every check reaches the batch run: the
            // catalog holds no "Warm Master", so the run refuses the preset
            // (exit 2) after its banner.
            const auto take = sandbox.getChildFile ("take one.wav");
            take.replaceWithText ("non-empty input");
            auto passes = runSorvel ({ "--batch-process", "--input", take.getFullPathName(), "--preset", "Warm Master",
                                       "--engineer", "Two Words" }, {});
            expectEquals (passes.exitCode, 2);
            expect (passes.out.contains ("=== Sorvel Standalone Batch Processing ==="), passes.out);
            expect (passes.err.contains ("  - Validation failed: Preset"), passes.err);

            auto listed = runSorvel ({ "--list-categories" }, {});
            expect (! listed.out.contains ("HarnessProbe"), "probe suites exist only under their switch");
            auto listedWithProbes = runSorvel ({ "--list-categories" }, { { probes, "1" } });
            expect (listedWithProbes.out.contains ("- HarnessProbe/Outcomes"));
        }

        beginTest ("The seed banner shows SORVEL_TEST_SEED; an unusable seed gives the default");
        {
            for (auto [seed, shown] : { std::pair { "7", "7" }, { "letters", "42069133" }, { " 12345", "12345" } })
            {
                auto r = runSorvel ({ "--run-tests", "--headless-only", "--test-name-exact", "Harness Probe After Slow Suite" },
                                    { { probes, "1" }, { "SORVEL_TEST_SEED", seed } });
                expectEquals (r.exitCode, 0);
                expect (r.out.contains (juce::String ("=== SORVEL TEST SEED: ") + shown + " ===\nTo reproduce this test run: export SORVEL_TEST_SEED=" + shown), r.out);
            }
        }

        sandbox.deleteRecursively();
    }
};

static SorvelUnitTestFrameworkTests sorvelUnitTestFrameworkTests;
