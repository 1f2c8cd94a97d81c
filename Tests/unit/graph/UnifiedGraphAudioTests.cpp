// How a graph with a session turns its nodes into one engine chain: unified
// mode, a live generation after preparation, a root for a plain chain, no
// root when the input has nothing to read, and fan-in — one source keeps
// its direct link, several distinct sources meet in one engine summing node
// that counts a multi-channel source once.

#include "TestHelpers/GraphTestEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/NodeGraph/GraphGeneration.h>
#include <sorvel_core/Models/NodeGraph/GraphGenerationManager.h>
#include <sorvel_core/Models/NodeGraph/UnifiedGraphBuildContext.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelGraphNode.h>

#include <cmath>
#include <set>

namespace sorvel::tests
{

class UnifiedGraphAudioTests : public SorvelUnitTest
{
public:
    UnifiedGraphAudioTests() : SorvelUnitTest ("Unified Graph Audio Tests", "Audio Infrastructure") {}

    void runTest() override
    {
        beginTest ("Unified mode initializes with the graph");
        withGraph ([this] (TestableSorvelNodeGraph& g)
        {
            expect (g.isUnifiedMode(), "Graph should report unified mode after initialisation");
        });

        beginTest ("The graph plays through its node player after preparation");
        {
            GraphTestEnvironment env (TestEngineManager::getSharedEngine(), true);
            expect (env.withGraphOnMessageThread ([this] (TestableSorvelNodeGraph& g)
            {
                const auto input = g.addNode ("Input", "Input Node", {});
                const auto output = g.addNode ("Output", "Output Node", {});
                expect (g.getConnectionManager().addConnection (input, 0, output, 0).wasOk(), "Input -> Output connection should succeed");
                g.setActiveOutputNode (output);
                g.setForceUnifiedInputPassthrough (true);
                g.prepareToPlay (48000.0, 512);
            }), "the graph was prepared on the message thread");

            // Before a player holds a built chain the graph answers with
            // silence; the rebuild may finish in work the preparation posted,
            // so this is a bounded poll.
            juce::AudioBuffer<float> in (2, 512), out (2, 512);
            for (int i = 0; i < 512; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    in.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * i / 48.0));
            juce::MidiBuffer midi;
            float peak = 0.0f;
            for (int attempt = 0; attempt < 500 && peak < 0.1f; ++attempt)
            {
                env.withGraphOnMessageThread ([&] (TestableSorvelNodeGraph& g)
                {
                    g.processBlock (in, out, midi, 0.0);
                    peak = out.getMagnitude (0, 0, 512);
                });
                if (peak < 0.1f)
                    juce::Thread::sleep (10);
            }
            expectWithinAbsoluteError (peak, 0.5f, 0.01f, "the prepared graph plays its input through to the output");
        }

        beginTest ("Unified node chain builds for basic topology");
        withGraph ([this] (TestableSorvelNodeGraph& g)
        {
            const auto ids = addNodes (g, { { "Input", "Input Node", "Input node should be created" },
                                            { "Gain", "Gain Node", "Gain node should be created" },
                                            { "Output", "Output Node", "Output node should be created" } });
            connect (g, { { ids[0], 0, ids[1], 0, "Input -> Gain connection should succeed" },
                          { ids[1], 0, ids[2], 0, "Gain -> Output connection should succeed" } });
            auto result = build (g, ids.back(), true);
            expect (result.root != nullptr, "buildNodeChainForUnifiedGraph should return a node for basic topology: " + result.error);
        });

        beginTest ("Input substitution: no input source with passthrough off fails loudly");
        withGraph ([this] (TestableSorvelNodeGraph& g)
        {
            const auto ids = addNodes (g, { { "Input", "Input Node", "Input node should be created" },
                                            { "Output", "Output Node", "Output node should be created" } });
            connect (g, { { ids[0], 0, ids[1], 0, "Input -> Output connection should succeed" } });
            auto result = build (g, ids.back(), false);
            expect (result.root == nullptr, "No input source with offline passthrough disabled must fail instead of returning a silent root");
            expect (result.inputSourceMissing && result.error.isNotEmpty(), "the failure says the input had nothing to read");
        });

        beginTest ("Fan-in: Stereo single source keeps direct connection");
        withGraph ([this] (TestableSorvelNodeGraph& g)
        {
            const auto ids = addNodes (g, { { "Input", "Stereo Input", "Input node creation should succeed" },
                                            { "Gain", "Stereo Gain", "Gain node creation should succeed" },
                                            { "Compressor", "Stereo Compressor", "Compressor node creation should succeed" },
                                            { "Output", "Stereo Output", "Output node creation should succeed" } });
            connect (g, { { ids[0], 0, ids[1], 0, "Input L -> Gain L connection should succeed" },
                          { ids[0], 1, ids[1], 1, "Input R -> Gain R connection should succeed" },
                          { ids[1], 0, ids[2], 0, "Gain L -> Compressor L connection should succeed" },
                          { ids[1], 1, ids[2], 1, "Gain R -> Compressor R connection should succeed" },
                          { ids[2], 0, ids[3], 0, "Compressor L -> Output L connection should succeed" },
                          { ids[2], 1, ids[3], 1, "Compressor R -> Output R connection should succeed" } });
            auto result = build (g, ids.back(), true);
            expect (result.root != nullptr, "Unified graph should build for stereo direct path: " + result.error);

            auto* compressor = findCore (result.root.get(), "Compressor");
            expect (compressor != nullptr, "Compressor node should be present in unified chain");
            if (compressor == nullptr)
                return;

            const auto inputs = compressor->getDirectInputNodes();
            expect (! inputs.empty(), "Compressor should have direct inputs");
            int summing = 0;
            for (auto* in : inputs)
            {
                summing += dynamic_cast<audioengine::graph::SummingNode*> (in) != nullptr ? 1 : 0;
                if (auto* wrapper = dynamic_cast<SorvelNodes::SorvelGraphNode*> (in))
                    if (auto core = wrapper->getProcessingCore())
                        expectEquals (core->getName(), juce::String ("Gain"), "Stereo compressor inputs should come directly from Gain core");
            }
            expectEquals (summing, 0, "Stereo routing from single source must not create SummingNode");
        });

        struct FanIn
        {
            const char* test;
            const char* second;          ///< display name of the second gain
            bool stereoFirst;            ///< the first gain is fed and feeds on both channels
            const char* countMessage;
        };
        const FanIn fanIns[] = {
            { "Fan-in: Multiple unique sources create SummingNode", "Gain B", false, "SummingNode should have one entry per unique source" },
            { "Fan-in: Mixed channel fan-in deduplicates unique sources", "Mono Gain", true,
              "SummingNode should deduplicate multi-channel source when counting unique inputs" },
        };
        for (const auto& f : fanIns)
        {
            beginTest (f.test);
            withGraph ([this, &f] (TestableSorvelNodeGraph& g)
            {
                const auto ids = addNodes (g, { { "Input", "Input", "Input node creation should succeed" },
                                                { "Gain", f.stereoFirst ? "Stereo Gain" : "Gain A", "First gain creation should succeed" },
                                                { "Gain", f.second, "Second gain creation should succeed" },
                                                { "Compressor", "Fan-In Compressor", "Compressor creation should succeed" },
                                                { "Output", "Output", "Output creation should succeed" } });
                const auto input = ids[0], first = ids[1], second = ids[2], comp = ids[3], out = ids[4];
                std::vector<Link> links { { input, 0, first, 0, "Input -> first gain connection should succeed" },
                                          { input, 0, second, 0, "Input -> second gain connection should succeed" },
                                          { first, 0, comp, 0, "First gain -> Compressor connection should succeed" },
                                          { second, 0, comp, 0, "Second gain -> Compressor connection should succeed" },
                                          { comp, 0, out, 0, "Compressor -> Output connection should succeed" } };
                if (f.stereoFirst)
                {
                    links.push_back ({ input, 1, first, 1, "Input -> Stereo Gain R connection should succeed" });
                    links.push_back ({ first, 1, comp, 1, "Stereo Gain R -> Compressor R connection should succeed" });
                    links.push_back ({ comp, 1, out, 1, "Compressor R -> Output R connection should succeed" });
                }
                connect (g, links);
                auto result = build (g, out, true);
                expect (result.root != nullptr, "Unified graph should build for fan-in: " + result.error);

                auto* compressor = findCore (result.root.get(), "Compressor");
                expect (compressor != nullptr, "Fan-in compressor node should be present");
                if (compressor == nullptr)
                    return;

                const auto inputs = compressor->getDirectInputNodes();
                expectEquals ((int) inputs.size(), 1, "Fan-in destinations should receive a single SummingNode input");
                auto* summing = inputs.empty() ? nullptr : dynamic_cast<audioengine::graph::SummingNode*> (inputs.front());
                expect (summing != nullptr, "Fan-in should be wrapped in SummingNode");
                if (summing == nullptr)
                    return;

                const auto entries = summing->getDirectInputNodes();
                expectEquals ((int) entries.size(), 2, f.countMessage);
                std::set<uint32_t> seen;
                for (auto* entry : entries)
                {
                    auto* wrapper = dynamic_cast<SorvelNodes::SorvelGraphNode*> (entry);
                    expect (wrapper != nullptr, "Summing inputs should be SorvelGraphNode wrappers");
                    if (wrapper != nullptr)
                        if (auto core = wrapper->getProcessingCore())
                        {
                            expectEquals (core->getName(), juce::String ("Gain"), "Summing inputs should originate from Gain cores");
                            seen.insert ((uint32_t) wrapper->getNodeProperties().nodeID);
                        }
                }
                expect (seen.count (first) == 1 && seen.count (second) == 1, "SummingNode should include each gain source exactly once");
            });
        }
    }

private:
    struct NodeSpec { const char* type; const char* name; const char* message; };
    struct Link { uint32_t source; int sourceChannel; uint32_t dest; int destChannel; const char* message; };

    /** A fresh environment (and graph, without nodes) per case; body runs on the message thread. */
    void withGraph (const std::function<void (TestableSorvelNodeGraph&)>& body)
    {
        GraphTestEnvironment env (TestEngineManager::getSharedEngine(), true);
        expect (env.graph != nullptr, "the environment made its graph");
        expect (env.withGraphOnMessageThread (body), "the case ran on the message thread");
    }

    std::vector<uint32_t> addNodes (TestableSorvelNodeGraph& g, std::initializer_list<NodeSpec> specs)
    {
        std::vector<uint32_t> ids;
        for (const auto& s : specs)
        {
            ids.push_back (g.addNode (s.type, s.name, {}));
            expect (ids.back() != 0, s.message);
        }
        return ids;
    }

    void connect (TestableSorvelNodeGraph& g, const std::vector<Link>& links)
    {
        for (const auto& l : links)
        {
            const auto r = g.getConnectionManager().addConnection (l.source, l.sourceChannel, l.dest, l.destChannel);
            expect (r.wasOk(), juce::String (l.message) + ": " + r.getErrorMessage());
        }
    }

    /** The chain that ends in output, built over a fresh generation the way a rebuild builds it. */
    static UnifiedGraphBuildResult build (TestableSorvelNodeGraph& g, uint32_t output, bool passthrough)
    {
        g.setActiveOutputNode (output);
        g.prepareToPlay (48000.0, 512);
        g.setForceUnifiedInputPassthrough (passthrough);
        const auto generation = g.buildGraphGeneration (output, g.createGraphBuildSnapshot());
        return g.buildNodeChainForUnifiedGraph (output, nullptr, *generation);
    }

    /** The first engine node reachable from root whose core is named coreName. */
    static SorvelNodes::SorvelGraphNode* findCore (audioengine::graph::Node* root, const juce::String& coreName)
    {
        std::vector<audioengine::graph::Node*> pending { root };
        std::set<audioengine::graph::Node*> visited;
        while (! pending.empty())
        {
            auto* node = pending.back();
            pending.pop_back();
            if (node == nullptr || ! visited.insert (node).second)
                continue;
            if (auto* wrapper = dynamic_cast<SorvelNodes::SorvelGraphNode*> (node))
                if (auto core = wrapper->getProcessingCore(); core != nullptr && core->getName() == coreName)
                    return wrapper;
            for (auto* in : node->getDirectInputNodes())
                pending.push_back (in);
        }
        return nullptr;
    }
};

static UnifiedGraphAudioTests unifiedGraphAudioTests;

} // namespace sorvel::tests
