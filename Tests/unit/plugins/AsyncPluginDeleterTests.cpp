#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedEnvironment.h"
#include <sorvel_core/utils/AsyncPluginDeleter.h>
#include <sorvel_core/utils/SafePluginDisposal.h>
#include <functional>
#include <iostream>
#include <thread>

namespace sorvel::tests
{

/** A do-nothing hosted plug-in that reports its destruction. */
class CountedDtorPlugin : public juce::AudioPluginInstance
{
public:
    CountedDtorPlugin (std::atomic<int>& counter, juce::String formatName = "Mock", juce::String manufacturer = "Sorvel Tests")
        : destroyed (counter), format (std::move (formatName)), maker (std::move (manufacturer)) {}

    ~CountedDtorPlugin() override
    {
        destroyedOnMessageThread = juce::MessageManager::getInstanceWithoutCreating() != nullptr
                                && juce::MessageManager::getInstance()->isThisTheMessageThread();
        if (onDestroy)
            onDestroy();
        ++destroyed;
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = "Counted";
        d.descriptiveName = "Counted test plug-in";
        d.pluginFormatName = format;
        d.manufacturerName = maker;
        d.fileOrIdentifier = "counted";
    }

    const juce::String getName() const override                         { return "Counted"; }
    void prepareToPlay (double, int) override                            {}
    void releaseResources() override                                     { if (onRelease) onRelease(); }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override                         { return 0.0; }
    bool acceptsMidi() const override                                    { return false; }
    bool producesMidi() const override                                   { return false; }
    juce::AudioProcessorEditor* createEditor() override                  { return nullptr; }
    bool hasEditor() const override                                      { return false; }
    int getNumPrograms() override                                        { return 1; }
    int getCurrentProgram() override                                     { return 0; }
    void setCurrentProgram (int) override                                {}
    const juce::String getProgramName (int) override                     { return {}; }
    void changeProgramName (int, const juce::String&) override           {}
    void getStateInformation (juce::MemoryBlock&) override               {}
    void setStateInformation (const void*, int) override                 {}

    std::function<void()> onDestroy, onRelease;
    static inline std::atomic<bool> destroyedOnMessageThread { false };

private:
    std::atomic<int>& destroyed;
    juce::String format, maker;
};

/** Shared waiting helpers: the suites run on a worker while the harness
    pumps the message thread. */
struct DeleterTestSupport
{
    /** Runs fn on the message thread and waits for it; false when it could
        not be run there. */
    static bool onMessageThread (std::function<void()> fn)
    {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return false;

        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        {
            fn();
            return true;
        }

        auto done = std::make_shared<juce::WaitableEvent>();

        if (! juce::MessageManager::callAsync ([fn, done] { fn(); done->signal(); }))
            return false;

        return done->wait (20000);
    }

    /** Waits until the predicate holds, for at most the given time. */
    static bool pumpUntil (std::function<bool()> predicate, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! predicate())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            else
                juce::Thread::sleep (5);
        }

        return true;
    }

    static bool hasMessageThread()
    {
        return juce::MessageManager::getInstanceWithoutCreating() != nullptr;
    }
};

//==============================================================================
class AsyncPluginDeleterBasicContractTests : public SorvelUnitTest, private DeleterTestSupport
{
public:
    AsyncPluginDeleterBasicContractTests() : SorvelUnitTest ("AsyncPluginDeleter basic contract", "External Plugin Hardening") {}

    void runTest() override
    {
        if (! hasMessageThread())
        {
            markSkipped (getName(), "no message thread in this run");
            return;
        }

        auto* deleter = AsyncPluginDeleter::getInstance();

        if (deleter == nullptr || deleter->isClosed())
        {
            markSkipped (getName(), "the process-wide deleter is closed");
            return;
        }

        beginTest ("A hand-over from a worker thread is destroyed later, on the message thread");
        {
            expect (deleter == AsyncPluginDeleter::getInstance() && deleter == AsyncPluginDeleter::getInstanceWithoutCreating());
            std::atomic<int> destroyed { 0 };
            std::atomic<bool> destroyedOnCallerThread { false };
            CountedDtorPlugin::destroyedOnMessageThread = false;

            // The message thread's timer may destroy the instance at any moment
            // after the hand-over, so the caller's stack is told apart by thread.
            const auto callerThread = std::this_thread::get_id();
            auto plugin = std::make_unique<CountedDtorPlugin> (destroyed);
            plugin->onDestroy = [&destroyedOnCallerThread, callerThread]
            {
                if (std::this_thread::get_id() == callerThread)
                    destroyedOnCallerThread = true;
            };

            deleter->deletePluginAsync (std::move (plugin));
            deleter->deletePluginAsync (nullptr);

            expect (pumpUntil ([&] { return destroyed.load() == 1; }, 20000), "the timer destroys it");
            expect (CountedDtorPlugin::destroyedOnMessageThread.load());
            expect (! destroyedOnCallerThread.load(), "never destroyed on the caller's stack");
            expect (pumpUntil ([&] { return deleter->getPendingCount() == 0; }, 1000));
        }

        beginTest ("One instance per call, newest first");
        {
            std::atomic<int> destroyed { 0 };
            juce::StringArray order, afterFirstPass;
            bool firstPass = false;

            expect (onMessageThread ([&]
            {
                for (auto* tag : { "first", "second", "third" })
                {
                    auto plugin = std::make_unique<CountedDtorPlugin> (destroyed);
                    plugin->onDestroy = [&order, tag] { order.add (tag); };
                    deleter->deletePluginAsync (std::move (plugin));
                }

                firstPass = deleter->deletePending (false);
                // Read here: once this message returns, the running timer may
                // take the next instance before the test thread looks.
                afterFirstPass = order;
            }));

            expect (firstPass);
            expect (afterFirstPass == juce::StringArray { "third" }, afterFirstPass.joinIntoString (","));

            expect (pumpUntil ([&] { return destroyed.load() == 3; }, 20000));
            expect (order == juce::StringArray { "third", "second", "first" }, order.joinIntoString (","));
        }

        beginTest ("VST3 instances of plug-ins that crash on destruction are quarantined, others destroyed");
        {
            std::atomic<int> destroyed { 0 };
            CountedDtorPlugin vst3Nova (destroyed, "VST3", "tdr nova labs");
            CountedDtorPlugin mockNova (destroyed, "Mock", "tdr nova labs");
            CountedDtorPlugin vst3Other (destroyed, "VST3", "Someone Else");
            expect (AsyncPluginDeleter::mustQuarantine (vst3Nova), "letter case is ignored");
            expect (! AsyncPluginDeleter::mustQuarantine (mockNova), "only VST3 instances are considered");
            expect (! AsyncPluginDeleter::mustQuarantine (vst3Other));

            const int quarantinedBefore = AsyncPluginDeleter::getQuarantineCount();
            std::atomic<int> queuedDestroyed { 0 };
            expect (onMessageThread ([&]
            {
                deleter->deletePluginAsync (std::make_unique<CountedDtorPlugin> (queuedDestroyed, "VST3", "Tokyo Dawn Records"));
                deleter->deletePending (false);
            }));

            expectEquals (queuedDestroyed.load(), 0);
            expectEquals (AsyncPluginDeleter::getQuarantineCount(), quarantinedBefore + 1);
        }

        runDisposalCases (*deleter);
    }

private:
    /** safeDestroyPlugin: what is released, where, and what is deleted or kept. */
    void runDisposalCases (AsyncPluginDeleter& deleter)
    {
        struct DisposalCase
        {
            const char* title;
            bool prepared;
            const char* maker;
            bool expectReleased, expectDestroyed;
        };

        const DisposalCase cases[] {
            { "A prepared instance given up on a worker is released, then deleted, on the message thread", true, "Sorvel Tests", true, true },
            { "An unprepared instance is never released", false, "Sorvel Tests", false, true },
            { "A never-delete plug-in is released but kept for the rest of the process", true, "Tokyo Dawn Records", true, false },
        };

        for (auto& c : cases)
        {
            beginTest (c.title);

            std::atomic<int> destroyed { 0 }, released { 0 };
            std::atomic<int> destroyedWhenReleased { -1 };
            std::atomic<bool> releasedOnMessageThread { false };
            CountedDtorPlugin::destroyedOnMessageThread = false;
            const int quarantinedBefore = AsyncPluginDeleter::getQuarantineCount();

            auto plugin = std::make_unique<CountedDtorPlugin> (destroyed, "VST3", c.maker);
            plugin->onRelease = [&]
            {
                releasedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                destroyedWhenReleased = destroyed.load();
                ++released;
            };

            // From a worker thread, as a node gives up its instance.
            std::thread ([&plugin, &c] { safeDestroyPlugin (std::move (plugin), c.prepared); }).join();
            expect (plugin == nullptr, "the caller owns nothing afterwards");

            if (c.expectDestroyed)
            {
                expect (pumpUntil ([&] { return destroyed.load() == 1; }, 20000), "the deleter's timer deletes it");
                expect (CountedDtorPlugin::destroyedOnMessageThread.load(), "deleted on the message thread");
            }
            else
            {
                expect (pumpUntil ([&] { return AsyncPluginDeleter::getQuarantineCount() == quarantinedBefore + 1; }, 20000),
                        "quarantined");
                expectEquals (destroyed.load(), 0, "never deleted");
            }

            expectEquals (released.load(), c.expectReleased ? 1 : 0);

            if (c.expectReleased)
            {
                expect (releasedOnMessageThread.load(), "released on the message thread");
                expectEquals (destroyedWhenReleased.load(), 0, "released before it was deleted");
            }

            expect (pumpUntil ([&] { return deleter.getPendingCount() == 0; }, 20000));
        }

        beginTest ("A disposal holder disposes of its instance when it goes out of scope, and nothing when empty");
        {
            std::atomic<int> destroyed { 0 }, released { 0 };
            auto plugin = std::make_unique<CountedDtorPlugin> (destroyed);
            plugin->onRelease = [&released] { ++released; };

            {
                PluginDisposalHolder empty;
                expect (! empty.holdsInstance());
                PluginDisposalHolder holder (std::move (plugin), true);
                expect (holder.holdsInstance());
                PluginDisposalHolder moved (std::move (holder));
                expect (! holder.holdsInstance() && moved.holdsInstance(), "ownership moves with the holder");
            }

            expect (pumpUntil ([&] { return destroyed.load() == 1; }, 20000));
            expectEquals (released.load(), 1);
            safeDestroyPlugin (nullptr, true); // a null instance is ignored
        }
    }
};

//==============================================================================
class AsyncPluginDeleterRenderDeferralTests : public SorvelUnitTest, private DeleterTestSupport
{
public:
    AsyncPluginDeleterRenderDeferralTests() : SorvelUnitTest ("AsyncPluginDeleter render deferral", "External Plugin Hardening") {}

    void runTest() override
    {
        auto* deleter = AsyncPluginDeleter::getInstance();

        if (! hasMessageThread() || deleter == nullptr || deleter->isClosed())
        {
            markSkipped (getName(), "no message thread or the deleter is closed");
            return;
        }

        beginTest ("Queued instances wait while a render holds a deferral and drain after it ends");
        {
            std::atomic<int> destroyed { 0 };
            auto deferral = std::make_unique<ScopedDestructionDeferral>();
            expectEquals (AsyncPluginDeleter::getActiveDeferralCount(), 1);

            bool handled = true;
            expect (onMessageThread ([&]
            {
                deleter->deletePluginAsync (std::make_unique<CountedDtorPlugin> (destroyed));
                handled = deleter->deletePending (true);
            }));

            expect (! handled, "a tick does nothing under a deferral");
            expectEquals (destroyed.load(), 0);
            expectEquals (deleter->getPendingCount(), 1, "the instance stays queued, neither destroyed nor leaked");

            // Destroyed on another thread than the one that made it.
            std::thread ([&deferral] { deferral.reset(); }).join();
            expectEquals (AsyncPluginDeleter::getActiveDeferralCount(), 0);

            expect (pumpUntil ([&] { return destroyed.load() == 1; }, 20000), "the timer drains it once the deferral ended");
        }

        beginTest ("The deferral count never stays negative");
        {
            {
                ScopedDestructionDeferral a;
                ScopedDestructionDeferral b;
                expectEquals (AsyncPluginDeleter::getActiveDeferralCount(), 2);
            }
            expectEquals (AsyncPluginDeleter::getActiveDeferralCount(), 0);
        }
    }
};

//==============================================================================
class AsyncPluginDeleterReentrancyGuardTests : public SorvelUnitTest, private DeleterTestSupport
{
public:
    AsyncPluginDeleterReentrancyGuardTests() : SorvelUnitTest ("AsyncPluginDeleter reentrancy guard", "External Plugin Hardening") {}

    void runTest() override
    {
        auto* deleter = AsyncPluginDeleter::getInstance();

        if (! hasMessageThread() || deleter == nullptr || deleter->isClosed())
        {
            markSkipped (getName(), "no message thread or the deleter is closed");
            return;
        }

        beginTest ("A destructor that hands over more instances never starts a nested destruction");
        {
            std::atomic<int> destroyed { 0 };
            int depth = 0, deepest = 0;
            bool nestedCallHandledOne = true;

            auto track = [&depth, &deepest] (CountedDtorPlugin& p, std::function<void()> inside)
            {
                p.onDestroy = [&depth, &deepest, inside]
                {
                    deepest = juce::jmax (deepest, ++depth);
                    if (inside)
                        inside();
                    --depth;
                };
            };

            expect (onMessageThread ([&]
            {
                auto outer = std::make_unique<CountedDtorPlugin> (destroyed);
                track (*outer, [&]
                {
                    for (int i = 0; i < 2; ++i)
                    {
                        auto inner = std::make_unique<CountedDtorPlugin> (destroyed);
                        track (*inner, {});
                        deleter->deletePluginAsync (std::move (inner));
                    }

                    nestedCallHandledOne = deleter->deletePending (false);
                });

                deleter->deletePluginAsync (std::move (outer));
                deleter->deletePending (false);
            }));

            expect (! nestedCallHandledOne, "the tick inside a destructor returns at once");
            expect (pumpUntil ([&] { return destroyed.load() == 3; }, 20000), "all three destroyed");
            expectEquals (deepest, 1, "no destruction ran inside another");
            expect (pumpUntil ([&] { return deleter->getPendingCount() == 0; }, 1000));
            expectEquals (destroyed.load(), 3, "each exactly once");
        }
    }
};

//==============================================================================
class AsyncPluginDeleterFinalShutdownTests : public SorvelUnitTest, private DeleterTestSupport
{
public:
    AsyncPluginDeleterFinalShutdownTests() : SorvelUnitTest ("AsyncPluginDeleter final shutdown quarantine", "External Plugin Hardening") {}

    void runTest() override
    {
        if (juce::String (std::getenv (helperVariable)) == "drain")
            runDrainHelperInChildProcess();
        else if (hasEnvironmentVariable (helperVariable))
            runHelperInChildProcess();
        else
            runParent();
    }

private:
    static constexpr const char* helperVariable = "SORVEL_TEST_ASYNC_PLUGIN_DELETER_SHUTDOWN_HELPER";

    static bool hasEnvironmentVariable (const char* name)
    {
        return std::getenv (name) != nullptr;
    }

    void runParent()
    {
        beginTest ("Final shutdown cleanup quarantines pending plugins in an isolated process");

        ScopedEnvironment env { { helperVariable, "1" }, { "SORVEL_HEADLESS_ONLY", "1" }, { "SORVEL_TEST_TIMEOUT_MS", "30000" } };
        juce::ChildProcess child;
        const juce::StringArray command { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                          "--run-tests", "--test-name-exact=AsyncPluginDeleter final shutdown quarantine",
                                          "--headless-only" };

        const bool started = child.start (command);
        expect (started, "Subprocess should launch final-shutdown helper");

        if (! started)
            return;

        const auto output = child.readAllProcessOutput();
        expect (child.waitForProcessToFinish (45000), "Subprocess should exit after exercising final-shutdown cleanup");
        expectEquals ((int) child.getExitCode(), 0, "Subprocess should pass final-shutdown helper");
        expect (output.contains ("[AsyncPluginDeleterShutdownHelper] dtorCount=0 queue=0"),
                "Helper should report that cleanUpDanglingPlugins quarantined without destructing");

        beginTest ("The emergency drain destroys every queued plugin at once, in an isolated process");
        ScopedEnvironment drainEnv { { helperVariable, "drain" } };
        juce::ChildProcess drainChild;
        expect (drainChild.start (command), "Subprocess should launch the drain helper");
        const auto drainOutput = drainChild.readAllProcessOutput();
        expect (drainChild.waitForProcessToFinish (45000));
        expectEquals ((int) drainChild.getExitCode(), 0, "Subprocess should pass the drain helper");
        expect (drainOutput.contains ("[AsyncPluginDeleterDrainHelper] dtorCount=2 queue=0 closed=1"), drainOutput.getLastCharacters (2000));
    }

    void runDrainHelperInChildProcess()
    {
        beginTest ("drainNow destroys queued plugins despite a render deferral and closes the deleter");
        std::atomic<int> destroyed { 0 };
        auto* deleter = AsyncPluginDeleter::getInstance();

        if (! hasMessageThread() || deleter == nullptr)
        {
            markSkipped (getName(), "no message thread in the helper process");
            return;
        }

        ScopedDestructionDeferral renderInFlight; // a tick would wait; the drain does not
        expect (onMessageThread ([&]
        {
            deleter->deletePluginAsync (std::make_unique<CountedDtorPlugin> (destroyed));
            deleter->deletePluginAsync (std::make_unique<CountedDtorPlugin> (destroyed));
        }));
        expectEquals (deleter->getPendingCount(), 2);

        expect (onMessageThread ([] { AsyncPluginDeleter::drainNow(); }));
        std::cout << "[AsyncPluginDeleterDrainHelper] dtorCount=" << destroyed.load()
                  << " queue=" << deleter->getPendingCount() << " closed=" << (deleter->isClosed() ? 1 : 0) << std::endl;
        expectEquals (destroyed.load(), 2);
        expectEquals (deleter->getPendingCount(), 0);
        expect (deleter->isClosed(), "later hand-overs are quarantined, as after the final clean-up");
    }

    void runHelperInChildProcess()
    {
        beginTest ("cleanUpDanglingPlugins quarantines queued plugins without running dtors");
        std::atomic<int> destroyed { 0 };
        auto* deleter = AsyncPluginDeleter::getInstance();

        if (! hasMessageThread() || deleter == nullptr)
        {
            markSkipped (getName(), "no message thread in the helper process");
            return;
        }

        const int quarantinedBefore = AsyncPluginDeleter::getQuarantineCount();

        expect (onMessageThread ([&] { deleter->deletePluginAsync (std::make_unique<CountedDtorPlugin> (destroyed)); }));
        expectEquals (deleter->getPendingCount(), 1, "Queued plugin should be pending before final shutdown cleanup");

        expect (onMessageThread ([] { AsyncPluginDeleter::cleanUpDanglingPlugins(); }));
        expect (deleter->isClosed());
        expectEquals (deleter->getPendingCount(), 0);
        expectEquals (AsyncPluginDeleter::getQuarantineCount(), quarantinedBefore + 1);

        // Timer messages still in flight, and later ticks, destroy nothing.
        bool handled = true;
        expect (onMessageThread ([&] { handled = deleter->deletePending (true); }));
        expect (! handled);

        deleter->deletePluginAsync (std::make_unique<CountedDtorPlugin> (destroyed));
        expectEquals (deleter->getPendingCount(), 0, "a later hand-over is quarantined at once");
        expectEquals (AsyncPluginDeleter::getQuarantineCount(), quarantinedBefore + 2);

        std::cout << "[AsyncPluginDeleterShutdownHelper] dtorCount=" << destroyed.load()
                  << " queue=" << deleter->getPendingCount() << std::endl;
        expectEquals (destroyed.load(), 0);
    }
};

static AsyncPluginDeleterBasicContractTests asyncPluginDeleterBasicContractTests;
static AsyncPluginDeleterRenderDeferralTests asyncPluginDeleterRenderDeferralTests;
static AsyncPluginDeleterReentrancyGuardTests asyncPluginDeleterReentrancyGuardTests;
static AsyncPluginDeleterFinalShutdownTests asyncPluginDeleterFinalShutdownTests;

} // namespace sorvel::tests
