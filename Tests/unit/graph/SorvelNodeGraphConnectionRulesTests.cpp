#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/SorvelLogging.h>

namespace sorvel::tests
{
namespace
{
    constexpr const char* traceChildSwitch = "SORVEL_CONNECTION_TRACE_CHILD";
    constexpr const char* traceChildSuite = "SorvelNodeGraph Connection Trace Child";

    std::unique_ptr<TestableSorvelNodeGraph> makeGraph()
    {
        return std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
    }

    /** A logger that keeps every line (the one it replaces gets them back afterwards). */
    struct CapturingLogger final : public juce::Logger
    {
        CapturingLogger() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
        ~CapturingLogger() override { juce::Logger::setCurrentLogger (previous); }

        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock sl (lock);
            lines.add (message);
        }

        bool contains (const juce::String& text)
        {
            const juce::ScopedLock sl (lock);
            for (auto& l : lines)
                if (l.contains (text))
                    return true;
            return false;
        }

        juce::Logger* previous;
        juce::CriticalSection lock;
        juce::StringArray lines;
    };
}

/** The connection rules (ids, channels, duplicates, cycles, long chains) and batch operations, as one table. */
class SorvelNodeGraphConnectionRulesTests : public SorvelUnitTest
{
public:
    SorvelNodeGraphConnectionRulesTests() : SorvelUnitTest ("SorvelNodeGraph Connection Rules", "Models/SorvelNodeGraph") {}

    void runTest() override
    {
        singleLinkTable();
        longChain();
        nestedBatches();
        cycleInBatch();
        cycleCheck();
        refusedLinkTrace();
    }

private:
    void singleLinkTable()
    {
        beginTest ("Single links: same node, channel 256, duplicates and cycles are refused; the list keeps one record each");

        auto g = makeGraph();
        const auto a = g->addNode ("Gain", "A", {});
        const auto b = g->addNode ("Gain", "B", {});
        const auto c = g->addNode ("Gain", "C", {});
        expect (g->connectNodes (a, 0, b, 0, -1));
        expect (g->connectNodes (b, 0, c, 0, -1));

        struct Case { const char* name; uint32_t src; int srcCh; uint32_t dst; int dstCh; bool accepted; int countAfter; };
        const Case cases[] = {
            { "source and destination the same node", a, 0, a, 0, false, 2 },
            { "destination channel 256",               a, 0, c, 256, false, 2 },
            { "destination channel -1",                a, 0, c, -1, false, 2 },
            { "source channel 256 without a pin",      a, 256, c, 0, false, 2 },
            { "the same link twice",                   a, 0, b, 0, false, 2 },
            { "a link that closes a cycle",            c, 0, a, 0, false, 2 },
            { "source channel 255 is accepted",        a, 255, c, 1, true, 3 },
        };

        CapturingLogger log;
        for (auto& k : cases)
        {
            expect (g->connectNodes (k.src, k.srcCh, k.dst, k.dstCh, -1) == k.accepted, k.name);
            expectEquals ((int) g->getConnections().size(), k.countAfter, k.name);
        }

        const auto cycleError = "Connection from " + juce::String (c) + " to " + juce::String (a) + " not allowed: it would close a cycle";
        expect (log.contains (cycleError), "the refused cycle is logged naming both ends");
    }

    void longChain()
    {
        beginTest ("A chain of 100 gain nodes linked in order accepts every link");

        auto g = makeGraph();
        std::vector<uint32_t> ids;
        for (int i = 0; i < 100; ++i)
            ids.push_back (g->addNode ("Gain", "G" + juce::String (i), {}));

        int accepted = 0;
        for (size_t i = 0; i + 1 < ids.size(); ++i)
            accepted += g->connectNodes (ids[i], 0, ids[i + 1], 0, -1) ? 1 : 0;

        expectEquals (accepted, 99);
        expect (! g->hasCycles());
        expect (! g->connectNodes (ids.back(), 0, ids.front(), 0, -1), "closing the ring is still refused");
    }

    void nestedBatches()
    {
        beginTest ("Two nested batches with 20 edits make one rebuild request, at the outer end");

        auto g = makeGraph();
        const int before = g->getBatchRebuildRequestCount();

        g->beginBatchOperation();
        const auto input = g->addNode ("Input", "Input", {});
        const auto output = g->addNode ("Output", "Output", {});
        g->beginBatchOperation();

        std::vector<uint32_t> gains;
        for (int i = 0; i < 9; ++i)
            gains.push_back (g->addNode ("Gain", "G" + juce::String (i), {}));

        uint32_t previous = input;
        for (auto id : gains)
        {
            g->connectNodes (previous, 0, id, 0, -1);
            previous = id;
        }

        g->endBatchOperation();
        expectEquals (g->getBatchRebuildRequestCount(), before, "the inner end requests nothing");
        expect (g->isInBatchOperation());

        g->connectNodes (previous, 0, output, 0, -1);
        g->endBatchOperation();

        expectEquals (g->getBatchRebuildRequestCount(), before + 1, "one request at the outer end");
        expect (! g->isInBatchOperation());
        expectEquals ((int) g->getConnections().size(), 10);

        g->endBatchOperation();   // unbalanced: ignored
        expectEquals (g->getBatchRebuildRequestCount(), before + 1);
    }

    void cycleInBatch()
    {
        beginTest ("A batch edit that would close a cycle: that connection is refused, the others kept");

        auto g = makeGraph();
        g->beginBatchOperation();
        const auto input = g->addNode ("Input", "Input", {});
        const auto x = g->addNode ("Gain", "X", {});
        const auto y = g->addNode ("Gain", "Y", {});
        const auto output = g->addNode ("Output", "Output", {});
        expect (g->connectNodes (input, 0, x, 0, -1));
        expect (g->connectNodes (x, 0, y, 0, -1));
        expect (! g->connectNodes (y, 0, x, 1, -1), "the closing link is refused inside the batch");
        expect (g->connectNodes (y, 0, output, 0, -1));
        g->endBatchOperation();

        expectEquals ((int) g->getConnections().size(), 3, "every other link survives the batch end");
        expect (! g->hasCycles());
    }

    void cycleCheck()
    {
        beginTest ("hasCycles: ring and self-loop are cycles, a diamond is not");

        struct Case { const char* name; std::vector<std::pair<int, int>> links; bool cyclic; };
        const Case cases[] = {
            { "1 -> 2 -> 1",              { { 0, 1 }, { 1, 0 } }, true },
            { "self-loop",                { { 0, 0 } }, true },
            { "diamond",                  { { 0, 1 }, { 0, 2 }, { 1, 3 }, { 2, 3 } }, false },
        };

        for (auto& k : cases)
        {
            auto g = makeGraph();
            std::vector<uint32_t> ids;
            for (int i = 0; i < 4; ++i)
                ids.push_back (g->addNode ("Gain", {}, {}));
            for (auto [s, d] : k.links)
                g->getConnectionManager().addConnectionUnchecked ({ ids[(size_t) s], 0, ids[(size_t) d], 0, -1 });
            expect (g->hasCycles() == k.cyclic, k.name);
        }
    }

    void refusedLinkTrace()
    {
        beginTest ("With SORVEL_GRAPH_TRACE=1 a refused link writes the CALLED line and no ADDED line");

        juce::ChildProcess child;
        bool started = false;
        {
            ScopedEnvironment env { { "SORVEL_GRAPH_TRACE", "1" }, { traceChildSwitch, "1" }, { "SORVEL_HEADLESS_ONLY", "1" },
                                    { "SORVEL_GUI_ONLY", nullptr }, { "SORVEL_ENABLE_UI_TESTS", nullptr } };
            const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
            started = child.start (juce::StringArray { exe.getFullPathName(), "--run-tests", "--headless-only",
                                                       "--test-name-exact", traceChildSuite });
        }

        expect (started, "the child process did not start");
        if (! started)
            return;

        const auto output = child.readAllProcessOutput();
        child.waitForProcessToFinish (60000);

        expect (output.contains ("ConnectionManager::connectNodes CALLED: "), "the CALLED line is written");
        expect (output.contains ("ConnectionManager::connectNodes CALLED: 7:0 -> 7:0"), "it names the refused link");
        expect (! output.contains ("ConnectionManager::connectNodes - ADDED connection 7:0 -> 7:0"), "no ADDED line for it");
        expect (output.contains ("ConnectionManager::connectNodes - ADDED connection "), "an accepted link writes its ADDED line");
        expectEquals ((int) child.getExitCode(), 0, "the child run passed");
    }
};

/** Runs in the child process of the trace case only; elsewhere it opens no case. */
class SorvelNodeGraphConnectionTraceChild : public SorvelUnitTest
{
public:
    SorvelNodeGraphConnectionTraceChild() : SorvelUnitTest (traceChildSuite, "Models/SorvelNodeGraph") {}

    void runTest() override
    {
        if (! isEnvFlagEnabled (traceChildSwitch))
            return;

        beginTest ("A refused and an accepted link");
        auto g = makeGraph();
        for (int i = 0; i < 3; ++i)
            g->addNode ("Gain", {}, {});
        const auto ids = g->getAllNodeIdsBlocking();
        expect (ids.size() == 3);

        // Node ids are not fixed here, so the refused link uses an id that no
        // other line of this run names.
        expect (! g->connectNodes (7, 0, 7, 0, -1));
        expect (g->connectNodes (ids[0], 0, ids[1], 0, -1));
    }
};

static SorvelNodeGraphConnectionRulesTests sorvelNodeGraphConnectionRulesTests;
static SorvelNodeGraphConnectionTraceChild sorvelNodeGraphConnectionTraceChild;

} // namespace sorvel::tests
