// Graphs with two Output nodes becoming one engine graph: builds for either
// output and for the active one, the cores the current generation keeps,
// rebuilds after a parameter change with a reused builder, the branch a build
// reaches, and output resolution by node type only. No audio is measured.

#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <sorvel_core/Models/NodeGraph/AudioEngineGraphBuildResult.h>
#include <sorvel_core/Models/NodeGraph/GraphGenerationManager.h>
#include <sorvel_core/Models/NodeGraph/UnifiedGraphBuilder.h>
#include <sorvel_core/Models/SorvelNodes/reverb/SorvelAlgorithmicReverbNode.h>
#include <sorvel_core/interfaces/IUnifiedGraphBuildSource.h>
#include <sorvel_core/utils/NullUndoHost.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace sorvel::tests
{

namespace multi_output_rebuild
{
    /** One node of a topology: display name and type name. */
    struct MultiOutputNodeSpec
    {
        const char* displayName;
        const char* typeName;
    };

    /** A model-only graph built from a topology; ids by display name. */
    struct MultiOutputTopology
    {
        std::unique_ptr<TestableSorvelNodeGraph> graph;
        std::map<juce::String, uint32_t> ids;

        uint32_t operator[] (const juce::String& name) const
        {
            auto it = ids.find (name);
            return it != ids.end() ? it->second : 0u;
        }
    };

    /** Creates the nodes in order and connects channel 0 to channel 0 inside
        one batch, so the graph rebuilds once when the batch ends. */
    MultiOutputTopology makeMultiOutputTopology (juce::UnitTest& test, const std::vector<MultiOutputNodeSpec>& nodes,
                                                 const std::vector<std::pair<const char*, const char*>>& connections)
    {
        MultiOutputTopology t;
        t.graph = std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
        t.graph->prepareToPlay (48000.0, 512);
        t.graph->beginBatchOperation();
        for (auto& n : nodes)
        {
            const auto id = t.graph->addNode (n.typeName, n.displayName, {});
            test.expect (id != 0, juce::String ("Failed to create node: ") + n.displayName + " (" + n.typeName + ")");
            t.ids[n.displayName] = id;
        }
        for (auto& [from, to] : connections)
            test.expect (t.graph->connectNodes (t[from], 0, t[to], 0),
                         juce::String ("Failed to connect ") + from + " -> " + to);
        t.graph->endBatchOperation();
        return t;
    }

    /** A builder over the graph in insert mode, one unified build, the root (null on failure). */
    std::unique_ptr<audioengine::graph::Node> buildMultiOutputRootWith (UnifiedGraphBuilder& builder, std::optional<uint32_t> output)
    {
        builder.setInsertMode (true);
        auto handle = builder.buildUnifiedGraph (output, nullptr, false);
        return std::move (handle.root);
    }

    std::unique_ptr<audioengine::graph::Node> buildMultiOutputRoot (SorvelNodeGraph& graph, std::optional<uint32_t> output)
    {
        UnifiedGraphBuilder builder (graph);
        return buildMultiOutputRootWith (builder, output);
    }

    /** The node ids of every engine node reachable from the root; each node visited once. */
    std::set<uint64_t> collectReachableNodeIds (audioengine::graph::Node* root)
    {
        std::set<uint64_t> ids;
        std::set<audioengine::graph::Node*> visited;
        std::vector<audioengine::graph::Node*> stack;
        if (root != nullptr)
            stack.push_back (root);
        while (! stack.empty())
        {
            auto* node = stack.back();
            stack.pop_back();
            if (node == nullptr || ! visited.insert (node).second)
                continue;
            ids.insert ((uint64_t) node->getNodeProperties().nodeID);
            for (auto* input : node->getDirectInputNodes())
                stack.push_back (input);
        }
        return ids;
    }

    const std::vector<MultiOutputNodeSpec> t1Nodes { { "Input", "Input" }, { "Output A", "Output" }, { "Output B", "Output" } };
    const std::vector<std::pair<const char*, const char*>> t1Links { { "Input", "Output A" }, { "Input", "Output B" } };

    const std::vector<MultiOutputNodeSpec> t2Nodes { { "Input", "Input" }, { "Reverb", "AlgorithmicReverb" },
                                                     { "Output A", "Output" }, { "Output B", "Output" } };
    const std::vector<std::pair<const char*, const char*>> t2Links { { "Input", "Output A" }, { "Input", "Reverb" }, { "Reverb", "Output B" } };

    const std::vector<MultiOutputNodeSpec> t3Nodes { { "Input", "Input" }, { "Gain", "Gain" }, { "Reverb", "AlgorithmicReverb" },
                                                     { "Output A", "Output" }, { "Output B", "Output" } };
    const std::vector<std::pair<const char*, const char*>> t3Links { { "Input", "Gain" }, { "Gain", "Output A" },
                                                                     { "Input", "Reverb" }, { "Reverb", "Output B" } };

    const std::vector<MultiOutputNodeSpec> t4Nodes { { "Input", "Input" }, { "Reverb A", "AlgorithmicReverb" }, { "Gain B", "Gain" },
                                                     { "Output A", "Output" }, { "Output B", "Output" } };
    const std::vector<std::pair<const char*, const char*>> t4Links { { "Input", "Reverb A" }, { "Reverb A", "Output A" },
                                                                     { "Input", "Gain B" }, { "Gain B", "Output B" } };

    // An Input node display-named "Output" ahead of the real outputs.
    const std::vector<MultiOutputNodeSpec> t5Nodes { { "Output", "Input" }, { "Output A", "Output" }, { "Output B", "Output" } };

    const std::vector<MultiOutputNodeSpec> t6Nodes { { "Output", "Input" }, { "Real Input", "Input" }, { "Gain", "Gain" },
                                                     { "Real Output", "Output" } };
    const std::vector<std::pair<const char*, const char*>> t6Links { { "Real Input", "Gain" }, { "Gain", "Real Output" } };
} // namespace multi_output_rebuild

class MultiOutputGraphRebuildTests : public SorvelUnitTest
{
public:
    MultiOutputGraphRebuildTests() : SorvelUnitTest ("Multi-Output Graph Rebuild Tests", "Nodes") {}

    void runTest() override
    {
        beginTest ("Two outputs sharing same input builds successfully");
        testTwoOutputsSharingSameInput();
        beginTest ("Two outputs with different processing chains build successfully");
        testTwoOutputsWithDifferentChains();
        beginTest ("Generation includes all Output node cores");
        testGenerationIncludesAllOutputCores();
        beginTest ("Graph rebuild after parameter change preserves multi-output chain");
        testRebuildAfterParameterChange();
        beginTest ("Active output on branch B does not break branch A");
        testActiveOutputOnBranchB();
        beginTest ("Combined builder handles Output node without core gracefully");
        testCombinedBuilderHandlesOutputWithoutCore();
        beginTest ("Parameter modification triggers successful rebuild with reused builder");
        testParameterModificationWithReusedBuilder();
        beginTest ("build() honors IUnifiedGraphBuildSource output override");
        testBuildHonorsSourceOutputOverride();
        beginTest ("Reachable output-resolution surfaces agree on override and active output");
        testOutputResolutionSurfacesAgree();
        beginTest ("Output resolution is by node type only and deterministic");
        testResolveOutputNodeIdTypeOnly();
        beginTest ("Production build rejects a display-name Output impostor");
        testProductionBuildRejectsImpostor();
    }

private:
    using Root = std::unique_ptr<audioengine::graph::Node>;

    /** expectEquals for node ids (the framework's message building takes no unsigned values). */
    void expectSameId (uint32_t actual, uint32_t expected, const juce::String& message)
    {
        expectEquals ((juce::int64) actual, (juce::int64) expected, message);
    }

    /** Expects the graph's live generation to hold a core for each named node. */
    void expectGenerationCores (const multi_output_rebuild::MultiOutputTopology& t, const std::vector<std::pair<const char*, juce::String>>& checks,
                                const juce::String& managerMessage, const juce::String& generationMessage)
    {
        auto* manager = t.graph->getGenerationManager();
        expect (manager != nullptr, managerMessage);
        if (manager == nullptr)
            return;
        expect (manager->hasActiveGeneration(), generationMessage);
        if (! manager->hasActiveGeneration())
            return;
        for (auto& [name, message] : checks)
            expect (manager->findActiveProcessingCore (t[name]) != nullptr, message);
    }

    /** The reverb-on-branch-B topology with Output B active. */
    multi_output_rebuild::MultiOutputTopology makeReverbBranchActive()
    {
        using namespace multi_output_rebuild;
        auto t = makeMultiOutputTopology (*this, t2Nodes, t2Links);
        t.graph->setActiveOutputNode (t["Output B"]);
        return t;
    }

    /** Builds with one builder, runs the change, requests a rebuild and builds
        again with the same builder; both builds must give a root. */
    void buildChangeAndRebuild (multi_output_rebuild::MultiOutputTopology& t, const std::function<void()>& change, const juce::String& secondMessage)
    {
        using namespace multi_output_rebuild;
        UnifiedGraphBuilder builder (*t.graph);
        Root first = buildMultiOutputRootWith (builder, std::nullopt);
        expect (first != nullptr, "Initial build must succeed");
        change();
        t.graph->requestUnifiedRebuild (GraphRebuildCoordinator::ForcedRebuild);
        Root second = buildMultiOutputRootWith (builder, std::nullopt);
        expect (second != nullptr, secondMessage);
    }

    void testTwoOutputsSharingSameInput()
    {
        using namespace multi_output_rebuild;
        auto t = makeMultiOutputTopology (*this, t1Nodes, t1Links);
        expectSameId (t.graph->getActiveOutputNodeId(), t["Output A"], "the first Output becomes the active one");
        expect (buildMultiOutputRoot (*t.graph, std::nullopt) != nullptr, "Unified graph with two outputs sharing same input must build successfully");
        expect (buildMultiOutputRoot (*t.graph, t["Output A"]) != nullptr, "Should build with output A override");
        expect (buildMultiOutputRoot (*t.graph, t["Output B"]) != nullptr, "Should build with output B override");
    }

    void testTwoOutputsWithDifferentChains()
    {
        auto t = makeReverbBranchActive();
        expect (multi_output_rebuild::buildMultiOutputRoot (*t.graph, std::nullopt) != nullptr,
                "Multi-output graph with reverb on one branch must build successfully");
    }

    void testGenerationIncludesAllOutputCores()
    {
        auto t = makeReverbBranchActive();
        expect (multi_output_rebuild::buildMultiOutputRoot (*t.graph, std::nullopt) != nullptr, "Graph should build");
        expectGenerationCores (t,
                               { { "Output B", "Generation must include Output B core (active output)" },
                                 { "Reverb", "Generation must include Reverb core (upstream of active output)" },
                                 { "Output A", "Generation must include Output A core (inactive output)" } },
                               "Generation manager must exist", "Current generation must exist");
    }

    void testRebuildAfterParameterChange()
    {
        auto t = makeReverbBranchActive();
        buildChangeAndRebuild (t, [] {}, "Graph rebuild after parameter change must NOT return null");
    }

    void testActiveOutputOnBranchB()
    {
        using namespace multi_output_rebuild;
        auto t = makeMultiOutputTopology (*this, t3Nodes, t3Links);
        t.graph->setActiveOutputNode (t["Output B"]);
        expect (buildMultiOutputRoot (*t.graph, t["Output A"]) != nullptr, "Building for non-active Output A must succeed when active is B");
        expect (buildMultiOutputRoot (*t.graph, t["Output B"]) != nullptr, "Building for active Output B must succeed");
        expect (buildMultiOutputRoot (*t.graph, std::nullopt) != nullptr, "Combined multi-output build must succeed regardless of active output");
    }

    void testCombinedBuilderHandlesOutputWithoutCore()
    {
        using namespace multi_output_rebuild;
        auto t = makeMultiOutputTopology (*this, t1Nodes, t1Links);
        t.graph->setActiveOutputNode (t["Output A"]);
        expect (buildMultiOutputRoot (*t.graph, std::nullopt) != nullptr,
                "Combined builder must handle all Output nodes even if generation traversal started from a different output");
        t.graph->setActiveOutputNode (t["Output B"]);
        expect (buildMultiOutputRoot (*t.graph, std::nullopt) != nullptr, "Switching active output and rebuilding must succeed");
    }

    void testParameterModificationWithReusedBuilder()
    {
        auto t = makeReverbBranchActive();
        auto* reverb = dynamic_cast<SorvelNodes::SorvelAlgorithmicReverbNode*> (t.graph->getNode (t["Reverb"]));
        expect (reverb != nullptr, "Reverb node must be accessible");
        buildChangeAndRebuild (t,
                               [&]
                               {
                                   if (reverb == nullptr)
                                       return;
                                   reverb->setParameterValue ("decay_time", 0.9f);
                                   reverb->setParameterValue ("damping", 40.0f);
                                   expectWithinAbsoluteError (reverb->getParameterValue ("decay_time"), 0.9f, 1.0e-6f, "the decay time reached the node");
                               },
                               "Graph must rebuild successfully after parameter modification");
        expectGenerationCores (t,
                               { { "Reverb", "Reverb must have a core after parameter change rebuild" },
                                 { "Output B", "Output B must have a core after parameter change rebuild" },
                                 { "Output A", "Output A must have a core after parameter change rebuild" } },
                               "Generation manager must exist after parameter change", "Generation must exist after parameter change rebuild");

        // The rebuilt core holds the node's values in its own units and ids
        // (seconds, fractions), and a later edit through the graph follows.
        auto* manager = t.graph->getGenerationManager();
        auto core = manager != nullptr ? manager->findActiveProcessingCore (t["Reverb"]) : nullptr;
        expect (core != nullptr, "the rebuilt generation holds the reverb core");
        if (core == nullptr)
            return;
        expectWithinAbsoluteError (core->getParameterValue ("decayTime"), 0.9f, 1.0e-4f, "node decay_time 0.9 s reaches the core as decayTime 0.9");
        expectWithinAbsoluteError (core->getParameterValue ("damping"), 0.4f, 1.0e-4f, "node damping 40 % reaches the core as 0.4");
        expect (t.graph->setNodeParameter (t["Reverb"], "pre_delay", 30.0f), "the graph takes the pre-delay edit");
        expectWithinAbsoluteError (core->getParameterValue ("preDelay"), 0.03f, 1.0e-4f, "node pre_delay 30 ms reaches the core as 0.03 s");
    }

    void testBuildHonorsSourceOutputOverride()
    {
        using namespace multi_output_rebuild;
        auto t = makeMultiOutputTopology (*this, t4Nodes, t4Links);
        expect (t.graph->setActiveOutputNode (t["Output A"]), "Output A should become the active output");
        expectSameId (t.graph->getNodeRegistry().getActiveOutputNodeId(), t["Output A"], "Fixture should start with Output A active");

        auto source = t.graph->createUnifiedBuildSource (t["Output B"]);
        expect (source != nullptr, "createUnifiedBuildSource(B) should produce a source");
        if (source == nullptr)
            return;
        expectSameId (source->getOutputNodeId(), t["Output B"], "IUnifiedGraphBuildSource should expose the Output B override");

        auto* builder = t.graph->getUnifiedGraphBuilder();
        expect (builder != nullptr, "Graph should expose the unified graph builder");
        if (builder == nullptr)
            return;
        builder->setInsertMode (true);
        auto result = builder->build (*source);
        builder->setInsertMode (false);
        expect (result != nullptr, "build(source) should return a result");
        if (result == nullptr)
            return;

        expectEquals ((int) result->getErrorCode(), 0, "build(source) should succeed for the Output B override: " + juce::String (result->getMessage()));
        auto* engineResult = dynamic_cast<AudioEngineGraphBuildResult*> (result.get());
        expect (engineResult != nullptr, "Result should expose an engine root");
        auto* root = engineResult != nullptr ? engineResult->getRootNode() : nullptr;
        expect (root != nullptr, "build(source) success should include a non-null root");
        if (root == nullptr)
            return;

        const auto ids = collectReachableNodeIds (root);
        expect (ids.count (t["Gain B"]) == 1, "Output B override root should include Gain B's branch");
        expect (ids.count (t["Reverb A"]) == 0, "Output B override root should not include Output A's reverb-only branch");
        expectSameId (t.graph->getNodeRegistry().getActiveOutputNodeId(), t["Output A"],
                      "Building with an Output B source override must not mutate the active output");
    }

    void testOutputResolutionSurfacesAgree()
    {
        using namespace multi_output_rebuild;
        auto t = makeMultiOutputTopology (*this, t4Nodes, t4Links);
        expect (t.graph->setActiveOutputNode (t["Output A"]), "Output A becomes the active output");

        struct Case { std::optional<uint32_t> output; const char* reached; const char* excluded; const char* label; };
        const Case cases[] = { { t["Output A"], "Reverb A", "Gain B", "Override-A" },
                               { t["Output B"], "Gain B", "Reverb A", "Override-B" },
                               { std::nullopt, "Reverb A", "Gain B", "No-override (active Output A)" } };
        for (auto& c : cases)
        {
            auto root = buildMultiOutputRoot (*t.graph, c.output);
            expect (root != nullptr, juce::String (c.label) + " build succeeds");
            if (root == nullptr)
                continue;
            const auto ids = collectReachableNodeIds (root.get());
            expect (ids.count (t[c.reached]) == 1, juce::String (c.label) + " root reaches " + c.reached);
            expect (ids.count (t[c.excluded]) == 0, juce::String (c.label) + " root excludes " + c.excluded);
        }
        expectSameId (t.graph->getNodeRegistry().getActiveOutputNodeId(), t["Output A"],
                      "No build (override or combined) mutated the active output (stays A)");
    }

    void testResolveOutputNodeIdTypeOnly()
    {
        using namespace multi_output_rebuild;
        auto t = makeMultiOutputTopology (*this, t5Nodes, {});
        const auto impostor = t["Output"];
        t.graph->clearActiveOutputNode();
        expectSameId (t.graph->getNodeRegistry().getActiveOutputNodeId(), 0u, "active output cleared so resolution falls back to its scan");

        const auto snapshot = t.graph->createGraphBuildSnapshot();
        const auto resolved = UnifiedGraphBuilder::resolveOutputNode (snapshot, std::nullopt);
        expect (resolved != impostor, "an Input merely display-named 'Output' is never chosen (type only)");
        expectSameId (resolved, t["Output A"], "with no active output the lowest-id Output-type node is chosen");
        expectSameId (UnifiedGraphBuilder::resolveOutputNode (snapshot, t["Output B"]), t["Output B"], "A valid override is honored");
        expectSameId (UnifiedGraphBuilder::resolveOutputNode (snapshot, std::optional<uint32_t> (0u)), t["Output A"],
                      "An override of 0 falls back to the type-only ladder, not node 0");

        expect (t.graph->setActiveOutputNode (t["Output B"]), "set active output to Output B");
        expectSameId (UnifiedGraphBuilder::resolveOutputNode (t.graph->createGraphBuildSnapshot(), std::nullopt), t["Output B"],
                      "resolution returns the active output when it is set");
    }

    void testProductionBuildRejectsImpostor()
    {
        using namespace multi_output_rebuild;
        auto t = makeMultiOutputTopology (*this, t6Nodes, t6Links);
        t.graph->clearActiveOutputNode();
        expectSameId (t.graph->getNodeRegistry().getActiveOutputNodeId(), 0u, "active cleared so the build resolves by type alone");

        UnifiedGraphBuilder builder (*t.graph);
        auto root = buildMultiOutputRootWith (builder, std::nullopt);
        expect (root != nullptr, "Build succeeds selecting the real Output by type");
        expectSameId (builder.getLastOutputNodeId(), t["Real Output"],
                      "the build resolved the real Output-type node, not the Input display-named 'Output'");
    }
};

static MultiOutputGraphRebuildTests multiOutputGraphRebuildTests;

} // namespace sorvel::tests
