#include "TestHelpers/GraphTestEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestEngineManager.h"

#include <sorvel_core/Models/NodeGraph/RebuildGuard.h>

#include <atomic>
#include <cstdlib>

namespace sorvel::tests
{

/** At most one rebuild holds a graph's rebuild token; the token passes on only when its guard is destroyed. */
class RebuildGuardTests : public SorvelUnitTest
{
public:
    RebuildGuardTests() : SorvelUnitTest ("RebuildGuard Mutual Exclusion Tests", "Integration/RebuildGuard") {}

    void runTest() override
    {
        const auto* headlessOnly = std::getenv ("SORVEL_HEADLESS_ONLY");
        if (headlessOnly != nullptr && juce::String (headlessOnly) == "1")
        {
            markSkipped ("Skipped in HEADLESS_ONLY mode", "Tests require message thread - skipped in headless-only mode");
            return;
        }

        struct AcquireCase { const char* test; const char* operation; bool deferIfBusy; int priority; const char* message; };
        const AcquireCase acquireCases[] = {
            { "First guard acquisition succeeds", "TestOperation1", true, RebuildGuard::Normal, "First guard should be acquired" },
            { "Priority Normal guard acquires when available", "PriorityTest", true, RebuildGuard::Normal, "Normal priority guard should acquire when no other guard held" },
            { "High priority guard acquires when available", "HighPriorityOp", false, RebuildGuard::High, "High priority guard should acquire when no other guard held" },
            { "Critical priority guard acquires when available", "CriticalOp", false, RebuildGuard::Critical, "Critical priority guard should acquire when no other guard held" },
        };

        for (auto& c : acquireCases)
        {
            beginTest (c.test);
            std::atomic<bool> acquired { false };
            withGraph ([&] (SorvelNodeGraph& graph)
            {
                RebuildGuard guard (&graph, c.operation, c.deferIfBusy, c.priority);
                acquired.exchange (guard.isAcquired());
            });
            expect (acquired.load(), c.message);
        }

        beginTest ("Guard is released when destroyed");
        {
            std::atomic<bool> first { false }, second { false };
            withGraph ([&] (SorvelNodeGraph& graph)
            {
                {
                    RebuildGuard guard (&graph, "FirstOp", true, RebuildGuard::Normal);
                    first.exchange (guard.isAcquired());
                }
                RebuildGuard guard (&graph, "SecondOp", true, RebuildGuard::Normal);
                second.exchange (guard.isAcquired());
            });
            expect (first.load(), "First guard should have been acquired");
            expect (second.load(), "Second guard should be acquired after first released");
        }

        beginTest ("Second guard while first held is not acquired");
        {
            std::atomic<bool> first { false }, second { false };
            withGraph ([&] (SorvelNodeGraph& graph)
            {
                RebuildGuard blocking (&graph, "BlockingOp", true, RebuildGuard::Normal);
                first.exchange (blocking.isAcquired());
                if (blocking.isAcquired())
                {
                    RebuildGuard blocked (&graph, "BlockedOp", false, RebuildGuard::Normal);
                    second.exchange (blocked.isAcquired());
                }
            });
            expect (first.load(), "First guard should be acquired");
            expect (! second.load(), "Second guard should NOT be acquired while first held");
        }

        beginTest ("Guard with null graph does not crash");
        {
            RebuildGuard guard (nullptr, "NullTest", true, RebuildGuard::Normal);
            expect (! guard.isAcquired(), "Guard with null graph should not be acquired");
            expectEquals (guard.describeHolder(), juce::String ("no graph"));
        }

        beginTest ("Operation name is stored correctly");
        {
            juce::String name;
            withGraph ([&] (SorvelNodeGraph& graph)
            {
                RebuildGuard guard (&graph, "TestOperationName", true, RebuildGuard::Normal);
                if (guard.isAcquired())
                    name = guard.describeHolder();
            });
            expectEquals (name, juce::String ("TestOperationName"), "Operation name should match");
        }

        beginTest ("wasDeferred returns false when acquired immediately");
        {
            std::atomic<bool> acquired { false }, deferred { true };
            withGraph ([&] (SorvelNodeGraph& graph)
            {
                RebuildGuard guard (&graph, "ImmediateOp", true, RebuildGuard::Normal);
                acquired.exchange (guard.isAcquired());
                deferred.exchange (guard.wasDeferred());
            });
            expect (acquired.load() && ! deferred.load(), "Guard acquired immediately should not be deferred");
        }

        beginTest ("getCurrentBlockingOperation returns operation name");
        {
            juce::String blocker;
            std::atomic<bool> waitingAcquired { true };
            withGraph ([&] (SorvelNodeGraph& graph)
            {
                RebuildGuard blocking (&graph, "BlockingOpName", true, RebuildGuard::Normal);
                if (blocking.isAcquired())
                {
                    RebuildGuard waiting (&graph, "WaitingOp", false, RebuildGuard::Normal);
                    waitingAcquired.exchange (waiting.isAcquired());
                    blocker = waiting.describeHolder();
                }
            });
            expect (! waitingAcquired.load());
            expectEquals (blocker, juce::String ("BlockingOpName"), "Should report correct blocking operation name");
        }

        beginTest ("Multiple sequential guard acquisitions");
        {
            std::atomic<int> acquiredCount { 0 };
            withGraph ([&] (SorvelNodeGraph& graph)
            {
                for (int i = 0; i < 10; ++i)
                {
                    RebuildGuard guard (&graph, "SeqOp" + juce::String (i), true, RebuildGuard::Normal);
                    if (guard.isAcquired())
                        acquiredCount.fetch_add (1);
                }
            });
            expectEquals (acquiredCount.load(), 10, "All sequential guard acquisitions should succeed");
        }
    }

private:
    /** One environment (and graph) per case, so no token state carries over. */
    void withGraph (const std::function<void (SorvelNodeGraph&)>& body)
    {
        GraphTestEnvironment env (TestEngineManager::getSharedEngine(), true);
        expect (env.graph != nullptr, "the environment made its graph");
        expect (env.withGraphOnMessageThread ([&] (TestableSorvelNodeGraph& g) { body (g); }), "the case ran on the message thread");
    }
};

static RebuildGuardTests rebuildGuardTests;

} // namespace sorvel::tests
