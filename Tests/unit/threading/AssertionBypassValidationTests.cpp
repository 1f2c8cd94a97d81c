#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestEngineManager.h"
#include <audio_engine/engine/Engine.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/PendingTasks.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/ThreadMarkers.h>
#include <sorvel_engine_bridge/Audio/SorvelEngineBehaviour.h>
#include <juce_events/juce_events.h>
#include <thread>

namespace sorvel::tests
{

using threading::HeadlessMessageThread;

/** How the program behaves without a window: the run mode read from the
    environment, when audio hardware stays off, the headless message thread,
    and the test engines and queues that stand in for a GUI message loop. */
class AssertionBypassValidationTests : public SorvelUnitTest
{
public:
    AssertionBypassValidationTests() : SorvelUnitTest ("Assertion Bypass Validation", "Infrastructure/Threading") {}

    void runTest() override
    {
        if (! isHeadlessRunEnvironment())
        {
            markSkipped ("Assertion Bypass Validation", "requires headless environment to test bypass behavior");
            logMessage ("Run with SORVEL_HEADLESS=1 to validate assertion bypass");
            return;
        }

        beginTest ("Environment correctly detected as headless");
        expect (isHeadlessRunEnvironment(), "Test must run in headless mode to validate assertion bypass");
        logMessage ("Headless environment confirmed - assertion bypass tests will run");

        environmentMatrix();
        headlessMessageThreadBasics();
        assertionPattern();
        engineBehaviourAnswers();
        isolatedEngines();
        sharedMessageThreadLeases();
        pendingTaskQueue();
        directInvokeScope();
    }

private:
    void environmentMatrix()
    {
        struct Row
        {
            const char* name;
            const char* set[2];
            const char* removed[3];
            bool headless, hardwareDisabled;
            const char* headlessMessage;
            const char* hardwareMessage;
        };

        const Row rows[] = {
            { "GUI test opt-in keeps hardware device managers disabled",
              { "SORVEL_RUN_UNITTESTS", "SORVEL_ENABLE_UI_TESTS" },
              { "SORVEL_GUI_ONLY", "SORVEL_ENABLE_HARDWARE_DEVICES", "SORVEL_ENABLE_HARDWARE_TESTS" }, false, true,
              "UI test opt-in should disable headless detection", "UI test opt-in should not allow hardware device managers" },
            { "GUI-only mode keeps hardware device managers disabled",
              { "SORVEL_RUN_UNITTESTS", "SORVEL_GUI_ONLY" },
              { "SORVEL_ENABLE_UI_TESTS", "SORVEL_ENABLE_HARDWARE_DEVICES", "SORVEL_ENABLE_HARDWARE_TESTS" }, false, true,
              "GUI-only mode should disable headless detection", "GUI-only mode should still keep hardware device managers disabled" },
            { "Production hardware opt-in allows device managers during tests",
              { "SORVEL_RUN_UNITTESTS", "SORVEL_ENABLE_HARDWARE_DEVICES" },
              { "SORVEL_ENABLE_HARDWARE_TESTS", "SORVEL_ENABLE_UI_TESTS", "SORVEL_GUI_ONLY" }, true, false,
              "Hardware opt-in should not change headless detection",
              "Production hardware opt-in should keep device managers enabled even under test flag" },
            { "Hardware test opt-in allows device managers during tests",
              { "SORVEL_RUN_UNITTESTS", "SORVEL_ENABLE_HARDWARE_TESTS" },
              { "SORVEL_ENABLE_HARDWARE_DEVICES", "SORVEL_ENABLE_UI_TESTS", "SORVEL_GUI_ONLY" }, true, false,
              "Hardware test opt-in should not change headless detection",
              "Hardware test opt-in should keep device managers enabled even under test flag" },
        };

        for (auto& row : rows)
        {
            beginTest (row.name);
            ScopedEnvironment env { { row.set[0], "1" }, { row.set[1], "1" },
                                    { row.removed[0], nullptr }, { row.removed[1], nullptr }, { row.removed[2], nullptr } };
            expect (isHeadlessRunEnvironment() == row.headless, row.headlessMessage);
            expect (isHardwareDisabledForTests() == row.hardwareDisabled, row.hardwareMessage);
        }
    }

    /** The running headless message thread, or one of this case's own. */
    struct ObtainedThread
    {
        std::unique_ptr<HeadlessMessageThread> own;
        HeadlessMessageThread* thread = nullptr;

        ObtainedThread()
        {
            thread = HeadlessMessageThread::getRunningInstance();
            if (thread == nullptr)
            {
                own = std::make_unique<HeadlessMessageThread> (nullptr, 5000);
                thread = own.get();
            }
        }
    };

    void headlessMessageThreadBasics()
    {
        beginTest ("HeadlessMessageThread processes tasks correctly");
        ObtainedThread t;
        std::atomic<bool> ran { false };
        t.thread->invokeAsync ([&ran] { ran = true; });
        t.thread->waitForQueueToDrain (500);
        expect (ran.load(), "Task should execute on HeadlessMessageThread");
    }

    void assertionPattern()
    {
        beginTest ("Environment-aware assertion pattern bypasses correctly");
        std::atomic<bool> assertionFired { false }, completed { false };
        std::thread worker ([&]
        {
            if (! isHeadlessRunEnvironment())
                assertionFired = true;
            completed = true;
        });
        worker.join();
        expect (completed.load(), "Operation should complete");
        expect (! assertionFired.load(), "Assertion should be bypassed in headless mode");
    }

    void engineBehaviourAnswers()
    {
        beginTest ("The application's engine behaviour keeps headless runs off the hardware");

        struct Row { const char* headless; const char* runUnitTests; const char* hardwareTests; bool answer; };
        const Row rows[] = {
            { nullptr, nullptr, nullptr, true },   // nothing set: a normal run
            { "1",     nullptr, nullptr, false },
            { "0",     nullptr, nullptr, true },
            { "no",    nullptr, nullptr, true },
            { nullptr, "1",     "true",  true },   // a hardware switch wins
        };

        SorvelEngineBehaviour behaviour;
        for (auto& row : rows)
        {
            ScopedEnvironment env { { "SORVEL_HEADLESS", row.headless }, { "SORVEL_RUN_UNITTESTS", row.runUnitTests },
                                    { "SORVEL_ENABLE_HARDWARE_TESTS", row.hardwareTests },
                                    { "SORVEL_FORCE_HEADLESS_TESTS", nullptr }, { "SORVEL_HEADLESS_REQUESTED", nullptr },
                                    { "SORVEL_ENABLE_HARDWARE_DEVICES", nullptr } };
            const auto label = juce::String ("SORVEL_HEADLESS=") + (row.headless ? row.headless : "(unset)");
            expect (behaviour.autoInitialiseDeviceManager() == row.answer, label);
            expect (behaviour.shouldOpenAudioInputByDefault() == row.answer, label);
            expect (behaviour.shouldEnableHardwareDevices() == row.answer, label);
        }
    }

    void isolatedEngines()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();

        beginTest ("An isolated engine asked for from a worker is built on the worker, or on the message thread in a GUI-only run");
        {
            ScopedEnvironment env { { "SORVEL_GUI_ONLY", nullptr } };
            auto engine = TestEngineManager::createIsolatedEngine ("IsolatedOnWorker");
            expect (engine != nullptr);
            expect (getLastTestEngineBuildThread() == juce::Thread::getCurrentThreadId(), "built on the calling worker");
        }

        if (mm == nullptr)
        {
            markSkipped ("Isolated engine on the message thread", "no message manager in this run");
        }
        else
        {
            ScopedEnvironment env { { "SORVEL_GUI_ONLY", "1" } };
            auto engine = TestEngineManager::createIsolatedEngine ("IsolatedOnMessageThread");
            expect (engine != nullptr);
            expect (getLastTestEngineBuildThread() == mm->getCurrentMessageThread(), "built on the message thread");
            expect (getLastTestEngineBuildThread() != juce::Thread::getCurrentThreadId());
        }

        beginTest ("In the headless pass the engine deleter keeps the engine alive and returns at once");
        {
            ScopedEnvironment env { { "SORVEL_RUN_UNITTESTS", "1" }, { "SORVEL_GUI_ONLY", nullptr } };
            auto engine = TestEngineManager::createIsolatedEngine ("KeptAlive");
            auto* raw = engine.get();
            expect (raw != nullptr);
            engine.reset();
            expect (audioengine::Engine::getEngines().contains (raw), "the engine still lives");
        }
    }

    void sharedMessageThreadLeases()
    {
        beginTest ("Graph fixtures share one headless message thread; the last release stops it, the next lease starts a new one");

        // The harness's own headless thread is set aside for the case, so the
        // sharing decides alone; it is put back at the end.
        auto* foreign = HeadlessMessageThread::getRunningInstance();
        HeadlessMessageThread::setInstanceForTesting (nullptr);

        auto first = acquireSharedMessageThread();
        auto second = acquireSharedMessageThread();
        auto* shared = getSharedTestMessageThread();

        expect (first.holdsReference && second.holdsReference);
        expect (! first.usesForeignThread && ! second.usesForeignThread);
        expect (shared != nullptr && HeadlessMessageThread::getRunningInstance() == shared, "one shared thread, published");

        releaseSharedMessageThread (first);
        expect (getSharedTestMessageThread() == shared, "still held by the second fixture");

        releaseSharedMessageThread (second);
        expect (getSharedTestMessageThread() == nullptr, "stopped after the last release");
        expect (HeadlessMessageThread::getRunningInstance() == nullptr);

        auto third = acquireSharedMessageThread();
        expect (getSharedTestMessageThread() != nullptr, "a new shared thread");
        expect (HeadlessMessageThread::getRunningInstance() == getSharedTestMessageThread());
        releaseSharedMessageThread (third);

        HeadlessMessageThread::setInstanceForTesting (foreign);

        auto onForeign = acquireSharedMessageThread();
        expect (onForeign.holdsReference && onForeign.usesForeignThread == (foreign != nullptr),
                "a running thread of someone else is used without counting");
        releaseSharedMessageThread (onForeign);
        expect (HeadlessMessageThread::getRunningInstance() == foreign, "and is never stopped by a release");

        SharedMessageThreadLease empty;
        releaseSharedMessageThread (empty);
        expect (getSharedTestMessageThread() == nullptr);
    }

    void pendingTaskQueue()
    {
        beginTest ("Pending tasks run in posting order; a cancelled one is skipped but completed");
        {
            environment::PendingTaskQueue queue;
            juce::StringArray ran;
            auto a = queue.post ([&ran] { ran.add ("a"); });
            auto b = queue.post ([&ran] { ran.add ("b"); });
            auto c = queue.post ([&ran] { ran.add ("c"); });
            b->cancelled = true;

            expect (queue.drain(), "the drain took entries");
            expectEquals (ran.joinIntoString (","), juce::String ("a,c"));
            expect (b->started && b->completed, "the cancelled task's handle still passes through");
            expect (a->completed && c->completed);
            expect (! queue.drain(), "an empty queue gives false");
        }

        beginTest ("A task that throws is dropped; the drain goes on");
        {
            environment::PendingTaskQueue queue;
            bool after = false;
            queue.post ([] { throw std::runtime_error ("boom"); });
            queue.post ([&after] { after = true; });
            expect (queue.drain());
            expect (after);
        }

        beginTest ("A waiting worker has the process queue drained by the message thread");
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        {
            std::atomic<juce::Thread::ThreadID> ranOn { nullptr };
            auto handle = environment::pending_task::post ([&ranOn] { ranOn = juce::Thread::getCurrentThreadId(); });
            expect (environment::pending_task::waitForPendingTaskComplete (handle, 30000), "drained within the wait");
            juce::Thread::ThreadID headlessId = nullptr;
            if (auto* headless = HeadlessMessageThread::getRunningInstance())
                headless->invokeBlocking ([&headlessId] { headlessId = juce::Thread::getCurrentThreadId(); return true; }, 30000);

            // Either thread that serves as "the message thread" of this run; never the waiting worker.
            expect (ranOn.load() != juce::Thread::getCurrentThreadId(), "not run by the waiting thread");
            expect (ranOn.load() == mm->getCurrentMessageThread() || ranOn.load() == headlessId, "ran on the message thread");
        }
        else
        {
            markSkipped ("Harness drain", "no message manager in this run");
        }
    }

    void directInvokeScope()
    {
        beginTest ("A direct-invoke scope sets both thread markers and restores them, also on an exception");
        expect (! inlineDispatchMarker() && ! noUiWorkMarker());

        try
        {
            const DirectInvokeScope scope;
            expect (inlineDispatchMarker() && noUiWorkMarker());

            bool otherThreadSees = true;
            std::thread ([&otherThreadSees] { otherThreadSees = inlineDispatchMarker() || noUiWorkMarker(); }).join();
            expect (! otherThreadSees, "the markers belong to one thread");

            throw std::runtime_error ("unwind");
        }
        catch (const std::runtime_error&) {}

        expect (! inlineDispatchMarker() && ! noUiWorkMarker(), "restored");
    }
};

static AssertionBypassValidationTests assertionBypassValidationTests;

} // namespace sorvel::tests
