#include "TestHelpers/RenderContextPoolFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_engine_bridge/utils/RenderContextPool.h>

#include <condition_variable>
#include <optional>
#include <thread>

namespace sorvel::tests
{
namespace
{
using Lease = RenderContextPool::ContextLease;

/** Leases that outlive their pool's shutdown or the pool itself, moved
    leases, and a shutdown that forces release while leases are held. */
class RenderContextPoolLeaseLifetimeTests : public SorvelUnitTest
{
public:
    RenderContextPoolLeaseLifetimeTests() : SorvelUnitTest ("RenderContextPool Lease Lifetime", "Critical") {}

    LeakExpectations getLeakExpectations() const override { return { 0, 0 }; }

    void runTest() override
    {
        engine = requireTestEngine (*this);
        if (engine == nullptr)
            return;

        testLateReleaseAfterPoolDestroyedLeaksContextWithoutDestructor();
        testLateReleaseAfterShutdownDecrementsOutstandingCount();
        testLeaseMoveAndAssignmentPreserveOutstandingCount();
        testForcedReleaseNeverLendsAHeldContextTwice();
    }

private:
    struct WorkerCompletion
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    };

    audioengine::Engine* engine = nullptr;

    std::unique_ptr<RenderContextPool> makePool (size_t initial, size_t maximum)
    {
        return std::make_unique<RenderContextPool> (*engine, initial, maximum, true, nullptr);
    }

    bool releaseLeaseOnWorker (Lease lease, int timeoutMs, const juce::String& label)
    {
        auto state = std::make_shared<WorkerCompletion>();
        std::thread worker ([state, held = std::move (lease)]() mutable
        {
            try
            {
                held = Lease();
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> lock (state->mutex);
                state->error = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock (state->mutex);
            state->done = true;
            state->cv.notify_all();
        });

        std::unique_lock<std::mutex> lock (state->mutex);
        if (state->cv.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return state->done; }))
        {
            const bool clean = state->error == nullptr;
            lock.unlock();
            worker.join();
            expect (clean, label + " should not throw");
            return clean;
        }

        lock.unlock();
        expect (false, label + " hung - likely UAF/destruct-on-worker regression");
        worker.detach();
        return false;
    }

    void testLateReleaseAfterPoolDestroyedLeaksContextWithoutDestructor()
    {
        beginTest ("late lease release after pool destruction leaks held context without destructor");

        std::shared_ptr<RenderContextPool> pool = makePool (1, 1);
        std::weak_ptr<RenderContextPool> weakPool = pool;
        auto lease = pool->acquire (5000);
        expect (lease.isValid(), "Lease should be valid before pool destruction");
        if (! lease.isValid())
            return;

        lease.setActiveFiles ("before-input.wav", "before-output.wav");
        expectEquals (lease->currentInputFile, juce::String ("before-input.wav"), "Live lease should record the current input file");
        expectEquals (lease->currentOutputFile, juce::String ("before-output.wav"), "Live lease should record the current output file");
        expectEquals ((int) pool->getStats().outstandingLeases, 1, "The held lease should be counted before shutdown");

        auto destructions = std::make_shared<std::atomic<int>> (0);
        RenderContext::setContextDestructorHookForTesting ([destructions] { destructions->fetch_add (1); });
        struct HookGuard { ~HookGuard() { RenderContext::clearContextDestructorHookForTesting(); } } hookGuard;

        expect (! pool->shutdown (1), "Shutdown should report a timed-out held lease instead of asserting");
        expectEquals (destructions->load(), 0, "Shutdown must not destruct a held RenderContext");

        pool.reset();
        expect (weakPool.expired(), "Pool object should be destroyed before late lease release");

        lease.setActiveFiles ("after-input.wav", "after-output.wav");
        expectEquals (lease->currentInputFile, juce::String ("before-input.wav"), "setActiveFiles after pool destruction should be an alive-gated no-op");
        expectEquals (lease->currentOutputFile, juce::String ("before-output.wav"), "setActiveFiles after pool destruction should not mutate the held context");

        releaseLeaseOnWorker (std::move (lease), 5000, "Late lease release after pool destruction");
        expectEquals (destructions->load(), 0, "Dead-path release must leak the context instead of running ~RenderContext");
    }

    void testLateReleaseAfterShutdownDecrementsOutstandingCount()
    {
        beginTest ("late lease release after shutdown decrements outstanding count");

        auto pool = makePool (1, 1);
        expectEquals ((int) pool->getStats().outstandingLeases, 0, "No leases should be outstanding initially");
        auto lease = pool->acquire (5000);
        expect (lease.isValid(), "Lease should be valid before shutdown");
        if (! lease.isValid())
            return;

        expectEquals ((int) pool->getStats().outstandingLeases, 1, "The held lease should be counted before shutdown");
        expect (! pool->shutdown (1), "Shutdown should time out while the lease remains outstanding");
        expectEquals ((int) pool->getStats().outstandingLeases, 1, "A stats-readable shut-down pool should still report the held lease");
        lease = Lease();
        expectEquals ((int) pool->getStats().outstandingLeases, 0, "Dead-path release should decrement outstandingLeases exactly once");
    }

    void testLeaseMoveAndAssignmentPreserveOutstandingCount()
    {
        beginTest ("lease move construction and assignment preserve outstanding count");

        auto pool = makePool (2, 2);
        auto outstanding = [&] { return (int) pool->getStats().outstandingLeases; };
        auto inUse = [&] { return (int) pool->getStats().inUseContexts; };

        expectEquals (outstanding(), 0, "No leases should be outstanding initially");
        auto a = pool->acquire (5000);
        expect (a.isValid(), "Initial lease should be valid");
        expectEquals (outstanding(), 1, "Acquiring a lease should increment the outstanding count");

        std::optional<Lease> first;
        first.emplace (std::move (a));
        expectEquals (outstanding(), 1, "Move into optional should not change the outstanding count");
        std::optional<Lease> second;
        second.emplace (std::move (*first));
        first.reset();
        expectEquals (outstanding(), 1, "Move construction should transfer the decrement obligation");
        std::optional<Lease> third;
        third.emplace (std::move (*second));
        second.reset();
        expectEquals (outstanding(), 1, "Move construction into the assigned slot should keep one owning lease");
        third.reset();
        expectEquals (outstanding(), 0, "Releasing the final moved lease should return the count to zero");
        expectEquals (inUse(), 0, "Releasing the final moved lease should return the context to the pool");

        auto lhs = pool->acquire (5000);
        auto rhs = pool->acquire (5000);
        expect (lhs.isValid(), "LHS lease should be valid before move assignment");
        expect (rhs.isValid(), "RHS lease should be valid before move assignment");
        expectEquals (outstanding(), 2, "Two live leases should both be counted before move assignment");

        if (lhs.isValid() && rhs.isValid())
        {
            lhs = std::move (rhs);
            expectEquals (outstanding(), 1, "Move assignment should release the displaced LHS lease exactly once");
            expectEquals (inUse(), 1, "Move assignment should return only the displaced context to the pool");
            rhs = Lease();
            expectEquals (outstanding(), 1, "Resetting moved-from RHS should not decrement the count again");
            lhs = Lease();
            expectEquals (outstanding(), 0, "Releasing the assigned lease should return the count to zero");
            expectEquals (inUse(), 0, "All contexts should be available after final release");
        }

        pool->shutdown (5000);
    }

    void testForcedReleaseNeverLendsAHeldContextTwice()
    {
        beginTest ("two leases while shutdown forces release: no context lent twice");

        auto pool = makePool (2, 2);
        auto first = pool->acquire (5000);
        auto second = pool->acquire (5000);
        expect (first.isValid() && second.isValid(), "Both leases should be valid");
        if (! first.isValid() || ! second.isValid())
            return;

        expect (first.get() != second.get(), "Two leases should hold two contexts");
        expectEquals ((int) pool->forceReleaseAllContexts(), 2, "Both contexts should be reported as still held");

        const auto stats = pool->getStats();
        expectEquals ((int) stats.inUseContexts, 2, "A forced release must leave held contexts held");
        expectEquals ((int) stats.availableContexts, 0, "A forced release must not make a held context available");

        auto third = pool->acquire (50);
        expect (! third.isValid(), "No context may be lent while both are still held");

        auto destructions = std::make_shared<std::atomic<int>> (0);
        RenderContext::setContextDestructorHookForTesting ([destructions] { destructions->fetch_add (1); });
        struct HookGuard { ~HookGuard() { RenderContext::clearContextDestructorHookForTesting(); } } hookGuard;

        expect (! pool->shutdown (1), "Shutdown with two held leases should report the time-out");
        expect (! pool->acquire (5000).isValid(), "A shut-down pool lends nothing");

        first.release();
        second = Lease();
        expectEquals ((int) pool->getStats().outstandingLeases, 0, "Each late release should count down once");
        expectEquals (destructions->load(), 0, "Late releases into a shut-down pool must not destroy their contexts");
    }
};

static RenderContextPoolLeaseLifetimeTests renderContextPoolLeaseLifetimeTests;

} // namespace
} // namespace sorvel::tests
