#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/RunMode.h>
#include <chrono>
#include <thread>

namespace sorvel::tests
{

using sorvel::threading::HeadlessMessageThread;

namespace
{
/** A bound for waits on a condition: far above any scheduling delay, so that
    it never decides a pass, only how long a broken case takes to fail. */
constexpr int generousMs = 20000;

/** The running instance, or one of the case's own (stopped at scope end). */
struct ObtainedThread
{
    ObtainedThread()
    {
        thread = HeadlessMessageThread::getRunningInstance();
        if (thread == nullptr)
        {
            own = std::make_unique<HeadlessMessageThread> (nullptr, generousMs);
            thread = own.get();
        }
    }

    HeadlessMessageThread* operator->() const { return thread; }

    std::unique_ptr<HeadlessMessageThread> own;
    HeadlessMessageThread* thread = nullptr;
};

bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

/** Holds the published slot empty for a case that checks publishing, and
    puts the previous instance back afterwards. */
struct ScopedUnpublished
{
    ScopedUnpublished() : previous (HeadlessMessageThread::getRunningInstance())
    {
        HeadlessMessageThread::setInstanceForTesting (nullptr);
    }
    ~ScopedUnpublished() { HeadlessMessageThread::setInstanceForTesting (previous); }
    HeadlessMessageThread* previous;
};
} // namespace

class HeadlessMessageThreadEdgeCaseTests : public SorvelUnitTest
{
public:
    HeadlessMessageThreadEdgeCaseTests() : SorvelUnitTest ("HeadlessMessageThread Edge Cases", "Infrastructure/Threading") {}

    void runTest() override
    {
        if (! sorvel::isHeadlessRunEnvironment())
        {
            markSkipped ("HeadlessMessageThread Edge Cases", "requires headless environment");
            return;
        }

        beginTest ("Rapid async queueing preserves all tasks");
        {
            ObtainedThread t;
            std::atomic<int> counter { 0 };
            for (int i = 0; i < 100; ++i)
                t->invokeAsync ([&counter] { ++counter; });
            waitFor ([&] { return counter.load() >= 100; }, generousMs);
            expectEquals (counter.load(), 100, "All rapidly queued tasks should complete");
        }

        beginTest ("Tasks from several threads all run once, each poster's in its order");
        {
            ObtainedThread t;
            std::mutex m;
            std::vector<std::pair<int, int>> seen;
            std::vector<std::thread> posters;
            for (int p = 0; p < 4; ++p)
                posters.emplace_back ([&, p]
                {
                    for (int i = 0; i < 50; ++i)
                        t->invokeAsyncQueued ([&, p, i] { const std::lock_guard<std::mutex> l (m); seen.emplace_back (p, i); });
                });
            for (auto& th : posters)
                th.join();
            waitFor ([&] { const std::lock_guard<std::mutex> l (m); return seen.size() >= 200; }, generousMs);

            const std::lock_guard<std::mutex> l (m);
            expectEquals ((int) seen.size(), 200);
            int next[4] = {};
            bool inOrder = true;
            for (auto [p, i] : seen)
                inOrder = inOrder && next[p]++ == i;
            expect (inOrder, "a poster's tasks run in the order posted");
        }

        beginTest ("Re-entrant invoke from callback works correctly");
        {
            ObtainedThread t;
            std::atomic<bool> outerDone { false }, innerDone { false }, innerRanBeforeOuterReturned { false };
            auto* thread = t.thread;
            t->invokeAsync ([&, thread]
            {
                thread->invokeAsync ([&] { innerDone = true; });
                innerRanBeforeOuterReturned = innerDone.load();
                outerDone = true;
            });
            waitFor ([&] { return outerDone.load() && innerDone.load(); }, generousMs);
            expect (outerDone, "Outer callback should complete");
            expect (innerDone, "Inner (re-entrant) callback should complete");
            expect (innerRanBeforeOuterReturned, "the inner callback ran inline");
        }

        beginTest ("Queued async defers re-entrant callbacks");
        {
            ObtainedThread t;
            std::atomic<int> outerState { 0 };
            std::atomic<bool> ranInline { false }, queuedDone { false };
            auto* thread = t.thread;
            t->invokeAsync ([&, thread]
            {
                outerState = 1;
                thread->invokeAsyncQueued ([&]
                {
                    if (outerState == 1)
                        ranInline = true;
                    queuedDone = true;
                });
                outerState = 2;
            });
            waitFor ([&] { return queuedDone.load(); }, generousMs);
            expectEquals (outerState.load(), 2, "Outer callback should complete");
            expect (queuedDone, "Queued callback should complete");
            expect (! ranInline, "Queued callback must not run inline from the current callback");
        }

        beginTest ("Drain respects timeout parameter");
        {
            // The task is held until the drain has returned: a drain that
            // ignored its limit would wait until the task gives up its hold.
            ObtainedThread t;
            std::atomic<bool> release { false }, done { false };
            t->invokeAsync ([&] { waitFor ([&] { return release.load(); }, generousMs); done = true; });
            t->waitForQueueToDrain (50);
            expect (! done, "Drain should respect timeout and not wait for slow task");
            release = true;
            expect (waitFor ([&] { return done.load(); }, generousMs), "Task should eventually complete after drain returns");
        }

        beginTest ("Blocking calls: result, inline on the worker, throwing and timed-out tasks");
        {
            ObtainedThread t;
            auto* thread = t.thread;
            expect (t->invokeBlocking ({}, 100), "an empty callable gives true");
            expect (t->invokeBlocking ([] { return true; }, generousMs));
            expect (! t->invokeBlocking ([] { return false; }, generousMs));
            expect (! t->invokeBlocking ([]() -> bool { throw std::runtime_error ("boom"); }, generousMs), "a throwing task gives false");

            bool innerOnWorker = false;
            expect (t->invokeBlocking ([&, thread]
            {
                return thread->invokeBlocking ([&] { innerOnWorker = HeadlessMessageThread::isCurrentThreadMessageThread(); return true; }, generousMs);
            }, generousMs), "a blocking call from a task runs inline instead of waiting on itself");
            expect (innerOnWorker);

            // A caller that gave up: its task must not run later.
            std::atomic<bool> release { false }, abandonedRan { false };
            t->invokeAsync ([&] { waitFor ([&] { return release.load(); }, generousMs); });
            expect (! t->invokeBlocking ([&] { abandonedRan = true; return true; }, 50), "the wait runs out");
            release = true;
            expect (t->invokeBlocking ([] { return true; }, generousMs), "the thread carries on");
            expect (! abandonedRan, "an abandoned task is skipped (it was queued before the call that just ran)");
        }

        beginTest ("Dropped and stopped tasks never run and their waiters get false");
        {
            std::atomic<bool> release { false }, droppedRan { false };
            {
                ScopedUnpublished unpublished;
                HeadlessMessageThread own (nullptr, generousMs);
                expect (HeadlessMessageThread::getRunningInstance() == &own, "a ready instance is published when none is");

                // Once the worker holds the first task, the waiter's task is the
                // only one that can fill the queue until the second is posted.
                std::atomic<bool> holding { false };
                own.invokeAsync ([&] { holding = true; waitFor ([&] { return release.load(); }, generousMs); });
                expect (waitFor ([&] { return holding.load(); }, generousMs), "the worker holds the first task");
                std::atomic<int> waiterResult { -1 };
                std::thread waiter ([&] { waiterResult = own.invokeBlocking ([&] { droppedRan = true; return true; }, 0) ? 1 : 0; });
                expect (waitFor ([&] { return ! own.isQueueEmpty(); }, generousMs), "the waiter's task is queued");
                own.invokeAsyncQueued ([&] { droppedRan = true; });
                own.dropQueuedTasks();
                waiter.join();
                expectEquals (waiterResult.load(), 0, "the waiter of a dropped task receives false");
                expect (own.isQueueEmpty());

                own.invokeAsyncQueued ([&] { droppedRan = true; });
                release = true;
            }  // the destructor stops the worker with one task still queued
            expect (! droppedRan, "dropped and stopped tasks never run");
        }

        beginTest ("Start-up failures publish nothing and a later start succeeds");
        {
            ScopedUnpublished unpublished;

            bool threw = false;
            try
            {
                HeadlessMessageThread failing ([] (std::function<void()>) -> std::thread { throw std::runtime_error ("no thread"); }, 100);
            }
            catch (const std::runtime_error&)
            {
                threw = true;
            }
            expect (threw, "an exception of the factory leaves the constructor");
            expect (HeadlessMessageThread::getRunningInstance() == nullptr, "a throwing factory publishes nothing");

            // A worker that never gets ready within the limit.
            auto neverReady = [] (std::function<void()>) { return std::thread ([] { std::this_thread::sleep_for (std::chrono::milliseconds (50)); }); };
            std::unique_ptr<HeadlessMessageThread> slot;
            expect (HeadlessMessageThread::ensureActiveInSlot (slot, neverReady, 20) == nullptr, "a late worker is not returned");
            expect (slot == nullptr, "nor kept");
            expect (HeadlessMessageThread::getRunningInstance() == nullptr);

            auto* started = HeadlessMessageThread::ensureActiveInSlot (slot, {}, generousMs);
            expect (started != nullptr && started == slot.get(), "a later call with the default factory keeps the instance in the slot");
            expect (HeadlessMessageThread::getRunningInstance() == started, "and publishes it");
            expect (HeadlessMessageThread::ensureActiveInSlot (slot, {}, generousMs) == started, "a running instance is reused");

            {
                HeadlessMessageThread second (nullptr, generousMs);
                expect (HeadlessMessageThread::getRunningInstance() == started, "a second instance does not replace the published one");
            }
            expect (HeadlessMessageThread::getRunningInstance() == started, "destroying another instance leaves the published one");

            slot.reset();
            expect (HeadlessMessageThread::getRunningInstance() == nullptr, "destruction unpublishes");
        }

        beginTest ("An instance destroyed by its own task lets its worker go");
        {
            ScopedUnpublished unpublished;
            auto* own = new HeadlessMessageThread (nullptr, generousMs);
            std::atomic<bool> destroyed { false };
            own->invokeAsyncQueued ([&, own] { delete own; destroyed = true; });
            expect (waitFor ([&] { return destroyed.load(); }, generousMs), "the destructor returns instead of waiting for itself");
            expect (HeadlessMessageThread::getRunningInstance() == nullptr, "and unpublishes");
        }
    }
};

static HeadlessMessageThreadEdgeCaseTests headlessMessageThreadEdgeCaseTests;

} // namespace sorvel::tests
