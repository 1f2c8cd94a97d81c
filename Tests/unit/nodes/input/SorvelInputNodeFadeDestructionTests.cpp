#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/MessageThreadTestHelpers.h"
#include "unit/nodes/input/InputNodeTestSupport.h"

#include <sorvel_core/utils/WeakRefDispatchHelper.h>

#include <atomic>
#include <thread>

namespace sorvel::tests
{
using SorvelNodes::SorvelInputNode;

namespace
{
/** Counts writes to an input node's four fade parameters (the posted step
    writes all four, changed or not), and can hold the first one until let go. */
struct InputFadeWriteWatcher final : juce::AudioProcessorParameter::Listener
{
    explicit InputFadeWriteWatcher (SorvelInputNode& node)
    {
        using P = SorvelInputNode::Parameters;

        for (auto* id : { P::fadeInTimeId, P::fadeInCurveId, P::fadeOutTimeId, P::fadeOutCurveId })
            if (auto* parameter = node.getParameterState().getParameter (id))
                parameter->addListener (this);
    }

    void parameterValueChanged (int, float) override
    {
        if (nodeGone.load())
            ++writesAfterDestruction;

        if (++writes == 1 && holdFirstWrite)
        {
            firstWriteStarted.signal();
            releaseFirstWrite.wait (30000);
        }
    }

    void parameterGestureChanged (int, bool) override {}

    bool holdFirstWrite = false;
    std::atomic<int> writes { 0 }, writesAfterDestruction { 0 };
    std::atomic<bool> nodeGone { false };
    juce::WaitableEvent firstWriteStarted { true }, releaseFirstWrite { true };  // manual reset: two threads wait for the start
};
} // namespace

class SorvelInputNodeFadeDestructionTests : public SorvelUnitTest
{
public:
    SorvelInputNodeFadeDestructionTests() : SorvelUnitTest ("SorvelInputNode Destruction During Fade Writes", "Concurrency") {}

    void runTest() override
    {
        using Dispatch = sorvel::threading::WeakRefDispatchHelper;
        using Curve = SorvelInputNode::FadeCurve;

        ensureDispatchThread();

        // Holding a posted write needs a message thread other than this one.
        const bool dispatchInline = Dispatch::isCurrentThreadDispatchTarget();

        beginTest ("A node destroyed on a worker while its posted fade write runs is gone only after all four parameters were written");
        if (dispatchInline)
        {
            markSkipped ("A node destroyed on a worker while its posted fade write runs is gone only after all four parameters were written",
                         "the suite runs on the thread that runs posted work");
        }
        else
        {
            auto node = std::make_unique<SorvelInputNode> (41);
            const auto posted = node->getPostedWriteState();
            InputFadeWriteWatcher watcher (*node);
            watcher.holdFirstWrite = true;
            std::atomic<bool> destructorReturned { false };
            std::atomic<int> writesWhenGone { -1 };

            std::thread worker ([&]
            {
                node->setFadeIn (75.0, Curve::SquareRoot);

                if (! watcher.firstWriteStarted.wait (30000))
                    return;

                node.reset();
                writesWhenGone = watcher.writes.load();
                watcher.nodeGone = true;
                destructorReturned = true;
            });

            expect (watcher.firstWriteStarted.wait (30000), "the posted write started");

            // The write is let go only once the destructor is seen blocked in
            // its wait: a destructor that does not wait returns first.
            waitUntil ([&] { return Dispatch::countBlockedWaiters (*posted) == 1 || destructorReturned.load(); }, 20000);
            expectEquals (Dispatch::countBlockedWaiters (*posted), 1, "the destructor waits while the write runs");
            expect (! destructorReturned.load(), "the destructor did not return while the write runs");

            watcher.releaseFirstWrite.signal();
            worker.join();

            expectEquals (writesWhenGone.load(), 4, "all four parameters were written before the node was gone");
            expectEquals (watcher.writesAfterDestruction.load(), 0);
            expectEquals (posted->inFlightDispatches.load(), 0);
        }

        beginTest ("A fade write still queued when a worker destroys the node never runs");
        if (dispatchInline)
        {
            markSkipped ("A fade write still queued when a worker destroys the node never runs",
                         "the suite runs on the thread that runs posted work");
        }
        else
        {
            // The message thread is held by a task queued first, and let go
            // once the destructor has begun and waits for the queued write.
            juce::WaitableEvent releaseQueue;
            expect (MessageThreadInvoker::invokeAsyncQueued ([&releaseQueue] { releaseQueue.wait (30000); }));

            auto node = std::make_unique<SorvelInputNode> (42);
            const auto posted = node->getPostedWriteState();
            InputFadeWriteWatcher watcher (*node);
            std::atomic<bool> destructorReturned { false };

            std::thread worker ([&]
            {
                node->setFadeOut (40.0, Curve::Cosine);
                node.reset();
                watcher.nodeGone = true;
                destructorReturned = true;
            });

            waitUntil ([&] { return Dispatch::countBlockedWaiters (*posted) == 1 || destructorReturned.load(); }, 20000);
            expect (posted->isBeingDestroyed.load(), "destruction has begun");
            expectEquals (posted->inFlightDispatches.load(), 1, "the write is still queued");

            releaseQueue.signal();
            worker.join();
            letPostedWorkRun();

            expectEquals (watcher.writes.load(), 0, "the queued write never ran");
            expectEquals (posted->inFlightDispatches.load(), 0);
        }

        beginTest ("Nodes destroyed on workers right after posting fade writes: each write runs fully before destruction or not at all");
        {
            constexpr int rounds = 150;
            int partial = 0, late = 0, leftInFlight = 0, stuck = 0, writesSeen = 0;

            for (int round = 0; round < rounds; ++round)
            {
                auto node = std::make_unique<SorvelInputNode> (1000 + round);
                const auto posted = node->getPostedWriteState();
                InputFadeWriteWatcher watcher (*node);
                std::atomic<bool> done { false };

                std::thread worker ([&]
                {
                    node->setFadeIn (10.0 + round % 50, (Curve) (round % 8));
                    node->setFadeOut (20.0 + round % 30, (Curve) ((round + 3) % 8));
                    node.reset();
                    watcher.nodeGone = true;
                    done = true;
                });

                // Polls rather than joins: on the framework's message thread
                // this keeps running the posted writes the destructor waits for.
                stuck += waitUntil ([&] { return done.load(); }, 20000) ? 0 : 1;
                worker.join();

                const int writes = watcher.writes.load();
                partial += writes % 4 != 0 ? 1 : 0;
                late += watcher.writesAfterDestruction.load();
                leftInFlight += posted->inFlightDispatches.load() != 0 ? 1 : 0;
                writesSeen += writes;
            }

            expectEquals (stuck, 0, "every destructor returned");
            expectEquals (partial, 0, "no write was cut off by destruction");
            expectEquals (late, 0, "no write after destruction");
            expectEquals (leftInFlight, 0, "no posted write outlived its node's destructor");
            logMessage ("fade parameters written before destruction: " + juce::String (writesSeen));
        }
    }
};

static SorvelInputNodeFadeDestructionTests sorvelInputNodeFadeDestructionTests;

} // namespace sorvel::tests
