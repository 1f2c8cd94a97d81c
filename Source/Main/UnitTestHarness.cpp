#include "UnitTestHarness.h"
#include "ConsoleOutput.h"
#include "SuiteWatchdog.h"
#include "TestAssertionFilterLogger.h"
#include "TestRunnerOptions.h"
#include "CLI/CLITestHelpers.h"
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

juce::StringArray sortedCategories()
{
    juce::StringArray categories;
    for (auto* t : juce::UnitTest::getAllTests())
        if (! categories.contains (t->getCategory()))
            categories.add (t->getCategory());
    categories.sort (true);
    return categories;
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

TestSelection collectTestsToRun (const juce::Array<juce::UnitTest*>& all, const juce::String& exactName,
                                 const juce::String& filter, bool parallelJob, bool log)
{
    TestSelection s;
    std::set<juce::UnitTest*> picked;

    auto pick = [&] (juce::UnitTest* t)
    {
        if (picked.insert (t).second)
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
    return s;
}

void listMatchingTests (const juce::String& filter)
{
    const bool parallel = sorvel::isEnvFlagEnabled ("SORVEL_PARALLEL_JOB");
    juce::StringArray names;
    for (auto* t : juce::UnitTest::getAllTests())
        if (matchesFilter (*t, filter, parallel))
            names.add (t->getName());

    if (names.isEmpty())
    {
        printLine ("(no tests registered)");
        return;
    }

    names.sort (true);
    for (auto& n : names)
        printLine ("- " + n);
}

void listTestCategories()
{
    for (auto& c : sortedCategories())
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
                          || sorvel::isEnvFlagEnabled ("SORVEL_AUDIO_ENGINE_TRACE");
    if (engineTrace)
        printLine ("Initializing the audio engine for unit tests via TestEngineManager");

    auto* sharedEngine = TestEngineManager::getSharedEngine();
    audioengine::ensureProcessWideTimers();
    ensureTimerThreadStarted (mm);

    if (engineTrace)
        printLine (sharedEngine != nullptr ? "Engine initialized successfully for unit tests (shared instance)"
                                           : "TestEngineManager::getSharedEngine returned nullptr");

    // The command-line helpers' shared graph pays for its first use here,
    // not in the first suite; an isolated category job has no use for it.
    const bool parallelJob = sorvel::isEnvFlagEnabled ("SORVEL_PARALLEL_JOB");
    if (! parallelJob)
    {
        if (engineTrace)
            printLine ("Pre-initializing CLI test helpers...");
        CLITestHelpers::preInitialise();
        if (engineTrace)
            printLine ("CLI test helpers pre-initialization complete");
    }
    else if (engineTrace)
    {
        printLine ("Skipping CLI test helper pre-initialization for isolated category run");
    }

    const bool requireExecuted = isRequireExecutedTestsEnabled (tokens);

    const auto selection = collectTestsToRun (juce::UnitTest::getAllTests(), env ("SORVEL_TEST_NAME_EXACT"),
                                              filter, parallelJob);

    if (selection.selected.isEmpty())
    {
        juce::String text ("\n*** ERROR: No tests matched filter '" + filter + "' ***\n\nAvailable test categories:\n");
        for (auto& c : sortedCategories())
            text << "  - " << c << "\n";
        text << "\nAvailable test names:\n";
        for (auto* t : juce::UnitTest::getAllTests())
            text << "  - " << t->getName() << " (category: " << t->getCategory() << ")\n";
        printErrorLine (text);

        // The shared engine stays as it is: no suite ran on it.
        runFailedFlag = 1;
        CLITestHelpers::resetSharedGraphEnvironment();
        drainMessagesAtTeardown();
        ownHeadlessThread.reset();
        return finish (1);
    }

    SuiteRunContext context;
    const int timeoutMs = env ("SORVEL_TEST_TIMEOUT_MS").getIntValue();
    context.defaultTimeoutMs = timeoutMs > 0 ? timeoutMs : 30000;
    context.timeoutScale = juce::jlimit (1, 100, env ("SORVEL_TEST_TIMEOUT_SCALE").getIntValue());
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
        runFailedFlag = context.sectionsFailed > 0 ? 1 : 0;
    }

    const int uiSkipped = sorvel::tests::takeSkippedUiTestCount();

    // Every section is counted once: failed when it had a failed assertion,
    // else skipped when recorded as a skip, else passed.
    const int run = context.sectionsRun, failed = context.sectionsFailed, skipped = context.sectionsSkipped;
    const int passed = run - failed - skipped;
    const int executed = run - skipped;

    const int result = (failed > 0 || (requireExecuted && executed == 0) || (run == 0 && uiSkipped == 0)) ? 1 : 0;
    runFailedFlag = result;

    if (filterLogger->getSuppressedTotal() > 0)
        printLine ("[TestHarness] Suppressed " + juce::String (filterLogger->getSuppressedTotal())
                   + " known-harmless JUCE assertion(s) from the framework" + filterLogger->getSuppressedSummary());

    if (uiSkipped > 0)
        printLine ("\n[TestHarness] " + juce::String (uiSkipped) + " UI test(s) SKIPPED"
                   + (sorvel::isHeadlessRunEnvironment() ? " (headless mode - run with --gui-only or SORVEL_GUI_ONLY=1 for GUI coverage)"
                                                         : " (GUI unavailable)"));

    // The counts line is what scripts/run_test_passes.py reads; keep the two
    // in step.
    const auto counts = "\n*** " + juce::String (run) + " test section(s): " + juce::String (passed) + " passed, "
                      + juce::String (failed) + " failed, " + juce::String (skipped) + " skipped ***\n";
    if (run == 0 && uiSkipped == 0)
        printErrorLine ("\n*** WARNING: No tests were run ***\n");
    else if (failed > 0)
        printErrorLine (counts);
    else
        printLine (counts);

    if (requireExecuted && executed == 0)
        printErrorLine ("\n*** ERROR: No non-skipped test sections executed (SORVEL_REQUIRE_EXECUTED_TESTS=1) ***\n");

    CLITestHelpers::resetSharedGraphEnvironment();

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
