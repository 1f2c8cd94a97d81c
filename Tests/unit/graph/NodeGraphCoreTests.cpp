#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"
#include "TestHelpers/JuceMessageThreadCall.h"

#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/Models/NodeGraph/PluginTypeText.h>
#include <sorvel_core/Models/NodeGraph/RebuildGuard.h>
#include <sorvel_core/utils/NullUndoHost.h>

#include <cmath>
#include <limits>

namespace sorvel::tests
{
namespace
{
    /** A clock the cases move by hand. */
    struct CoreOpsManualClock final : public IGraphClock
    {
        int64_t now = 1000000;
        int64_t nowMs() const override { return now; }
    };

    /** A plain canvas node that counts its destructions. */
    struct CoreOpsCountedNode final : public SorvelNodes::SorvelNode
    {
        CoreOpsCountedNode (int32_t id, std::atomic<int>& destroyed)
            : SorvelNode (id, NodeType::Audio, "Counted"), destructions (destroyed) {}
        ~CoreOpsCountedNode() override { destructions.fetch_add (1); }
        std::atomic<int>& destructions;
    };

    /** An engine node factory that records what it was asked to make. */
    struct RecordingEngineFactory final : public IEngineNodeFactory
    {
        std::vector<PluginIdentifierDTO> plugins;

        std::shared_ptr<SorvelNodes::SorvelAudioNode> createExternalPluginNode (uint32_t id, const PluginIdentifierDTO& dto) override
        {
            plugins.push_back (dto);
            return std::make_shared<SorvelNodes::SorvelAudioNode> (static_cast<int32_t> (id), "ExternalPlugin",
                                                                   SorvelNodes::SorvelAudioNode::ParameterLayout(), false);
        }
        std::shared_ptr<SorvelNodes::SorvelAudioNode> createPitchShiftNode (uint32_t) override { return {}; }
        std::unique_ptr<IUnifiedGraphBuilder> createUnifiedGraphBuilder (SorvelNodeGraph&) override { return {}; }
    };

    /** A rebuild host that records the delays of forced rebuild requests. */
    struct RecordingRebuildHost final : public IGraphRebuildHost
    {
        RecordingRebuildHost (const IGraphClock& clock) : state (this, clock) {}
        bool allowsGraphWorkOffMessageThread() const override { return true; }
        bool isShuttingDown() const override { return shuttingDown; }
        bool isDeferredRebuildPending() const override { return false; }
        void requestForcedUnifiedRebuildAfterDelay (int delayMs) override { delays.push_back (delayMs); }
        RebuildGuardState* getRebuildGuardState() override { return &state; }

        RebuildGuardState state;
        std::vector<int> delays;
        bool shuttingDown = false;
    };

    juce::Point<double> at (double x) { return { x, 0.0 }; }
}

/** The graph's node operations: ids, limit, factory names, removal, renaming and retirement. */
class NodeGraphCoreTests : public SorvelUnitTest
{
public:
    NodeGraphCoreTests() : SorvelUnitTest ("Node Graph Core Operations", "Unit/Graph") {}

    void runTest() override
    {
        idRules();
        nodeLimit();
        unknownTypes();
        pluginTypeTexts();
        removalAndRenaming();
        retirement();
        parameters();
        topologyQueries();
        guardBackOff();
    }

private:
    static std::unique_ptr<TestableSorvelNodeGraph> makeGraph()
    {
        // Built off the message thread, the graph starts empty.
        return std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
    }

    void idRules()
    {
        beginTest ("An empty graph gives Input 1, Output 2, Gain 100; a second Input returns the first");
        auto graph = makeGraph();
        expectEquals (graph->getNodeRegistry().getNodeCount(), 0, "built off the message thread: empty");

        struct Case { const char* type; unsigned expectedId; int expectedCount; };
        const Case cases[] = { { "Input", 1, 1 }, { "Output", 2, 2 }, { "Gain", 100, 3 }, { "Input", 1, 3 }, { "Output", 101, 4 } };

        for (auto& c : cases)
        {
            expectEquals ((int) graph->addNode (c.type, {}, at (0)), (int) c.expectedId, c.type);
            expectEquals (graph->getNodeRegistry().getNodeCount(), c.expectedCount, c.type);
        }

        expectEquals ((int) graph->getActiveOutputNodeId(), 2, "the first Output became the active output");
        expect (dynamic_cast<SorvelNodes::SorvelOutputNode*> (graph->getNode (2)) != nullptr, "an Output is a real output node");

        beginTest ("addNodeWithId raises later ids past the given one and refuses a live id");
        expectEquals ((int) graph->addNodeWithId ("Gain", {}, at (0), 500), 500);
        expect (graph->addNode ("Gain", {}, at (0)) >= 501u);
        expectEquals ((int) graph->addNodeWithId ("Gain", {}, at (0), 500), 0, "live id");

        beginTest ("A type the factory cannot make becomes a placeholder under addNodeWithId");
        expectEquals ((int) graph->addNodeWithId ("EQMatch", {}, at (0), 700), 700);
        auto* info = graph->getNodeInfo (700);
        expect (info != nullptr && info->isUnavailable && graph->getNode (700) == nullptr);
    }

    void nodeLimit()
    {
        beginTest ("With 10000 live nodes addNode and addExternalPluginNode give 0 and report the limit; placeholders do not count");
        auto graph = makeGraph();
        RecordingEngineFactory plugins;
        graph->setEngineNodeFactory (&plugins);
        auto& registry = graph->getNodeRegistry();
        std::atomic<int> destroyed { 0 };

        for (int i = 0; i < SorvelNodeGraph::maxLiveNodes - 1; ++i)
            registry.registerNode (std::make_shared<CoreOpsCountedNode> (20000 + i, destroyed));

        for (uint32_t i = 0; i < 50; ++i)
        {
            NodeInfo placeholder;
            placeholder.nodeId = 40000 + i;
            placeholder.nodeType = "EQMatch";
            placeholder.isUnavailable = true;
            registry.insertNodeInfoOnly (placeholder);
        }

        const auto lastAllowed = graph->addNode ("Gain", {}, at (0));
        expect (lastAllowed != 0, "the 10000th live node is added although placeholders exist");
        expectEquals (registry.getNodeCounts().first, SorvelNodeGraph::maxLiveNodes);

        expectEquals ((int) graph->addNode ("Gain", {}, at (0)), 0);
        expectEquals (graph->getLastNodeError().code, 4);
        expectEquals (graph->getLastNodeError().message, juce::String ("Maximum node limit (10000) reached"));

        expectEquals ((int) graph->addExternalPluginNode ({ {}, "Late Plugin" }, at (0)), 0, "plug-in nodes obey the limit too");
        expect (plugins.plugins.empty(), "no plug-in node was even made");

        expect (graph->removeNode (lastAllowed));
        expect (graph->addExternalPluginNode ({ {}, "Fits" }, at (0)) != 0, "below the limit a plug-in node is added");
    }

    void unknownTypes()
    {
        beginTest ("Types without a node: EQ Match, AudioSource, TestLatency texts, unknown names");
        auto graph = makeGraph();
        const char* types[] = { "EQ Match", "AudioSource", "AudioSink", "TestLatency:x", "Unknown", "StickyNote" };

        for (auto* type : types)
        {
            expectEquals ((int) graph->addNode (type, {}, at (0)), 0, type);
            expectEquals (graph->getLastNodeError().code, 4, type);
        }

        expectEquals (graph->getNodeRegistry().getNodeCount(), 0);
        expectEquals (graph->getLastNodeError().message, juce::String ("Failed to create node of type 'StickyNote'"));

        // A visualiser name is made as its analysis tap.
        const auto spectrum = graph->addNode ("SpectrumAnalyzer", {}, at (0));
        expect (spectrum != 0, "SpectrumAnalyzer makes its tap node");
        if (auto* tap = graph->getAudioNode (spectrum))
            expectEquals (tap->getTypeName(), juce::String ("SpectrumTap"));
    }

    void pluginTypeTexts()
    {
        beginTest ("Plugin: texts name format, plug-in and id");
        struct Case { const char* text; bool parses; const char* format; const char* name; int uniqueId; };
        const Case cases[] = {
            { "Plugin:VST3-Foo-0a1b-2c3d", true, "VST3", "Foo", 0x0A1B2C3D },
            { "Plugin:VST3-Foo-Bar Baz", true, "VST3", "Foo", juce::String ("Bar Baz").hashCode() },
            { "Plugin:VST3-Foo", false, "", "", 0 },
            { "Plugin:VST3-My\\-Synth-0a1b-2c3d", true, "VST3", "My-Synth", 0x0A1B2C3D },
            { "Plugin:VST3-My-Synth-0a1b", true, "VST3", "My", juce::String ("Synth-0a1b").hashCode() },
            { "Gain", false, "", "", 0 },
        };

        for (auto& c : cases)
        {
            const auto d = PluginTypeText::parse (c.text);
            expect (d.has_value() == c.parses, c.text);
            if (d.has_value() && c.parses)
            {
                expectEquals (d->pluginFormatName, juce::String (c.format), c.text);
                expectEquals (d->name, juce::String (c.name), c.text);
                expectEquals (d->uniqueId, c.uniqueId, c.text);
            }
        }

        beginTest ("A plug-in name with dashes written and read back keeps name and uniqueId");
        for (auto* name : { "My-Synth", "A-B-C", "Back\\slash-", "Plain" })
        {
            const auto text = PluginTypeText::format ("VST3", name, "0a1b-2c3d");
            const auto d = PluginTypeText::parse (text);
            expect (d.has_value(), text);
            if (d.has_value())
            {
                expectEquals (d->name, juce::String (name), text);
                expectEquals (d->uniqueId, 0x0A1B2C3D, text);
            }
        }

        beginTest ("addNode of a Plugin: text hands the engine factory the described plug-in");
        auto graph = makeGraph();
        RecordingEngineFactory plugins;
        graph->setEngineNodeFactory (&plugins);
        const auto id = graph->addNode (PluginTypeText::format ("VST3", "My-Synth", "0a1b-2c3d"), {}, at (0));
        expect (id != 0);
        expectEquals ((int) plugins.plugins.size(), 1);
        if (plugins.plugins.size() == 1)
        {
            juce::PluginDescription d;
            auto xml = juce::parseXML (plugins.plugins[0].descriptionXml);
            expect (xml != nullptr && d.loadFromXml (*xml));
            expectEquals (d.name, juce::String ("My-Synth"));
            expectEquals (d.uniqueId, 0x0A1B2C3D);
            expectEquals (plugins.plugins[0].displayName, juce::String ("My-Synth"));
        }
    }

    void removalAndRenaming()
    {
        beginTest ("removeNode of an id without a live node is false and calls no callback");
        auto graph = makeGraph();
        int callbacks = 0;
        graph->addNodeRemovalCallback ([&callbacks] (uint32_t) { ++callbacks; });

        const auto gain = graph->addNode ("Gain", "Bass Boost", at (10));
        graph->addNodeWithId ("EQMatch", {}, at (0), 800);   // a placeholder: no live node
        for (unsigned id : { 0u, 999u, 800u })
            expect (! graph->removeNode (id), juce::String (id));
        expectEquals (callbacks, 0);

        beginTest ("setNodeDisplayName through a node's services: a name, then empty restores the node's own");
        auto* node = graph->getAudioNode (gain);
        expect (node != nullptr && node->graphServices != nullptr);
        if (node != nullptr && node->graphServices != nullptr)
        {
            node->graphServices->setNodeDisplayName (gain, "Lead");
            expectEquals (graph->getNodeInfo (gain)->displayName, juce::String ("Lead"));
            node->graphServices->setNodeDisplayName (gain, {});
            expectEquals (graph->getNodeInfo (gain)->displayName, juce::String ("Bass Boost"));
        }

        beginTest ("Removing a live node calls the callbacks once and retires it");
        expect (graph->removeNode (gain));
        expectEquals (callbacks, 1);
        expect (graph->getNodeInfo (gain) == nullptr && graph->getNode (gain) == nullptr);
        expectEquals (graph->getNodeRegistry().getRetiredNodeCount(), 1);
    }

    void retirement()
    {
        beginTest ("A node retired with a holder is kept until the holder is released, then the next purge deletes it once");
        CoreOpsManualClock clock; // outlives the graph, which reads it until its end
        auto graph = makeGraph();
        graph->setGraphClock (clock);
        auto& registry = graph->getNodeRegistry();
        std::atomic<int> destroyed { 0 };

        registry.registerNode (std::make_shared<CoreOpsCountedNode> (300, destroyed));
        registry.registerNode (std::make_shared<CoreOpsCountedNode> (301, destroyed));
        bool wasActive = true;
        expect (registry.retireNode (300, true, false, wasActive) && ! wasActive);
        expect (registry.retireNode (301, false, false, wasActive));
        expect (! registry.retireNode (302, false, false, wasActive), "unknown id");

        clock.now += NodeRegistry::retireGraceMs - 1;
        expectEquals (registry.purgeRetiredNodes (false), 0, "inside the grace time");

        clock.now += 1;
        expectEquals (registry.purgeRetiredNodes (false), 1, "the unreferenced node goes");
        expectEquals (destroyed.load(), 1);

        clock.now += NodeRegistry::extendedRetireGraceMs + 1000;
        expectEquals (registry.purgeRetiredNodes (false), 0, "a held node is never force-deleted");
        expectEquals (registry.purgeRetiredNodes (false), 0, "nor on the next purge");

        expect (registry.releaseRetiredNodeHolders (300), "the generation that used it was retired");
        expectEquals (registry.purgeRetiredNodes (false), 1);
        expectEquals (destroyed.load(), 2, "destroyed exactly once more");
        expectEquals (registry.getRetiredNodeCount(), 0);
        expect (! registry.releaseRetiredNodeHolders (300));

        beginTest ("The deferred-operation tick purges; extended grace keeps young nodes while audio runs");
        registry.registerNode (std::make_shared<CoreOpsCountedNode> (310, destroyed));
        registry.retireNode (310, false, false, wasActive);
        clock.now += NodeRegistry::retireGraceMs;
        expectEquals (registry.purgeRetiredNodes (true), 0, "extended grace");
        graph->runDeferredOperationTick();
        expectEquals (destroyed.load(), 3);
    }

    void parameters()
    {
        beginTest ("setNodeParameter refuses a value that is not finite and notifies nothing");
        auto graph = makeGraph();
        const auto gain = graph->addNode ("Gain", {}, at (0));
        int parameterNotices = 0;
        graph->addChangeCallback ([&parameterNotices] (int type) { if (type == (int) ChangeType::Parameter) ++parameterNotices; });

        expect (graph->setNodeParameter (gain, "gainDb", -6.0f));
        expectWithinAbsoluteError (graph->getNodeParameter (gain, "gainDb"), -6.0f, 1.0e-4f);
        const auto afterFinite = parameterNotices;

        for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
            expect (! graph->setNodeParameter (gain, "gainDb", bad));

        expectEquals (parameterNotices, afterFinite);
        expectWithinAbsoluteError (graph->getNodeParameter (gain, "gainDb"), -6.0f, 1.0e-4f);
        expect (! graph->setNodeParameter (4242, "gainDb", 0.0f), "unknown node");
    }

    void topologyQueries()
    {
        beginTest ("Topology queries: paths to an output, cut-off nodes, type maps, effect nodes and bypass-all");
        auto graph = makeGraph();
        const auto in = graph->addNode ("Input", {}, at (0));
        const auto gain = graph->addNode ("Gain", {}, at (1));
        const auto dangling = graph->addNode ("Gain", {}, at (2));
        const auto idle = graph->addNode ("Gain", {}, at (3));
        const auto out = graph->addNode ("Output", {}, at (4));
        expect (graph->connectNodes (in, 0, gain, 0, -1) && graph->connectNodes (gain, 0, out, 0, -1));
        expect (graph->connectNodes (in, 1, dangling, 0, -1), "fed by the input, feeding nothing");

        expect (graph->hasConnectionPathToOutput (in) && graph->hasConnectionPathToOutput (out), "an Output has a path to itself");
        expect (! graph->hasConnectionPathToOutput (dangling));
        expect (graph->findNodesWithoutPathToOutput ({ in, gain, dangling, idle, out }) == juce::Array<uint32_t> { dangling },
                "only a fed node that reaches no output is cut off");

        const auto live = graph->getConnections();
        expect (graph->hasPathToOutput (gain, live));
        expect (! graph->hasPathToOutput (gain, {}), "judged on the given connections, not the live ones");
        expect (! graph->hasPathToOutput (0, live) && ! graph->hasPathToOutput (4242, live));
        expectEquals ((int) graph->getFirstDownstreamAudioNode (in), (int) gain);

        const std::map<uint32_t, juce::String> types { { 1, "Input" }, { 2, "Output" }, { 3, "Gain" } };
        expect (SorvelNodeGraph::isInputInTypeMap (1, types) && ! SorvelNodeGraph::isInputInTypeMap (3, types));
        expect (SorvelNodeGraph::isOutputInTypeMap (2, types) && ! SorvelNodeGraph::isOutputInTypeMap (9, types));

        auto& registry = graph->getNodeRegistry();
        expect (SorvelNodeGraph::isEffectNode (registry.getAudioNode (gain)));
        expect (! SorvelNodeGraph::isEffectNode (registry.getAudioNode (in)) && ! SorvelNodeGraph::isEffectNode (registry.getAudioNode (out)));
        expect (! SorvelNodeGraph::isEffectNode (nullptr));

        expectEquals (graph->bypassAllEffectNodes (true), 0, "off the message thread nothing changes");
        expect (! registry.getAudioNode (gain)->isBypassed());
        int bypassed = -1;
        expect (callOnJuceMessageThread ([&] { bypassed = graph->bypassAllEffectNodes (true); }));
        expectEquals (bypassed, 3, "the three gains, not the input or the output");
        expect (registry.getAudioNode (gain)->isBypassed() && ! registry.getAudioNode (in)->isBypassed());

        beginTest ("A parameter change made by a listener while a notice goes out adds no notice of its own");
        int notices = 0;
        bool nest = false;
        graph->addChangeCallback ([&] (int type)
        {
            if (type != (int) ChangeType::Parameter)
                return;
            ++notices;
            if (std::exchange (nest, false))
                graph->setNodeParameter (gain, "gainDb", -3.0f);   // a listener reacting with another change
        });
        expect (graph->setNodeParameter (gain, "gainDb", -6.0f));
        const auto plain = notices;
        expect (plain >= 1);

        notices = 0;
        nest = true;
        expect (graph->setNodeParameter (gain, "gainDb", -9.0f));
        expectEquals (notices, plain, "the nested change is covered by the notice already going out");
        expectWithinAbsoluteError (graph->getNodeParameter (gain, "gainDb"), -3.0f, 1.0e-4f, "the nested change itself is applied");
    }

    void guardBackOff()
    {
        beginTest ("Contended guards back off 50, 100, 200, 400, 400 ms; within 10 ms no new request; higher priority asks after 10 ms");
        CoreOpsManualClock clock;
        RecordingRebuildHost host (clock);
        RebuildGuard holder (&host, "Holder", true, RebuildGuard::Normal);
        expect (holder.isAcquired());

        for (int i = 0; i < 5; ++i)
        {
            clock.now += 11;
            RebuildGuard contender (&host, "Contender", true, RebuildGuard::Normal);
            expect (! contender.isAcquired() && contender.wasDeferred());
        }
        expect (host.delays == std::vector<int> { 50, 100, 200, 400, 400 });

        clock.now += 5;
        RebuildGuard tooSoon (&host, "TooSoon", true, RebuildGuard::Normal);
        expect (tooSoon.wasDeferred() && host.delays.size() == 5);

        RebuildGuard urgent (&host, "Urgent", false, RebuildGuard::High);
        expect (urgent.wasDeferred() && host.delays.back() == 10);

        RebuildGuard refused (&host, "Refused", false, RebuildGuard::Normal);
        expect (! refused.isAcquired() && ! refused.wasDeferred());
        expectEquals (refused.describeHolder(), juce::String ("Holder"));

        host.shuttingDown = true;
        RebuildGuard late (&host, "Late", true, RebuildGuard::Critical);
        expect (! late.isAcquired() && ! late.wasDeferred(), "inert while the host shuts down");
    }
};

static NodeGraphCoreTests nodeGraphCoreTests;

} // namespace sorvel::tests
