#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"
#include "UnifiedBuildTestSupport.h"

#include <sorvel_core/Models/NodeGraph/UnifiedGraphBuildContext.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelGraphNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SummingDSPAdapter.h>
#include <sorvel_core/utils/NullUndoHost.h>

#include <cmath>

namespace sorvel::tests
{
using unified::ConstantChannelsSource;
using unified::PreparedRender;

class ChannelMixerGraphBuilderTests : public SorvelUnitTest
{
public:
    ChannelMixerGraphBuilderTests() : SorvelUnitTest ("Channel Mixer Graph Builder", "Integration/ChannelMixer") {}

    static std::unique_ptr<TestableSorvelNodeGraph> makeGraph()
    {
        return std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
    }

    /** A request over the graph's connections with the registry's core for every node that has one. */
    static UnifiedGraphBuildRequest makeRequest (SorvelNodeGraph& graph, uint32_t output)
    {
        UnifiedGraphBuildRequest request;
        request.outputNodeId = output;
        request.connections = graph.getConnections();
        auto& cores = graph.getNodeRegistry().getProcessingCoreRegistry();
        for (auto& info : graph.getAllNodeInfo())
            if (auto core = cores.createProcessingCoreForType (info.nodeType, info.nodeId))
                request.cores[info.nodeId] = core;
        return request;
    }

    static audioengine::graph::Node* onlyInput (audioengine::graph::Node* n)
    {
        auto inputs = n != nullptr ? n->getDirectInputNodes() : std::vector<audioengine::graph::Node*> {};
        return inputs.size() == 1 ? inputs.front() : nullptr;
    }

    void runTest() override
    {
        beginTest ("Input -> Gain -> Output: output graph node over the gain graph node over the input forwarder");
        {
            auto graph = makeGraph();
            const auto input = graph->addNode ("Input", {});
            const auto gain = graph->addNode ("Gain", {});
            const auto output = graph->addNode ("Output", {});
            expect (graph->connectNodes (input, 0, gain, 0) && graph->connectNodes (gain, 0, output, 0));

            ConstantChannelsSource source (2, 0.25f);
            auto request = makeRequest (*graph, output);
            request.inputSource = &source;
            auto result = UnifiedGraphBuildContext::buildChain (*graph, request);
            expect (result.succeeded(), result.error);

            auto* root = dynamic_cast<SorvelNodes::SorvelGraphNode*> (result.root->getRoot());
            expect (root != nullptr && root->getProcessingCore()->getName() == "Output");
            auto* gainNode = dynamic_cast<SorvelNodes::SorvelGraphNode*> (onlyInput (root));
            expect (gainNode != nullptr && gainNode == result.root->getBuiltNode (gain));
            auto* forwarder = onlyInput (gainNode);
            expect (forwarder != nullptr && (forwarder->getNodeProperties().nodeID & 0xFFF00000u) == 0xBFC00000u);
            expect (onlyInput (forwarder) == &source, "the forwarder reads the input source");
        }

        beginTest ("Three gains into one gain meet in one engine summing node; the sum equals the three paths");
        {
            auto graph = makeGraph();
            const auto input = graph->addNode ("Input", {});
            const uint32_t target = graph->addNode ("Gain", {});
            const float dbs[] = { -6.0f, 0.0f, 3.0f };
            float expected = 0.0f;
            for (auto db : dbs)
            {
                const auto g = graph->addNode ("Gain", {});
                expect (graph->connectNodes (input, 0, g, 0) && graph->connectNodes (g, 0, target, 0));
                auto request = makeRequest (*graph, target);
                request.cores[g]->setParameterValue ("gainDb", db);
                expected += 0.25f * std::pow (10.0f, db / 20.0f);
            }

            ConstantChannelsSource source (2, 0.25f);
            auto request = makeRequest (*graph, target);
            request.inputSource = &source;
            auto result = UnifiedGraphBuildContext::buildChain (*graph, request);
            expect (result.succeeded(), result.error);

            auto* summing = onlyInput (result.root->getRoot());
            expect (dynamic_cast<audioengine::graph::SummingNode*> (summing) != nullptr);
            uint32_t summingKey = 0;
            for (auto& [key, node] : result.root->getBuiltNodes())
                if (node.get() == summing)
                    summingKey = key;
            expect (summingKey >= 0xBFC00000u && summingKey <= 0xBFCFFFFFu, juce::String::toHexString ((int) summingKey));
            expect (summing != nullptr && summing->getDirectInputNodes().size() == 3);

            PreparedRender render (std::move (result.root), 2, 48000.0, 512);
            expectWithinAbsoluteError (render.render (8).getView().getChannel (0)[511], expected, 1.0e-6f);
        }

        beginTest ("Wide sources: 16 channels into a panner fail the build; 12 channels pass the offline input, panner and gain");
        {
            for (int channels : { 16, 12 })
            {
                auto graph = makeGraph();
                const auto input = graph->addNode ("Input", {});
                const auto panner = graph->addNode ("Panner", "Wide Panner", {});
                const auto gain = graph->addNode ("Gain", {});
                expect (graph->connectNodes (input, 0, panner, 0) && graph->connectNodes (panner, 0, gain, 0));

                std::vector<std::vector<float>> samples ((size_t) channels, std::vector<float> (256, 0.0f));
                std::vector<const float*> pointers;
                for (int c = 0; c < channels; ++c)
                {
                    std::fill (samples[(size_t) c].begin(), samples[(size_t) c].end(), 0.01f * (float) (c + 1));
                    pointers.push_back (samples[(size_t) c].data());
                }
                SorvelNodes::OfflineRenderSourceBlock block { pointers.data(), 0, channels };
                std::atomic<int> valid { 256 };
                std::atomic<bool> ready { true };

                auto request = makeRequest (*graph, gain);
                // Channel mode over the 7.1.4 layout: each input channel keeps its own output channel.
                request.cores[panner]->setParameterValue ("panningMode", 1.0f);
                request.cores[panner]->setParameterValue ("outputLayout", 5.0f);
                request.forceInputPassthrough = true;
                request.outputChannels = channels;
                request.passthroughBlock = &block;
                request.passthroughValidFrames = &valid;
                request.passthroughReady = &ready;
                auto result = UnifiedGraphBuildContext::buildChain (*graph, request);

                if (channels == 16)
                {
                    expect (result.root == nullptr, "nothing renders");
                    expect (result.error.contains ("Wide Panner") && result.error.contains ("16 > 12"), result.error);
                    continue;
                }

                expect (result.succeeded(), result.error);
                expectEquals (result.root->getNodeProperties().numberOfChannels, 12);
                PreparedRender render (std::move (result.root), 12, 48000.0, 256);
                auto& out = render.render (2);
                for (int c = 0; c < 12; ++c)
                    expect (std::abs (out.getView().getChannel ((uint32_t) c)[200]) > 1.0e-4f, "channel " + juce::String (c) + " is processed");
            }
        }

        beginTest ("A chain 65 nodes deep builds nothing and says so; 64 build");
        {
            auto graph = makeGraph();
            std::vector<uint32_t> chain;
            for (int i = 0; i < 65; ++i)
            {
                chain.push_back (graph->addNode ("Gain", {}));
                if (i > 0)
                    expect (graph->connectNodes (chain[(size_t) i - 1], 0, chain.back(), 0));
            }

            auto result = UnifiedGraphBuildContext::buildChain (*graph, makeRequest (*graph, chain.back()));
            expect (result.root == nullptr && result.depthExceeded);
            expect (result.error.contains ("deeper than 64"), result.error);

            auto shorter = UnifiedGraphBuildContext::buildChain (*graph, makeRequest (*graph, chain[63]));
            expect (shorter.succeeded(), shorter.error);
        }

        beginTest ("Summing inputs follow the connections, the same on every build");
        {
            auto graph = makeGraph();
            const auto input = graph->addNode ("Input", {});
            const auto a = graph->addNode ("Gain", {});
            const auto b = graph->addNode ("Gain", {});
            const auto sum = graph->addNode ("Summing", {});
            expect (graph->connectNodes (input, 0, a, 0) && graph->connectNodes (input, 0, b, 0));
            expect (graph->connectNodes (b, 0, sum, 0) && graph->connectNodes (a, 0, sum, 0));

            ConstantChannelsSource source (2, 0.25f);
            for (int build = 0; build < 2; ++build)
            {
                auto request = makeRequest (*graph, sum);
                request.inputSource = &source;
                auto result = UnifiedGraphBuildContext::buildChain (*graph, request);
                expect (result.succeeded(), result.error);
                auto* adapter = dynamic_cast<SorvelNodes::SummingDSPAdapter*> (result.root->getRoot());
                expect (adapter != nullptr && adapter->getInputs().size() == 2);
                expect (adapter->getInputs()[0] == result.root->getBuiltNode (b), "input0Gain belongs to the first connected source");
            }
        }

        beginTest ("An offline-render clone without a live source reads through an input node of the input's own id");
        {
            auto graph = makeGraph();
            const auto input = graph->addNode ("Input", {});
            const auto output = graph->addNode ("Output", {});
            expect (graph->connectNodes (input, 0, output, 0));

            auto live = UnifiedGraphBuildContext::buildChain (*graph, makeRequest (*graph, output));
            expect (live.root == nullptr && live.inputSourceMissing);

            auto request = makeRequest (*graph, output);
            request.forceInputPassthrough = true;
            auto clone = UnifiedGraphBuildContext::buildChain (*graph, request);
            expect (clone.succeeded(), clone.error);
            auto* inputNode = clone.root->getBuiltNode (input);
            expect (inputNode != nullptr && inputNode->getNodeProperties().nodeID == input);
            expect (inputNode->getDirectInputNodes().empty(), "a source");
        }
    }
};

static ChannelMixerGraphBuilderTests channelMixerGraphBuilderTests;

} // namespace sorvel::tests
