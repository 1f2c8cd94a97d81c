#include "TestHelpers/GraphTestEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"

/** How the graph decides to defer graph operations, and that a batch on an unprepared graph applies its edits. */
class SorvelNodeGraphDeferralTests : public sorvel::tests::SorvelUnitTest
{
public:
    SorvelNodeGraphDeferralTests() : SorvelUnitTest ("SorvelNodeGraph Deferral Mechanism", "Models/SorvelNodeGraph") {}

    void runTest() override
    {
        GraphTestEnvironment env (TestEngineManager::getSharedEngine(), true);
        beginTest ("Deferral callback takes precedence over local state flags");
        if (env.graph == nullptr)
        {
            expect (false, "The graph test environment made no graph");
            return;
        }

        auto& g = *env.graph;
        testCallbackTakesPrecedence (g);
        testFallbackToFlags (g);
        testAllFlags (g);
        testOperationsProceedWhenCallbackReturnsFalse (g);
        testUnpreparedBatch (g);
        testCallbackCanBeCleared (g);
    }

private:
    void clearFlags (SorvelNodeGraph& g)
    {
        g.setLoadingProcessedResult (false);
        g.setRenderingActive (false);
    }

    void testCallbackTakesPrecedence (SorvelNodeGraph& g)
    {
        clearFlags (g);
        g.setDeferralCallback ({});
        expect (! g.shouldDeferGraphOperations(), "Should NOT defer when callback is null and all flags are false");
        g.setDeferralCallback ([] { return true; });
        expect (g.shouldDeferGraphOperations(), "Should defer when callback returns true (even with local flags false)");
        g.setDeferralCallback ({});
    }

    void testFallbackToFlags (SorvelNodeGraph& g)
    {
        beginTest ("Fallback to local flags when callback is null");
        g.setDeferralCallback ({});
        clearFlags (g);
        expect (! g.shouldDeferGraphOperations(), "Should NOT defer when callback is null and no local flags set");
        g.setLoadingProcessedResult (true);
        expect (g.shouldDeferGraphOperations(), "Should defer when isLoadingProcessedResult is true (callback null)");
        g.setLoadingProcessedResult (false);
        g.setRenderingActive (true);
        expect (g.shouldDeferGraphOperations(), "Should defer when isRenderingActive is true (callback null)");
        g.setRenderingActive (false);
        expect (! g.shouldDeferGraphOperations(), "Should NOT defer after clearing all local flags");
    }

    void testAllFlags (SorvelNodeGraph& g)
    {
        beginTest ("All local deferral flags work correctly");
        g.setDeferralCallback ({});
        g.setLoadingProcessedResult (false);
        expect (! g.isLoadingProcessedResult(), "isLoadingProcessedResult should be false");
        g.setLoadingProcessedResult (true);
        expect (g.isLoadingProcessedResult(), "isLoadingProcessedResult should be true");
        expect (g.shouldDeferGraphOperations(), "shouldDeferGraphOperations should return true when loading");
        g.setLoadingProcessedResult (false);
        g.setRenderingActive (false);
        expect (! g.isRenderingActive(), "isRenderingActive should be false");
        g.setRenderingActive (true);
        expect (g.isRenderingActive(), "isRenderingActive should be true");
        expect (g.shouldDeferGraphOperations(), "shouldDeferGraphOperations should return true when rendering");
        g.setRenderingActive (false);
        g.setLoadingProcessedResult (true);
        g.setRenderingActive (true);
        expect (g.shouldDeferGraphOperations(), "Should defer when multiple flags are true");
        g.setLoadingProcessedResult (false);
        expect (g.shouldDeferGraphOperations(), "Should still defer with one flag remaining");
        g.setRenderingActive (false);
        expect (! g.shouldDeferGraphOperations(), "Should NOT defer after clearing all flags");
    }

    void testOperationsProceedWhenCallbackReturnsFalse (SorvelNodeGraph& g)
    {
        beginTest ("Operations proceed when callback returns false");
        g.setDeferralCallback ([] { return false; });
        g.setLoadingProcessedResult (true);
        expect (g.shouldDeferGraphOperations(), "With callback returning false, should fallback to local flag (which is true)");
        clearFlags (g);
        expect (! g.shouldDeferGraphOperations(), "Should NOT defer when callback returns false AND local flags are all false");
        g.setDeferralCallback ({});
    }

    void testUnpreparedBatch (SorvelNodeGraph& g)
    {
        beginTest ("endBatchOperation rebuilds graph even when not prepared");
        auto& registry = g.getNodeRegistry();
        auto& connections = g.getConnectionManager();

        g.beginBatchOperation();
        g.clearGraph();
        g.endBatchOperation();
        expectEquals (registry.getNodeCount(), 0, "Graph should be empty after clear");
        expectEquals (connections.getConnectionCount(), 0, "No connections after clear");

        g.beginBatchOperation();
        const auto input = g.addNode ("Input", "Input", { 0.0, 0.0 });
        const auto output = g.addNode ("Output", "Output", { 200.0, 0.0 });
        connections.addConnection (input, 0, output, 0);
        g.setActiveOutputNode (output);
        g.endBatchOperation();

        const int nodes = registry.getNodeCount();
        const int links = connections.getConnectionCount();
        expect (nodes >= 2, "Graph should have at least 2 nodes after batch operation (got " + juce::String (nodes) + ")");
        expect (links >= 1, "Graph should have at least 1 connection after batch operation (got " + juce::String (links) + ")");

        bool found = false;
        for (auto& c : connections.getConnections())
            found = found || (c.sourceNodeId == input && c.destNodeId == output);
        expect (found, "Should find Input->Output connection after unprepared batch operation");

        g.beginBatchOperation();
        g.clearGraph();
        g.endBatchOperation();
    }

    void testCallbackCanBeCleared (SorvelNodeGraph& g)
    {
        beginTest ("Deferral callback can be set and cleared");
        bool invoked = false;
        g.setDeferralCallback ([&invoked] { invoked = true; return true; });
        invoked = false;
        g.shouldDeferGraphOperations();
        expect (invoked, "Callback should be invoked when set");

        g.setDeferralCallback ({});
        invoked = false;
        clearFlags (g);
        const bool defers = g.shouldDeferGraphOperations();
        expect (! invoked, "Callback should NOT be invoked after clearing");
        expect (! defers, "Should NOT defer with null callback and no flags");
    }
};

static SorvelNodeGraphDeferralTests sorvelNodeGraphDeferralTests;
