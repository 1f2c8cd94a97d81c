#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/MessageThreadTestHelpers.h"

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>
#include <sorvel_core/utils/FrameworkMessagePump.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/WeakRefDispatchHelper.h>

#include <atomic>
#include <thread>

namespace SorvelTests
{
using sorvel::MessageThreadInvoker;
using sorvel::tests::ensureDispatchThread;
using sorvel::tests::letPostedWorkRun;
using sorvel::tests::waitUntil;
using sorvel::threading::WeakRefDispatchHelper;

namespace
{
/** A message-thread object that receives callbacks through the helper. */
struct Owner
{
    Owner() : state (std::make_shared<WeakRefDispatchHelper::QuiesceState>()) { juce::WeakReference<Owner> anchor (this); }

    ~Owner()
    {
        state->isBeingDestroyed = true;

        if (! WeakRefDispatchHelper::isCurrentThreadDispatchTarget())
        {
            std::unique_lock<std::mutex> lock (state->mutex);
            quiesced = WeakRefDispatchHelper::cvWaitUntilInFlightZero (*state, lock, std::chrono::steady_clock::now() + std::chrono::seconds (30));
        }

        if (quiescedOut != nullptr)
            *quiescedOut = quiesced;
    }

    bool post (std::function<void (Owner&)> fn) { return WeakRefDispatchHelper::postWeakRefAsync (this, state, std::move (fn)); }

    WeakRefDispatchHelper::StatePtr state;
    bool quiesced = true;
    bool* quiescedOut = nullptr;
    std::atomic<int> bodies { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (Owner)
};

} // namespace

class WeakRefQuiesceContractTests : public sorvel::tests::SorvelUnitTest
{
public:
    WeakRefQuiesceContractTests() : SorvelUnitTest ("WeakRef Quiesce Contract", "Concurrency") {}

    void runTest() override
    {
        ensureDispatchThread();
        const bool dispatchInline = WeakRefDispatchHelper::isCurrentThreadDispatchTarget();

        beginTest ("Only the thread that runs dispatched work skips the in-flight wait");
        {
            using Facts = WeakRefDispatchHelper::CallerThreadFacts;
            struct Case { const char* what; Facts facts; bool expected; };

            const Case cases[] = {
                { "headless worker",                                   { true,  false, false, false, true,  false }, true  },
                { "no message manager",                                { false, false, false, false, false, false }, false },
                { "framework thread, framework dispatches",            { false, true,  true,  false, false, false }, true  },
                { "framework thread while the headless thread runs",   { false, true,  true,  false, true,  false }, false },
                { "framework thread, headless running, UI test mode",  { false, true,  true,  false, true,  true  }, true  },
                { "lock holder, framework dispatches",                 { false, true,  false, true,  false, false }, true  },
                { "lock holder while the headless thread runs",        { false, true,  false, true,  true,  false }, false },
                { "any other thread",                                  { false, true,  false, false, false, false }, false },
            };

            for (auto& c : cases)
                expect (WeakRefDispatchHelper::isDispatchTarget (c.facts) == c.expected, c.what);
        }

        beginTest ("A post after destruction began returns false, never runs, and leaves the count unchanged");
        {
            Owner owner;
            owner.state->isBeingDestroyed = true;
            expect (! owner.post ([] (Owner& o) { ++o.bodies; }));
            letPostedWorkRun();
            expectEquals (owner.bodies.load(), 0);
            expectEquals (owner.state->inFlightDispatches.load(), 0);
            owner.state->isBeingDestroyed = false;
        }

        beginTest ("A post runs its body once on the message thread and then releases its count");
        {
            Owner owner;
            expect (owner.post ([] (Owner& o) { ++o.bodies; }));
            letPostedWorkRun();
            expectEquals (owner.bodies.load(), 1);
            expectEquals (owner.state->inFlightDispatches.load(), 0);
        }

        beginTest ("Destruction that starts after the post but before the body: the body never runs");
        {
            if (dispatchInline)
            {
                markSkipped ("Destruction that starts after the post but before the body: the body never runs",
                             "the suite runs on the dispatch thread, where posts run at once");
            }
            else
            {
                // The dispatch thread is held by a task queued first, and let go
                // only once the owner's destructor has begun.
                auto state = std::make_shared<std::atomic<int>> (0);
                juce::WaitableEvent release;
                WeakRefDispatchHelper::StatePtr quiesce;
                std::thread releaser;
                bool quiesced = false;

                expect (MessageThreadInvoker::invokeAsyncQueued ([&release] { release.wait (30000); }));

                auto owner = std::make_unique<Owner>();
                owner->quiescedOut = &quiesced;
                quiesce = owner->state;
                expect (owner->post ([state] (Owner&) { ++*state; }));

                releaser = std::thread ([&]
                {
                    while (! quiesce->isBeingDestroyed.load())
                        std::this_thread::yield();
                    release.signal();
                });

                owner.reset();

                releaser.join();
                letPostedWorkRun();
                expectEquals (state->load(), 0, "the body never ran");
                expect (quiesced, "the destructor saw the callback finish");
                expectEquals (quiesce->inFlightDispatches.load(), 0);
            }
        }

        beginTest ("A destructor off the dispatch thread waits while a callback body is running");
        {
            if (dispatchInline)
            {
                markSkipped ("A destructor off the dispatch thread waits while a callback body is running",
                             "the suite runs on the dispatch thread");
            }
            else
            {
                juce::WaitableEvent bodyStarted, releaseBody;
                std::atomic<bool> bodyFinished { false }, finishedBeforeDestructorReturned { false }, destructorReturned { false };

                auto owner = std::make_unique<Owner>();
                auto quiesce = owner->state;
                expect (owner->post ([&] (Owner&)
                {
                    bodyStarted.signal();
                    releaseBody.wait (30000);
                    bodyFinished = true;
                }));

                std::thread poster ([] { letPostedWorkRun(); });
                expect (bodyStarted.wait (30000), "the callback started");

                std::thread destroyer ([&]
                {
                    owner.reset();
                    finishedBeforeDestructorReturned = bodyFinished.load();
                    destructorReturned = true;
                });

                // The body is let go only once the destructor is seen blocked
                // in its wait: a destructor that did not wait returns first.
                waitUntil ([&] { return WeakRefDispatchHelper::countBlockedWaiters (*quiesce) == 1 || destructorReturned.load(); }, 20000);
                expectEquals (WeakRefDispatchHelper::countBlockedWaiters (*quiesce), 1, "the destructor waits while the body runs");
                expect (! destructorReturned.load(), "the destructor did not return while the body runs");

                releaseBody.signal();
                destroyer.join();
                poster.join();

                expect (finishedBeforeDestructorReturned.load(), "the destructor returned only after the body");
            }
        }

        beginTest ("Waiting for both counters returns at once when they are zero and only when both are");
        {
            auto state = std::make_shared<WeakRefDispatchHelper::QuiesceState>();

            {
                std::unique_lock<std::mutex> lock (state->mutex);
                expect (WeakRefDispatchHelper::cvWaitUntilBothZero (*state, lock, 0));
            }

            auto worker = std::make_unique<WeakRefDispatchHelper::SharedWorkerGuard> (state);

            {
                std::unique_lock<std::mutex> lock (state->mutex);
                expect (! WeakRefDispatchHelper::cvWaitUntilBothZero (*state, lock, 10), "a worker is still counted");
            }

            std::thread release ([&] { worker.reset(); });

            {
                std::unique_lock<std::mutex> lock (state->mutex);
                expect (WeakRefDispatchHelper::cvWaitUntilBothZero (*state, lock, 30000));
            }

            release.join();
        }

        beginTest ("A node graph destroyed off the message thread waits for its running posted task and drops the queued ones");
        if (! dispatchInline)
        {
            auto graph = std::make_unique<SorvelNodeGraph> (sorvel::NullUndoHost::instance(), nullptr);
            auto* raw = graph.get();
            juce::WaitableEvent taskEntered, letTaskFinish;
            std::atomic<bool> destructorDone { false }, graphGoneUnderTask { false };
            std::atomic<int> queuedRuns { 0 };

            graph->postToMessageThread ([&]
            {
                taskEntered.signal();
                letTaskFinish.wait (30000);
                graphGoneUnderTask = destructorDone.load();
            });
            graph->postToMessageThread ([&] { ++queuedRuns; });
            expect (taskEntered.wait (30000), "the posted task never ran");

            std::thread destroyer ([&] { graph.reset(); destructorDone = true; });
            // The destructor has begun (and, with the gate, waits for the task).
            waitUntil ([&] { return destructorDone.load() || raw->isShuttingDown(); }, 30000);
            letTaskFinish.signal();
            destroyer.join();
            letPostedWorkRun();

            expect (! graphGoneUnderTask.load(), "the graph was destroyed while its posted task ran");
            expectEquals (queuedRuns.load(), 0, "a task queued before the destruction ran afterwards");
        }
    }
};

class MessageThreadInvokerContractTests : public sorvel::tests::SorvelUnitTest
{
public:
    MessageThreadInvokerContractTests() : SorvelUnitTest ("MessageThreadInvoker Contract", "Concurrency") {}

    void runTest() override
    {
        ensureDispatchThread();

        beginTest ("invokeBlocking runs the callable on the message thread and returns its result");
        {
            std::atomic<bool> ranOnMessageThread { false };
            std::thread worker ([&]
            {
                const bool result = MessageThreadInvoker::invokeBlocking ([&]
                {
                    ranOnMessageThread = WeakRefDispatchHelper::isCurrentThreadDispatchTarget();
                    return false;
                }, 5000, "probe");
                expect (! result, "the callable's own result");
            });

            // The worker may need this thread to dispatch.
            for (int i = 0; i < 100 && ! ranOnMessageThread.load(); ++i)
                letPostedWorkRun();

            worker.join();
            expect (ranOnMessageThread.load());
        }

        beginTest ("invokeAsyncQueued never runs the callable before it returns");
        {
            // Only the message thread itself could run the callable inline,
            // so the post is made from a task on the message thread; from any
            // other thread the callable may legitimately run at once.
            std::atomic<int> runs { 0 };
            std::atomic<int> runsWhenPostReturned { -1 };
            std::atomic<bool> queued { false }, taskDone { false };

            std::thread worker ([&]
            {
                MessageThreadInvoker::invokeBlocking ([&]
                {
                    queued = MessageThreadInvoker::invokeAsyncQueued ([&] { ++runs; });
                    runsWhenPostReturned = runs.load();
                    return true;
                }, 5000, "probe");
                taskDone = true;
            });

            // The worker may need this thread to dispatch.
            for (int i = 0; i < 100 && ! taskDone.load(); ++i)
                letPostedWorkRun();

            worker.join();
            letPostedWorkRun();

            expect (queued.load());
            expectEquals (runsWhenPostReturned.load(), 0);
            expectEquals (runs.load(), 1);
        }

        beginTest ("Only one thread at a time runs the framework's message loop");
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && ! mm->isThisTheMessageThread())
        {
            // A message that holds the loop until released: while the message
            // thread dispatches it, nobody else may enter the loop.
            juce::WaitableEvent entered, release;
            juce::MessageManager::callAsync ([&] { entered.signal(); release.wait (30000); });
            expect (entered.wait (30000), "the message thread never dispatched the message");
            expect (sorvel::pumpFrameworkMessagesIfOwner (1) == sorvel::FrameworkPumpResult::busy, "a second thread entered the loop");
            release.signal();

            // Once free, this thread is simply not the loop's owner.
            expect (waitUntil ([] { return sorvel::pumpFrameworkMessagesIfOwner (1) == sorvel::FrameworkPumpResult::notOwner; }, 30000));
        }

        beginTest ("A callable that throws gives false");
        {
            std::atomic<bool> done { false };
            std::thread worker ([&]
            {
                expect (! MessageThreadInvoker::invokeBlocking ([]() -> bool { throw std::runtime_error ("x"); }, 5000));
                done = true;
            });

            for (int i = 0; i < 100 && ! done.load(); ++i)
                letPostedWorkRun();

            worker.join();
        }
    }
};

static WeakRefQuiesceContractTests weakRefQuiesceContractTests;
static MessageThreadInvokerContractTests messageThreadInvokerContractTests;

} // namespace SorvelTests
