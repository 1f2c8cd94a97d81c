#include "UnitTestHarness.h"
#include "ConsoleOutput.h"
#include "SuiteWatchdog.h"
#include "TestAssertionFilterLogger.h"
#include "TestRunnerOptions.h"
#include "TestHelpers/SorvelJunitXmlWriter.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestEngineManager.h"
#include "Utils/TestSeed.h"
#include <audio_engine/engine/Engine.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/MessageManagerLockTimeout.h>
#include <sorvel_core/utils/PathResolution.h>
#include <sorvel_core/utils/ProcessEnvironment.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <juce_events/juce_events.h>
#include <cstdlib>
#include <mutex>
#include <set>

namespace sorvel::app
{

namespace
{
std::atomic<int> runFailedFlag { 0 };

const juce::StringArray& getVendorTestCategories()
{
    static const juce::StringArray categories {
        "AudioProcessors", "AudioProcessorParameters", "Graphics", "GUI", "Text", "Analytics", "Audio", "Blocks",
        "Compression", "Containers", "Cryptography", "DSP", "Files", "Javascript", "JSON", "Maths", "Memory", "MIDI",
        "Native", "Networking", "OSC", "SmoothedValues", "Streams", "Threads", "Time", "Values", "XML",
        "tracktion_graph", "tracktion_core", "tracktion_engine"
    };
    return categories;
}

void exitWithRunResult()
{
    flushConsole();
    std::_Exit (runFailedFlag.load (std::memory_order_acquire));
}

juce::String env (const char* name)
{
    return juce::SystemStats::getEnvironmentVariable (name, {});
}

bool matchesFilter (juce::UnitTest& t, const juce::String& filter, bool parallelJob)
{
    if (filter.isEmpty())
        return true;
    const auto& category = t.getCategory();
    return category.equalsIgnoreCase (filter)
        || (! parallelJob && (category.startsWithIgnoreCase (filter + "/") || t.getName().containsIgnoreCase (filter)));
}

juce::StringArray sortedCategories (bool headless, bool filterByMode)
{
    juce::StringArray categories;
    for (auto* t : juce::UnitTest::getAllTests())
    {
        if (filterByMode && (headless ? shouldSkipUnitTestInHeadlessMode (*t) : shouldSkipUnitTestInGuiMode (*t)))
            continue;
        if (! categories.contains (t->getCategory()))
            categories.add (t->getCategory());
    }
    categories.sort (true);
    return categories;
}

void writeSkippedSuiteReports (const juce::Array<juce::UnitTest*>& skipped, bool headless)
{
    const auto dir = env ("SORVEL_JUNIT_OUTPUT_DIR");
    if (dir.isEmpty())
        return;

    auto folder = sorvel::resolvePathToFile (dir);
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return;

    for (auto* t : skipped)
    {
        JunitSectionResult c;
        c.name = t->getName();
        c.skipped = true;
        c.skipReason = headless
            ? "JUCE/Tracktion vendor test skipped in headless mode (see shouldSkipUnitTestInHeadlessMode)."
            : "JUCE/Tracktion vendor test skipped in GUI mode under our worker-thread harness (see shouldSkipUnitTestInGuiMode).";
        emitJunitXmlForSuite (folder, t->getName(), t->getCategory(), { c });
    }
}

/** JUCE starts its one process-wide timer thread for the first juce::Timer of
    the process and keeps it until the process ends. Started here, before any
    suite, it is part of every suite's leak baseline instead of being charged
    to whichever suite happens to arm the first timer. The thread itself is
    started from the message loop, so the loop is turned a few times. */
void ensureTimerThreadStarted (juce::MessageManager* mm)
{
    static std::once_flag once;
    std::call_once (once, []
    {
        struct Starter : juce::Timer { void timerCallback() override {} };
        Starter starter;
        starter.startTimer (60000);
        starter.stopTimer();
    });

    if (mm != nullptr && mm->isThisTheMessageThread())
        for (int i = 0; i < 5; ++i)
            mm->runDispatchLoopUntil (5);
}

void drainMessagesAtTeardown()
{
    juce::Timer::callPendingTimersSynchronously();
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        for (int i = 0; i < 20; ++i)
            mm->runDispatchLoopUntil (10);
    juce::Timer::callPendingTimersSynchronously();
}
} // namespace

bool shouldSkipUnitTestInHeadlessMode (juce::UnitTest& test)
{
    const auto& category = test.getCategory();
    return ! category.containsChar ('/') && getVendorTestCategories().contains (category);
}

bool shouldSkipUnitTestInGuiMode (juce::UnitTest& test)
{
    const auto& category = test.getCategory();
    if (category.containsChar ('/'))
        return false;
    if (category == "tracktion_graph" || category == "tracktion_core" || category == "AudioProcessors")
        return true;
    if (dynamic_cast<sorvel::tests::SorvelUnitTest*> (&test) != nullptr)
        return false;
    return getVendorTestCategories().contains (category) && ! category.startsWith ("tracktion");
}

TestSelection collectTestsToRun (const juce::Array<juce::UnitTest*>& all, bool headless, const juce::String& exactName,
                                 const juce::String& filter, bool parallelJob, bool log)
{
    TestSelection s;
    std::set<juce::UnitTest*> picked;

    auto pick = [&] (juce::UnitTest* t)
    {
        if (! picked.insert (t).second)
            return;
        if (headless ? shouldSkipUnitTestInHeadlessMode (*t) : shouldSkipUnitTestInGuiMode (*t))
            s.skipped.add (t);
        else
            s.selected.add (t);
    };

    auto say = [log] (const juce::String& text) { if (log) printLine (text); };

    const auto exact = unquoteOptionText (exactName);
    if (exact.isNotEmpty())
    {
        say ("Running tests matching exact name: " + exact);
        for (auto* t : all)
            if (t->getName() == exact)
                pick (t);
    }
    else if (filter.isNotEmpty())
    {
        say ("Running tests matching filter: " + filter);

        for (auto* t : all)
            if (t->getCategory().equalsIgnoreCase (filter) || (! parallelJob && t->getCategory().startsWithIgnoreCase (filter + "/")))
                pick (t);

        if (s.selected.isEmpty())
            for (auto* t : all)
                if (t->getName().containsIgnoreCase (filter))
                    pick (t);

        if (s.selected.isEmpty())
        {
            const auto head = filter.upToFirstOccurrenceOf (".", false, false).trim();
            if (head.isNotEmpty())
                for (auto* t : all)
                    if (t->getName().containsIgnoreCase (head))
                        pick (t);
        }
    }
    else
    {
        say ("Running all tests (no filter)");
        for (auto* t : all)
            pick (t);
    }

    // Keep registration order even where a later rule picked a suite.
    auto byRegistration = [&all] (juce::Array<juce::UnitTest*>& list)
    {
        juce::Array<juce::UnitTest*> ordered;
        for (auto* t : all)
            if (list.contains (t))
                ordered.add (t);
        list.swapWith (ordered);
    };
    byRegistration (s.selected);
    byRegistration (s.skipped);

    if (! s.skipped.isEmpty())
        say (headless ? "Skipped " + juce::String (s.skipped.size()) + " JUCE internal tests requiring GUI (headless mode)"
                      : "Skipped " + juce::String (s.skipped.size()) + " tracktion vendor tests unsafe under worker-thread harness (GUI mode)");

    return s;
}

void listMatchingTests (const juce::String& filter, bool headless)
{
    const bool parallel = sorvel::isEnvFlagEnabled ("SORVEL_PARALLEL_JOB");
    juce::StringArray names;
    for (auto* t : juce::UnitTest::getAllTests())
    {
        if (headless ? shouldSkipUnitTestInHeadlessMode (*t) : shouldSkipUnitTestInGuiMode (*t))
            continue;
        if (matchesFilter (*t, filter, parallel))
            names.add (t->getName());
    }

    if (names.isEmpty())
    {
        printLine ("(no tests registered)");
        return;
    }

    names.sort (true);
    for (auto& n : names)
        printLine ("- " + n);
}

void listTestCategories (bool headless)
{
    for (auto& c : sortedCategories (headless, true))
        printLine ("- " + c);
}

bool isRequireExecutedTestsEnabled (const juce::StringArray& tokens)
{
    if (isTruthyValue (env ("SORVEL_REQUIRE_EXECUTED_TESTS").trim()))
        return true;

    for (auto& raw : tokens)
    {
        const auto t = unquoteOptionText (raw);
        if (t.equalsIgnoreCase ("--require-executed-tests"))
            return true;
        if (t.startsWithIgnoreCase ("--require-executed-tests="))
            return isTruthyValue (t.fromFirstOccurrenceOf ("=", false, false).trim());
    }
    return false;
}

bool isFastExitRequested (const juce::StringArray& tokens)
{
    if (isTruthyValue (env ("SORVEL_TEST_FAST_EXIT").trim()))
        return true;

    for (int i = 0; i < tokens.size(); ++i)
    {
        const auto t = unquoteOptionText (tokens[i]);
        if (t.equalsIgnoreCase ("--fast-exit-after-tests"))
        {
            if (i + 1 >= tokens.size())
                return true;
            const auto next = tokens[i + 1].trim();
            if (next.isEmpty() || next.startsWith ("-") || isTruthyValue (next))
                return true;
            ++i;
        }
        else if (t.startsWithIgnoreCase ("--fast-exit-after-tests="))
        {
            const auto v = t.fromFirstOccurrenceOf ("=", false, false).trim();
            if (v.isEmpty() || isTruthyValue (v))
                return true;
        }
    }
    return false;
}

int runUnitTestsHarness (const juce::StringArray& tokens, const juce::String& filter, const juce::String&)
{
    sorvel::recordProcessMainThread();
    sorvel::setProcessEnvironmentVariable ("SORVEL_RUN_UNITTESTS", "1");
    runFailedFlag = 1;

    // A process that ran tests exits with the last run's result, whatever
    // else happens at exit.
    static std::once_flag exitHookOnce;
    std::call_once (exitHookOnce, [] { std::atexit (exitWithRunResult); });

    const bool focusTraverser = filter.toLowerCase().contains ("focustraverser");

    // Leaked when a suite timed out: its worker may still log through a sink
    // that chains to this logger.
    auto* filterLogger = new TestAssertionFilterLogger();
    juce::Logger::setCurrentLogger (filterLogger);

    juce::MessageManager* mm = nullptr;
    if (sorvel::isHeadlessRunEnvironment())
    {
        sorvel::threading::HeadlessMessageThread::getShared();
        new juce::ScopedJuceInitialiser_GUI();  // kept for the rest of the process
        mm = juce::MessageManager::getInstance();
        if (mm != nullptr && ! mm->isThisTheMessageThread())
            mm->setCurrentThreadAsMessageThread();
    }
    else
    {
        mm = juce::MessageManager::getInstance();
        if (mm != nullptr && ! mm->isThisTheMessageThread())
            mm->setCurrentThreadAsMessageThread();
    }

    // Return path of a pass in which no suite ran.
    auto finish = [&] (int result)
    {
        juce::Logger::setCurrentLogger (filterLogger->getPreviousLogger());
        delete filterLogger;
        return result;
    };

    if (mm == nullptr && focusTraverser)
    {
        printLine (sorvel::isHeadlessRunEnvironment()
                       ? "UnitTestHarness: Skipping GUI focus traversal tests - MessageManager unavailable in headless session."
                       : "UnitTestHarness: Skipping GUI focus traversal tests - MessageManager unavailable in this environment.");
        runFailedFlag = 0;
        return finish (0);
    }

    std::unique_ptr<sorvel::threading::HeadlessMessageThread> ownHeadlessThread;
    if (! sorvel::isHeadlessRunEnvironment() && ! sorvel::isEnvFlagEnabled ("SORVEL_GUI_ONLY")
        && ! sorvel::isEnvFlagEnabled ("SORVEL_ENABLE_UI_TESTS"))
        ownHeadlessThread = std::make_unique<sorvel::threading::HeadlessMessageThread> (nullptr, 5000);

    // Built here, before any suite, so that its threads are part of every
    // suite's leak baseline.
    const bool engineTrace = sorvel::isEnvFlagEnabled ("SORVEL_TEST_BOOTSTRAP_TRACE")
                          || sorvel::isEnvFlagEnabled ("SORVEL_CLI_TEST_TRACE")
                          || sorvel::isEnvFlagEnabled ("SORVEL_TRACKTION_ENGINE_TRACE");
    if (engineTrace)
        printLine ("Initializing Tracktion Engine for unit tests via TestEngineManager");

    auto* sharedEngine = TestEngineManager::getSharedEngine();
    audioengine::ensureProcessWideTimers();
    ensureTimerThreadStarted (mm);

    if (engineTrace)
        printLine (sharedEngine != nullptr ? "Engine initialized successfully for unit tests (shared instance)"
                                           : "TestEngineManager::getSharedEngine returned nullptr");

    const bool headless = sorvel::isHeadlessRunEnvironment();
    const bool requireExecuted = isRequireExecutedTestsEnabled (tokens);
    const bool parallelJob = sorvel::isEnvFlagEnabled ("SORVEL_PARALLEL_JOB");

    const auto selection = collectTestsToRun (juce::UnitTest::getAllTests(), headless, env ("SORVEL_TEST_NAME_EXACT"),
                                              filter, parallelJob);
    const char* modeName = headless ? "headless" : "GUI";

    if (selection.selected.isEmpty())
    {
        int result = 1;
        if (! selection.skipped.isEmpty())
        {
            printLine ("Filter '" + filter + "' matched only tests that were skipped under " + modeName + " mode ("
                       + juce::String (selection.skipped.size()) + " skipped). Exiting 0.");
            writeSkippedSuiteReports (selection.skipped, headless);

            if (requireExecuted)
            {
                printErrorLine ("\n*** ERROR: Filter '" + filter + "' matched only tests skipped under " + modeName
                                + " mode, but SORVEL_REQUIRE_EXECUTED_TESTS=1 requires"
                                + " at least one non-skipped test section. ***\n");
                result = 1;
            }
            else
            {
                result = 0;
            }
        }
        else
        {
            juce::String text ("\n*** ERROR: No tests matched filter '" + filter + "' ***\n\nAvailable test categories:\n");
            for (auto& c : sortedCategories (headless, false))
                text << "  - " << c << "\n";
            text << "\nAvailable test names:\n";
            for (auto* t : juce::UnitTest::getAllTests())
                text << "  - " << t->getName() << " (category: " << t->getCategory() << ")\n";
            printErrorLine (text);
        }

        // The shared engine stays as it is: no suite ran on it.
        runFailedFlag = result;
        drainMessagesAtTeardown();
        ownHeadlessThread.reset();
        return finish (result);
    }

    SuiteRunContext context;
    const int timeoutMs = env ("SORVEL_TEST_TIMEOUT_MS").getIntValue();
    context.defaultTimeoutMs = timeoutMs > 0 ? timeoutMs : 30000;
    context.abortOnTimeout = env ("CI").isNotEmpty() || isTruthyValue (env ("SORVEL_ABORT_ON_TEST_TIMEOUT").trim());
    context.timeoutLogPath = env ("SORVEL_TEST_TIMEOUT_LOG");

    const auto seed = juce::String ((juce::uint64) getTestSeed());
    printLine ("=== SORVEL TEST SEED: " + seed + " ===");
    printLine ("To reproduce this test run: export SORVEL_TEST_SEED=" + seed);

    runFailedFlag = 0;
    for (auto* suite : selection.selected)
    {
        if (context.stop.load (std::memory_order_acquire))
            break;
        runSuiteWithWatchdog (context, *suite);
        runFailedFlag = context.failures > 0 ? 1 : 0;
    }

    const int uiSkipped = sorvel::tests::takeSkippedUiTestCount();
    const int failures = context.failures, run = context.sectionsRun, skipped = context.sectionsSkipped;
    const int executed = juce::jmax (0, run - skipped);

    const int result = (failures > 0 || (requireExecuted && executed == 0) || (run == 0 && uiSkipped == 0)) ? 1 : 0;
    runFailedFlag = result;

    if (filterLogger->getSuppressedTotal() > 0)
        printLine ("[TestHarness] Suppressed " + juce::String (filterLogger->getSuppressedTotal())
                   + " known-harmless JUCE assertion(s) from vendor code" + filterLogger->getSuppressedSummary());

    if (uiSkipped > 0)
        printLine ("\n[TestHarness] " + juce::String (uiSkipped) + " UI test(s) SKIPPED"
                   + (sorvel::isHeadlessRunEnvironment() ? " (headless mode - run with --gui-only or SORVEL_GUI_ONLY=1 for GUI coverage)"
                                                         : " (GUI unavailable)"));

    if (failures > 0)
        printErrorLine ("\n*** " + juce::String (failures) + " test(s) failed out of " + juce::String (run) + " test(s) run ***\n");
    else if (requireExecuted && executed == 0)
        printErrorLine ("\n*** ERROR: No non-skipped test sections executed (SORVEL_REQUIRE_EXECUTED_TESTS=1) ***\n");
    else if (run == 0 && uiSkipped == 0)
        printErrorLine ("\n*** WARNING: No tests were run ***\n");
    else if (run == 0)
        printLine ("\n*** All tests intentionally skipped ***\n");
    else if (skipped == 0)
        printLine ("\n*** All " + juce::String (run) + " test(s) passed ***\n");
    else
        printLine ("\n*** All " + juce::String (executed) + " executed test(s) passed; " + juce::String (skipped)
                   + " test(s) skipped ***\n");

    // A suite that ran past its time limit may still be using the engine.
    TestEngineManager::releaseSharedEngine (! context.anySuiteTimedOut);
    drainMessagesAtTeardown();
    ownHeadlessThread.reset();

    juce::Logger::setCurrentLogger (filterLogger->getPreviousLogger());
    if (! context.anySuiteTimedOut)
        delete filterLogger;

    return result;
}

} // namespace sorvel::app
