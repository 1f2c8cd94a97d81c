#include "SuiteWatchdog.h"

#include "ConsoleOutput.h"
#include "TestHelpers/CurrentTestRunner.h"
#include "TestHelpers/SorvelJunitXmlWriter.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestProcessWarmUps.h"
#include <sorvel_core/utils/FrameworkMessagePump.h>
#include <sorvel_core/utils/PathResolution.h>
#include <sorvel_core/utils/PendingTasks.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <juce_events/juce_events.h>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace sorvel::app
{

namespace
{
using Clock = std::chrono::steady_clock;

/** Shared by the worker, the watchdog and the waiting thread of one suite. */
struct TestRunState
{
    std::atomic<bool> done { false };
    std::atomic<bool> timedOut { false };
    std::mutex lock;  // orders the worker's counts against the time-out's
    int sections = 0, failed = 0, skipped = 0;  // under lock; read after done
};

/** The runner of one suite: messages go straight to standard output, and a
    failure never stops the run. */
class ExitCodeAwareRunner : public juce::UnitTestRunner
{
public:
    ExitCodeAwareRunner() { setAssertOnFailure (false); }

    void logMessage (const juce::String& message) override { printLine (message); }

    juce::File junitFolder;
};

/** Stands in for a suite in the runner's list and runs it, so that an
    exception out of the suite body is recorded here and not by the
    framework's runner, which adds the failure to the last section begun and
    dereferences null when the body throws before its first section. The
    failure goes to a section of the suite's own ("Unhandled exception before
    the first section") or to the section that was running.

    A juce::UnitTest registers itself in the process-wide list when built;
    this one takes itself out at once, so no listing or selection sees it. */
class SuiteExceptionGuard : public juce::UnitTest
{
public:
    SuiteExceptionGuard (juce::UnitTest& suiteToRun, juce::UnitTestRunner& runnerToUse)
        : juce::UnitTest (suiteToRun.getName(), suiteToRun.getCategory()), suite (suiteToRun), runner (runnerToUse)
    {
        getAllTests().removeFirstMatchingValue (this);
    }

    void runTest() override
    {
        juce::String what;
        try
        {
            suite.performTest (&runner);
            return;
        }
        catch (const std::exception& e)
        {
            what = juce::String (juce::CharPointer_UTF8 (e.what()));
        }
        catch (...)
        {
            what = "not a std::exception";
        }

        if (runner.getNumResults() == 0)
            suite.beginTest ("Unhandled exception before the first section");
        suite.expect (false, "An unhandled exception was thrown: " + what);
    }

private:
    juce::UnitTest& suite;
    juce::UnitTestRunner& runner;
};

std::atomic<int> timedOutSuitesStillRunning { 0 };

void harnessLog (const juce::String& text)
{
    printLine (text);
}

void handleTestTimeout (SuiteRunContext& context, TestRunState& state, const juce::String& name, int limitMs)
{
    // Both the watchdog and the waiting thread may get here; only the first
    // does anything, and nothing when the suite finished just in time.
    const std::lock_guard<std::mutex> lock (state.lock);
    if (state.done || state.timedOut)
        return;

    state.timedOut = true;
    ++timedOutSuitesStillRunning;

    if (context.abortOnTimeout)
    {
        context.stop.store (true, std::memory_order_release);
        static const char message[] = "\n*** ERROR: test exceeded timeout; aborting test run for CI "
                                      "(allocation-free watchdog -- see run log for the test name). ***\n";
        [[maybe_unused]] auto n = ::write (STDERR_FILENO, message, sizeof (message) - 1);
        ::_exit (124);
    }

    const int seconds = limitMs / 1000;
    const auto line = "UnitTestHarness: Test '" + name + "' exceeded timeout (" + juce::String (seconds) + "s)";
    harnessLog (line);

    if (context.timeoutLogPath.isNotEmpty())
        sorvel::resolvePathToFile (context.timeoutLogPath).appendText (line + "\n", false, false, "\r\n");

    printErrorLine ("\n*** ERROR: Test '" + name + "' timed out after " + juce::String (seconds)
                    + " seconds; marking as failure and continuing. ***\n");

    state.failed = 1;
    state.sections = 1;
    state.skipped = 0;
    context.anySuiteTimedOut = true;
    context.stop = true;
    state.done = true;
}

/** A thread with a large stack for suite bodies (deep recursion in parsers
    and graph code); std::thread cannot set its stack size. */
class SuiteWorkerThread
{
public:
    explicit SuiteWorkerThread (std::function<void()> body)
    {
        pthread_attr_t attr;
        pthread_attr_init (&attr);
        pthread_attr_setstacksize (&attr, 16 * 1024 * 1024);

        auto* heapBody = new std::function<void()> (std::move (body));
        const int rc = pthread_create (&handle, &attr, &SuiteWorkerThread::entry, heapBody);
        pthread_attr_destroy (&attr);

        if (rc != 0)
        {
            delete heapBody;
            throw std::system_error (rc, std::generic_category(), "pthread_create failed");
        }
    }

    void join() { pthread_join (handle, nullptr); }
    void detach() { pthread_detach (handle); }

private:
    static void* entry (void* arg)
    {
        std::unique_ptr<std::function<void()>> body (static_cast<std::function<void()>*> (arg));
        (*body)();
        return nullptr;
    }

    pthread_t handle {};
};

void reportSuiteTiming (const juce::UnitTestRunner& runner, juce::UnitTest& suite, juce::int64 elapsedMs)
{
    const bool timing = sorvel::isEnvFlagEnabled ("SORVEL_TEST_TIMING");
    const bool cli = suite.getCategory().containsIgnoreCase ("CLI") || suite.getName().containsIgnoreCase ("CLI");

    juce::int64 threshold = cli ? 1000 : 5000;
    const auto thresholdText = juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_TIMING_THRESHOLD_MS", {});
    if (thresholdText.isNotEmpty() && thresholdText.getLargeIntValue() >= 0)
        threshold = thresholdText.getLargeIntValue();

    int failures = 0;
    juce::StringArray slow;
    for (int i = 0; i < runner.getNumResults(); ++i)
    {
        auto* r = runner.getResult (i);
        failures += r->failures;
        const auto ms = (r->endTime - r->startTime).inMilliseconds();
        if (r->endTime > r->startTime && ms >= threshold)
            slow.add (juce::String (ms) + "ms " + r->subcategoryName);
    }

    if (timing || failures > 0)
    {
        printLine ("[TestHarnessTiming] Suite \"" + suite.getName() + "\" [" + suite.getCategory() + "] completed in "
                   + juce::String (elapsedMs) + "ms (" + juce::String (runner.getNumResults()) + " section(s), "
                   + juce::String (failures) + " failure(s))");
        if (timing)
            for (auto& s : slow)
                printLine ("[TestHarnessTiming]   " + s);
    }
}

void runSuiteOnWorker (std::shared_ptr<TestRunState> state, juce::UnitTest* suite)
{
    auto runner = std::make_unique<ExitCodeAwareRunner>();

    const auto junitDir = juce::SystemStats::getEnvironmentVariable ("SORVEL_JUNIT_OUTPUT_DIR", {});
    if (junitDir.isNotEmpty())
    {
        runner->junitFolder = sorvel::resolvePathToFile (junitDir);
        runner->junitFolder.createDirectory();
    }

    // One-time costs of the process are paid before the first suite's clock starts.
    prewarmAudioFileCache();

    static std::atomic<bool> guiWarmedUp { false };
    if (! sorvel::isHeadlessRunEnvironment() && juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && ! guiWarmedUp.exchange (true))
        juce::MessageManager::getInstance()->callFunctionOnMessageThread ([] (void*) -> void* { warmUpGuiRendering(); return nullptr; },
                                                                         nullptr);

    const auto start = Clock::now();
    {
        sorvel::tests::ScopedCurrentTestRunner currentRunner (runner.get());
        SuiteExceptionGuard guard (*suite, *runner);
        runner->runTests ({ &guard }, 0);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();

    reportSuiteTiming (*runner, *suite, elapsed);

    if (runner->junitFolder != juce::File())
        writeSuiteJUnitReport (*runner, *suite, runner->junitFolder);

    // A failed assertion outweighs a skip record: a section is never both.
    int failed = 0, skipped = 0;
    for (int i = 0; i < runner->getNumResults(); ++i)
    {
        auto* r = runner->getResult (i);
        if (r->failures > 0)
            ++failed;
        else if (isSkippedResult (*suite, *r))
            ++skipped;
    }

    const std::lock_guard<std::mutex> lock (state->lock);
    if (state->timedOut)
    {
        --timedOutSuitesStillRunning;
    }
    else
    {
        state->sections = runner->getNumResults();
        state->failed = failed;
        state->skipped = skipped;
    }
    state->done = true;
}
} // namespace

int getTimedOutSuitesStillRunning() noexcept
{
    return timedOutSuitesStillRunning.load();
}

bool isLegacySkipMarker (const juce::String& sectionName)
{
    const auto s = sectionName.trim();
    if (s.isEmpty())
        return false;

    if (s.equalsIgnoreCase ("Skipped"))
        return true;

    for (auto* prefix : { "[SKIPPED]", "SKIP:", "Skipped ", "Skipped -", "Skipping " })
        if (s.startsWithIgnoreCase (prefix))
            return true;

    for (auto* part : { "(skipped", " skipped in ", " skipped (", " skipped -", " tests skipped " })
        if (s.containsIgnoreCase (part))
            return true;

    return false;
}

bool isSkippedResult (juce::UnitTest& suite, const juce::UnitTestRunner::TestResult& r)
{
    if (auto* base = dynamic_cast<sorvel::tests::SorvelUnitTest*> (&suite))
        if (base->getSkipReason (r.subcategoryName).isNotEmpty())
            return true;

    return r.failures == 0 && r.passes <= 1 && isLegacySkipMarker (r.subcategoryName);
}

int getTestTimeoutMs (int defaultTimeoutMs, const juce::String& suiteName, const juce::String& category)
{
    static const std::map<juce::String, int> table = []
    {
        std::map<juce::String, int> t;
        auto add = [&t] (int ms, std::initializer_list<const char*> names)
        {
            for (auto* n : names)
                t[n] = ms;
        };

        add (60000, { "Processed Mode Render Pipeline", "ValueTree JSON Conversion", "Offline Rendering Output Node Tests",
                      "Offline Rendering Async", "Offline Rendering Regression Tests", "Offline Render Parity Tests",
                      "Offline Rendering Channel Transforms", "HeadlessBatchProcessor Dither Tests",
                      "HeadlessBatchProcessor Regression Tests", "Standalone Batch Processing Tests", "RenderContextPool Tests",
                      "Contractor Node Channel Tests", "Varispeed Boundary Conditions", "Varispeed setPlaybackSpeed Race Window",
                      "SorvelSharedPropertyStorage Process Lock", "AudioSystemManager EOF/Duration",
                      "Preset Load Storm Regression", "Rebuild Storm Regression" });
        add (90000, { "Render Clone Thread Safety", "Sample Rate Processing Experiment", "Production Workflow Fixes",
                      "Distortion Offline Render Basic", "Distortion Offline Render Modes", "Unified Graph Audio Tests",
                      "Distortion Batch Consistency", "Distortion Offline Parameters", "Integration/Channels/FilterEQ",
                      "Distortion F2c Aliasing Null Test", "SafeNodePlayer Race Conditions", "Compressor Node Graph",
                      "BatchProcessingInlineEditorMouseDown", "FrequencyAnalyzer Cancellation", "GraphBuilder Security Tests",
                      "Headless Specific DSP Tests", "InputFadeBridge", "Preset Dirty Callbacks (Sync)",
                      "Mixed Topology Integration", "Parallel Channel Path Tests", "PresetSerializer File I/O Integration",
                      "Sample Rate Conversion", "Tap Production Path Tests", "Session Workflow", "Headless Serial Chain Tests",
                      "Headless Parallel Path Tests", "Headless Mixed Topology Tests", "Headless Error Condition Tests",
                      "Headless Production Workflow Tests", "Channel Mixer DSP Validation", "Channel Count Mismatch",
                      "Edge Case Durations", "Edge Case Amplitudes", "Audio Metadata Encoding",
                      "Preset Audio Processing Verification", "Single File Batch Workflow", "Batch Processing Cancellation" });
        add (120000, { "Offline Rendering Integration", "Offline Rendering Channel Parity", "Passthrough Node Channel Preservation",
                       "Headless Render without Message Thread", "Stereo to Surround Node CLI Tests",
                       "Render Bit-Depth Regression", "Dynamics Node Channel Tests", "BatchDSPProcessor Tests",
                       "Auto-Render CLI Tests", "Waveform Display Processed Integration", "Batch Processing Normalization",
                       "SorvelAudioEnginePlugin RT-Safety", "Audio Engine Graph State Serialization",
                       "External Plugin Editor Lifecycle", "Multi-Output Channel Count Integration",
                       "OfflineRenderInputNode Discovery", "Preset Regression Test Runner",
                       "Processed Mode Bypass Audio Verification", "Real Plugin Processing", "Main Window Wiring Smoke",
                       "TDR Preset Playback GUI Workflow", "TDR Plugin Editor GUI Workflow", "Remove Nodes During Processing",
                       "Render Clone Parameter Sync", "Render Error Recovery", "Sorvel 2D Panner Node",
                       "Distortion Long-Duration Stability", "Plugin Management Window", "Input Node Fade Pipeline Integration",
                       "Visualization Graph Integration", "Large File Handling", "Channel Splitter Batch Processing",
                       "PluginManager Scan-Failure Blacklist Tests", "Pool Context Render Pipeline", "Tail Rendering",
                       "Resource Pool Tests", "Graph Builder Production Integration Tests", "Batch Processing Single File",
                       "Batch Processing Multi File", "Batch Cancellation", "Batch Processing Audio Content",
                       "Multi-File Batch Workflow", "Bit Depth Conversion", "Parameter Changes During Processing",
                       "Parallel Chain Integration", "Serial Chain Integration", "Model State Coordination",
                       "File Validation Patterns", "Model Concurrency Patterns", "AudioFileCollectionModel Controller Support",
                       "Plugin Publish Listener Loop", "MainComponent Production Palette Exhaustive", "LibraryColumnSchema",
                       "LibraryColumnView" });
        add (180000, { "Limiter Node CLI Tests", "Algorithmic Reverb DSP Tests", "Sample Rate Edge Cases",
                       "Factory Preset Promises", "OutputNode Normalization Integration (POST-RENDER)",
                       "Distortion Vaziz Followup Regression", "Channel Conversion CLI Tests",
                       "Extreme Channel Configuration Tests", "Render Settings Format Validation",
                       "Critical Serialization Gaps", "MainComponent Node Graph Mouse Journey", "MainComponent Full User Journey",
                       "MainComponent Preset Browser File Workflow", "MainComponent Preset Selector Save Workflow",
                       "BatchProcessingWindow Full GUI Journey", "Subprocess Timeout Tests", "NodeEditorRegistry",
                       "Asset List Large File Stress", "EQMatchRenderMatrix", "Channel Expander Node Tests",
                       "Full DSP Production Workflow", "Varispeed Production Workflow", "Batch Processing with Fades",
                       "Time-Based Node Channel Tests" });
        add (240000, { "Preset Roundtrip Tests", "WaveformDisplayComponent Frequency Mode Switching",
                       "Large Preset Stress Tests", "PrepareInfrastructure Tests", "Quick Render Workflow",
                       "Controller Audio Processing" });
        add (300000, { "User Token CLI Tests", "Parallel Processing Validation", "Varispeed Concurrency",
                       "Varispeed Batch Processing", "Per-Output Override Tests", "Serial Channel Chain Tests",
                       "InputNode Varispeed Audio Validation", "LoadPresetAction Crash Regression", "LibraryQuery" });
        add (420000, { "MainComponent Long Running GUI Stress" });
        add (600000, { "Algorithmic Reverb Node CLI Tests", "Convolution Reverb Node CLI Tests", "Filename Token Tests",
                       "HeadlessBatchProcessor DSP Validation", "Preset Workflow Validation Tests",
                       "SorvelNodeGraphBuilder Integration Tests", "Offline Rendering Regression",
                       "MainComponent Batch Processing GUI Journey", "Graph Signal Integrity Tests", "OrphanSweeperCrash",
                       "All Node Types Integration" });
        add (900000, { "CLI End-to-End Tests", "Varispeed Large Files" });
        add (1800000, { "CLI Render Format Matrix", "HeadlessBatchProcessor Tests", "HeadlessBatchProcessor CLI Tests",
                        "Non-Normalized Streaming Render", "Normalized Streaming Render", "Streaming Long-File E2E",
                        "LibraryIndexer", "LibraryAnalysisWorker" });
        return t;
    }();

    if (auto it = table.find (suiteName); it != table.end())
        return it->second;

    if (category.containsIgnoreCase ("CLI") || suiteName.containsIgnoreCase ("CLI"))
        return 600000;

    return defaultTimeoutMs;
}

void writeSuiteJUnitReport (const juce::UnitTestRunner& runner, juce::UnitTest& suite, const juce::File& folder)
{
    if (! folder.isDirectory())
        return;

    auto* base = dynamic_cast<sorvel::tests::SorvelUnitTest*> (&suite);
    const bool hasSkipRecord = base != nullptr && ! base->getSkipReasons().empty();

    std::vector<JunitSectionResult> cases;
    for (int i = 0; i < runner.getNumResults(); ++i)
    {
        auto* r = runner.getResult (i);
        JunitSectionResult c;
        c.name = r->subcategoryName;
        c.passes = r->passes;
        c.messages = r->messages;
        c.totalFailures = r->failures;
        c.durationMs = r->endTime > r->startTime ? (r->endTime - r->startTime).inMilliseconds() : 0;

        if (hasSkipRecord && base->getSkipReason (c.name).isNotEmpty())
        {
            c.skipped = true;
            c.skipReason = base->getSkipReason (c.name);
        }
        else if (r->failures == 0 && r->passes <= 1 && isLegacySkipMarker (c.name))
        {
            c.skipped = true;
            c.skipReason = "Legacy skip marker; migrate this section to SorvelUnitTest::markSkipped(): " + c.name;
        }
        cases.push_back (std::move (c));
    }

    // Two different suites may share a name; the later one must not replace
    // the earlier one's report, so it gets its category in the file name.
    static std::mutex namesLock;
    static std::map<juce::String, juce::String> categoryByFile;
    juce::String stem;
    {
        const std::lock_guard<std::mutex> lock (namesLock);
        const auto key = folder.getFullPathName() + "/" + juce::File::createLegalFileName (suite.getName());
        auto [it, inserted] = categoryByFile.emplace (key, suite.getCategory());
        if (! inserted && it->second != suite.getCategory())
            stem = suite.getName() + " (" + suite.getCategory().replaceCharacter ('/', '_') + ")";
    }

    emitJunitXmlForSuite (folder, suite.getName(), suite.getCategory(), cases, stem);
}

void runSuiteWithWatchdog (SuiteRunContext& context, juce::UnitTest& suite)
{
    const auto name = suite.getName();
    const int limitMs = (int) juce::jmin<juce::int64> (std::numeric_limits<int>::max(),
                                                        (juce::int64) getTestTimeoutMs (context.defaultTimeoutMs, name, suite.getCategory())
                                                            * juce::jmax (1, context.timeoutScale));
    const auto deadline = Clock::now() + std::chrono::milliseconds (limitMs);

    auto state = std::make_shared<TestRunState>();

    std::thread watchdog ([&context, state, name, limitMs, deadline]
    {
        while (! state->done)
        {
            if (Clock::now() >= deadline)
                handleTestTimeout (context, *state, name, limitMs);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });

    SuiteWorkerThread worker ([state, s = &suite] { runSuiteOnWorker (state, s); });

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && ! mm->isThisTheMessageThread())
        mm->setCurrentThreadAsMessageThread();

    while (! state->done)
    {
        if (Clock::now() >= deadline)
            handleTestTimeout (context, *state, name, limitMs);

        if (mm != nullptr)
        {
            if (! mm->isThisTheMessageThread())
                mm->setCurrentThreadAsMessageThread();
            sorvel::environment::drainPendingTasks();
            sorvel::pumpFrameworkMessagesIfOwner (1);
            sorvel::environment::drainPendingTasks();
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    if (state->timedOut)
        worker.detach();  // left running on its own; it no longer publishes counts
    else
        worker.join();

    watchdog.join();

    if (mm != nullptr && ! mm->isThisTheMessageThread())
        mm->setCurrentThreadAsMessageThread();

    const std::lock_guard<std::mutex> lock (state->lock);
    context.sectionsFailed += state->failed;
    context.sectionsRun += state->sections;
    context.sectionsSkipped += state->skipped;
}

} // namespace sorvel::app
