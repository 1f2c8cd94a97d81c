// Every node type and every processing core, run for many blocks after
// preparation, must not allocate or free on the processing thread. A new
// node type adds its node row and, when it has one, its core row below.

#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelConverterNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelConverterProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelMixerNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelSplitterNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelSplitterProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelGraphNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelNormalizationNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelNormalizationProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelPannerNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelPannerProcessingCore.h>

#include <sorvel_core/Models/SorvelNodes/routing/SorvelSummingNode.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelCompressorProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelExpanderProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelGateProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/pitch/SorvelPitchShiftProcessingCore.h>
#include <sorvel_engine_bridge/Models/SorvelNodes/pitch/SorvelPitchShiftNode.h>
#include <sorvel_core/Models/SorvelNodes/convolution/SorvelConvolutionReverbProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelLimiterProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/distortion/SorvelDistortionProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/eq/SorvelParametricEQProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/filter/SorvelFilterProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/reverb/SorvelAlgorithmicReverbProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/delay/SorvelDelayProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/tilt/SorvelTiltEQProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/splitter/SorvelBandSplitterNode.h>
#include <sorvel_core/Models/SorvelNodes/input/SorvelInputNode.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/Models/SorvelNodes/output/OutputProcessingCore.h>
#include <sorvel_core/utils/DefaultSettingsStore.h>
#include <sorvel_core/Models/NodeGraph/BufferSourceNode.h>
#include <sorvel_core/Models/NodeGraph/TapFanoutNode.h>
#include <sorvel_core/Models/SorvelNodes/analysis/SorvelLevelMeterTapProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/analysis/SorvelPhaseCorrelationTapProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/analysis/SorvelScopeTapProcessingCores.h>
#include <sorvel_core/Models/SorvelNodes/analysis/SorvelTapVisualizationNode.h>
#include <sorvel_core/Models/NodeGraph/UnifiedBuilderNodes.h>
#include "unit/plugins/ExternalPluginTestDoubles.h"
#include <sorvel_core/Models/SorvelNodes/plugin/ExternalPluginProcessingCore.h>
#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>
#include <sorvel_core/utils/NullUndoHost.h>
#include <functional>

// Named rather than anonymous: suites share unity translation units.
namespace sorvel::tests::node_rt_safety
{

using namespace SorvelNodes;

namespace
{

    /** A node as the graph runs it: built here, then wired to a source and
        prepared by the test. Nodes whose own graph output is silent by design
        (the mixer mixes in the render pipeline, the splitter only taps) say so. */
    struct NodeRow
    {
        const char* name;
        int channels;
        bool outputsSound;
        std::function<std::unique_ptr<SorvelAudioNode>()> make;
    };

    /** A core as a render graph runs it: inside its SorvelGraphNode. */
    struct CoreRow
    {
        const char* name;
        int channels;
        std::function<std::shared_ptr<SorvelProcessingCore>()> make;
    };

    /** A hosted plug-in node around an in-process plug-in with latency, so its dry delay runs too. */
    std::unique_ptr<SorvelExternalPluginNode> externalPluginNodeWithMock (uint32_t id)
    {
        auto mock = std::make_unique<SorvelTests::MockLatencyPlugin>();
        mock->setGain (0.5f);
        mock->setLatency (64);
        auto node = std::make_unique<SorvelExternalPluginNode> (id, juce::PluginDescription());
        node->injectTestPluginInstance (std::move (mock));
        return node;
    }

    template <typename Core, typename Node>
    std::shared_ptr<SorvelProcessingCore> coreWithNode (std::shared_ptr<Core> core, std::shared_ptr<Node> node)
    {
        core->setDelegateNode (std::move (node));
        return core;
    }

    /** A decaying stereo IR of 0.5 s for the convolution rows. */
    juce::AudioBuffer<float> convolutionRowIR()
    {
        juce::AudioBuffer<float> ir (2, 24000);
        juce::Random random (37);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < ir.getNumSamples(); ++i)
                ir.setSample (c, i, std::exp (-6.0f * (float) i / 24000.0f) * (random.nextFloat() - 0.5f));
        return ir;
    }

    std::shared_ptr<SorvelAudioNode> convolutionRowNode (int32_t id)
    {
        auto node = std::make_shared<SorvelConvolutionReverbNode> (id);
        node->loadImpulseResponse (convolutionRowIR(), 48000.0);
        return node;
    }

    const NodeRow nodeRows[] = {
        { "Gain",              2, true,  [] { return std::make_unique<SorvelGainNode> (1, -6.0f); } },
        { "Normalization",     2, true,  [] { return std::make_unique<SorvelNormalizationNode> (2, NormalizationSettings { .type = 1, .target = -1.0f, .sourcePeak = 0.5f }); } },
        { "Channel mixer",     2, false, [] { return std::make_unique<SorvelChannelMixerNode> (3, 2); } },
        { "Channel converter", 6, true,  [] { return std::make_unique<SorvelChannelConverterNode> (4, 6, 2); } },
        { "Channel splitter",  2, false, [] { return std::make_unique<SorvelChannelSplitterNode> (5); } },
        { "Panner",            2, true,  [] { return std::make_unique<SorvelPannerNode> (6); } },
        { "Summing",           2, false, [] { return std::make_unique<SorvelSummingNode> (7); } },
        { "Input",             2, false, [] { return std::make_unique<SorvelInputNode> (8); } },
        { "Output",            2, false, [] { return std::make_unique<SorvelOutputNode> (9, -6.0f, &sorvel::DefaultSettingsStore::instance()); } },
        { "Level meter tap",   2, false, [] { return std::make_unique<SorvelTapVisualizationNode> (10, "LevelMeterTap"); } },
        { "External plugin",   2, true,  [] { return externalPluginNodeWithMock (24); } },
        { "Compressor",        2, true,  [] { return std::make_unique<SorvelCompressorNode> (30, -20.0f); } },
        { "Parametric EQ",     2, true,  [] { return std::make_unique<SorvelParametricEQNode> (31); } },
        { "Filter",            2, true,  [] { return std::make_unique<SorvelFilterNode> (32, 1000.0f, 0.707f, 0); } },
        { "Gate",              2, true,  [] { auto g = std::make_unique<SorvelGateNode> (54, -40.0f); g->setLookahead (3.0f); return g; } },
        { "Expander",          2, true,  [] { return std::make_unique<SorvelExpanderNode> (55, -20.0f); } },
        { "Pitch shift",       2, true,  [] { return std::make_unique<SorvelPitchShiftNode> (56); } },
        { "Algorithmic reverb", 2, true, [] { return std::make_unique<SorvelAlgorithmicReverbNode> (36); } },
        { "Delay",             2, true,  [] { return std::make_unique<SorvelDelayNode> (42, 0.3f); } },
        { "Tilt EQ",           2, true,  [] { auto n = std::make_unique<SorvelTiltEQNode> (43); n->setTiltParameter ("tilt", 6.0f); return n; } },
        { "Band splitter",     2, true,  [] { return std::make_unique<SorvelBandSplitterNode> (44); } },
        { "Convolution reverb", 2, true, [] { auto n = std::make_unique<SorvelConvolutionReverbNode> (45); n->loadImpulseResponse (convolutionRowIR(), 48000.0); return n; } },
        { "Distortion",        2, true,  [] { return std::make_unique<SorvelDistortionNode> (47, 1, 5.0f); } },
        { "Limiter",           2, true,  [] { return std::make_unique<SorvelLimiterNode> (48); } },
    };

    const CoreRow coreRows[] = {
        { "Gain",              2, [] { return std::make_shared<SorvelGainProcessingCore> (11, -6.0f); } },
        { "Normalization",     2, [] { return std::make_shared<SorvelNormalizationProcessingCore> (12); } },
        { "Channel converter", 6, [] { return coreWithNode (std::make_shared<SorvelChannelConverterProcessingCore> (14), std::make_shared<SorvelChannelConverterNode> (14, 6, 2)); } },
        { "Channel splitter",  2, [] { return coreWithNode (std::make_shared<SorvelChannelSplitterProcessingCore> (15), std::make_shared<SorvelChannelSplitterNode> (15)); } },
        { "Panner",            2, [] { return std::make_shared<SorvelPannerProcessingCore> (16); } },
        { "Output",            2, [] { return std::make_shared<OutputProcessingCore> (17); } },
        { "Level meter tap",   2, [] { return std::make_shared<SorvelLevelMeterTapProcessingCore> (18); } },
        { "Phase correlation tap", 2, [] { return std::make_shared<SorvelPhaseCorrelationTapProcessingCore> (19); } },
        { "Spectrum tap",      2, [] { return std::make_shared<SorvelSpectrumTapProcessingCore> (21); } },
        { "Vector scope tap",  2, [] { return std::make_shared<SorvelVectorScopeTapProcessingCore> (22); } },
        { "Waveform scope tap", 2, [] { return std::make_shared<SorvelWaveformScopeTapProcessingCore> (23); } },
        { "External plugin",   2, [] { return coreWithNode (std::make_shared<ExternalPluginProcessingCore> (25), std::shared_ptr<SorvelAudioNode> (externalPluginNodeWithMock (25))); } },
        { "Compressor",        2, [] { return std::make_shared<SorvelCompressorProcessingCore> (33); } },
        { "Parametric EQ",     2, [] { return std::make_shared<SorvelParametricEQProcessingCore> (34); } },
        { "Filter",            2, [] { return std::make_shared<SorvelFilterProcessingCore> (35); } },
        { "Gate",              2, [] { return std::make_shared<SorvelGateProcessingCore> (51, -40.0f); } },
        { "Expander",          2, [] { return std::make_shared<SorvelExpanderProcessingCore> (52, -20.0f); } },
        { "Pitch shift",       2, [] { return coreWithNode (std::make_shared<SorvelPitchShiftProcessingCore> (53), std::make_shared<SorvelPitchShiftNode> (53)); } },
        { "Algorithmic reverb", 2, [] { return std::make_shared<SorvelAlgorithmicReverbProcessingCore> (37); } },
        { "Delay",             2, [] { return std::make_shared<SorvelDelayProcessingCore> (39, 0.01f); } },
        { "Tilt EQ",           2, [] { auto c = std::make_shared<SorvelTiltEQProcessingCore> (40); c->setParameterValue ("tilt", 6.0f); return c; } },
        { "Band splitter",     2, [] { return std::make_shared<SorvelBandSplitterProcessingCore> (41); } },
        { "Convolution reverb", 2, [] { return coreWithNode (std::make_shared<SorvelConvolutionReverbProcessingCore> (46), convolutionRowNode (46)); } },
        { "Distortion",        2, [] { return std::make_shared<SorvelDistortionProcessingCore> (49); } },
        { "Limiter",           2, [] { return std::make_shared<SorvelLimiterProcessingCore> (50); } },
    };

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int numBlocks = 200;

    bool hasSound (const audioengine::buffer::ChannelArrayView<float>& block)
    {
        for (uint32_t c = 0; c < block.getNumChannels(); ++c)
            for (uint32_t i = 0; i < block.getNumFrames(); ++i)
                if (block.getChannel (c)[i] != 0.0f)
                    return true;

        return false;
    }

    /** Plays numBlocks blocks of a prepared graph under the allocation checker
        (beforeBlock runs first in each block); true when any sample sounded. */
    bool playCheckedBlocks (juce::UnitTest& test, audioengine::graph::NodeGraph& graph, int channels,
                            const std::function<void()>& beforeBlock = {})
    {
        audioengine::buffer::ChannelArrayBuffer<float> output ((uint32_t) channels, (uint32_t) blockSize);
        audioengine::MidiMessageArray midi;
        bool sounded = false;
        const juce::UnitTestAllocationChecker checker (test);

        for (int block = 0; block < numBlocks; ++block)
        {
            if (beforeBlock)
                beforeBlock();
            output.getView().clear();
            const juce::Range<int64_t> range ((int64_t) block * blockSize, (int64_t) (block + 1) * blockSize);
            audioengine::graph::Node::ProcessContext context { (uint32_t) blockSize, range, { output.getView(), midi } };
            audioengine::graph::node_player_utils::processGraph (graph, context);
            sounded = hasSound (output.getView()) || sounded;
        }

        return sounded;
    }
}

class NodeRTSafetyTests : public SorvelUnitTest
{
public:
    NodeRTSafetyTests() : SorvelUnitTest ("Node RT-Safety", "DSP/Nodes/Threading") {}

    void runTest() override
    {
        for (const auto& row : nodeRows)
        {
            beginTest (juce::String (row.name) + " node: no allocation in " + juce::String (numBlocks) + " blocks after preparation");

            auto node = row.make();

            // A node with a mix runs its dry path too.
            if (node->hasMix())
                node->setParameterValue ("mix", 0.5f);

            SingleNodeGraph<SorvelAudioNode> rig (std::move (node), row.channels, sampleRate, blockSize);
            rig.node->flushPendingParameterChangesForRender();

            bool sounded = false;
            {
                const juce::UnitTestAllocationChecker checker (*this);

                for (int block = 0; block < numBlocks; ++block)
                    sounded = hasSound (rig.runBlock()) || sounded;
            }

            if (row.outputsSound)
                expect (sounded, "the node produced no sound: the blocks did not run through it");
        }

        for (const auto& row : coreRows)
        {
            beginTest (juce::String (row.name) + " core: no allocation in " + juce::String (numBlocks) + " blocks after preparation");

            auto source = std::make_unique<SineSourceNode> (row.channels, 1000.0, sampleRate);
            auto graphNode = std::make_unique<SorvelGraphNode> (row.make(), 20);
            propagateUnifiedNodeInputs (*graphNode, { source.get() });
            auto graph = audioengine::graph::node_player_utils::prepareToPlay (std::move (graphNode), nullptr, sampleRate, blockSize);
            expect (playCheckedBlocks (*this, *graph, row.channels), "the core produced no sound: the blocks did not run through it");
        }

        {
            // The insert-mode source is an engine node of its own: publish and play
            // one block at a time, as the builder and the player do.
            beginTest ("Buffer source: no allocation in " + juce::String (numBlocks) + " publish-and-play blocks after preparation");

            auto node = std::make_unique<sorvel::engine_bridge::internal::BufferSourceNode> (2, 0xB8);
            auto* source = node.get();
            auto graph = audioengine::graph::node_player_utils::prepareToPlay (std::move (node), nullptr, sampleRate, blockSize);

            juce::AudioBuffer<float> published (2, blockSize);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (published.getWritePointer (c), 0.25f, blockSize);

            const bool sounded = playCheckedBlocks (*this, *graph, 2, [&] { source->publish (&published, blockSize, sampleRate); });
            expect (sounded, "the buffer source produced no sound: the blocks did not run through it");
        }

        // The unified builder's wrapper nodes, as a build stacks them: the root
        // over a series of the source and a chain reading it, and the silent root.
        struct WrapperRow
        {
            const char* name;
            bool outputsSound;
            std::function<std::unique_ptr<audioengine::graph::Node> (audioengine::graph::Node& source)> make;
        };

        const WrapperRow wrapperRows[] = {
            { "Unified output over series of wrapped source and chain", true, [] (audioengine::graph::Node& source)
              {
                  auto wrapped = std::make_unique<NonOwningEditSourceNode> (&source, 0xFFF00000u);
                  auto chain = std::make_unique<NonOwningEditSourceNode> (wrapped.get(), 0xFFF00001u);
                  auto series = std::make_unique<SeriesConnectionNode> (std::move (wrapped), std::move (chain), 0xFFF00002u);
                  return std::make_unique<SorvelUnifiedOutputNode> (std::move (series), 0xFFF00003u);
              } },
            { "Tap fan-out with a bound and an unbound tap", true, [] (audioengine::graph::Node& source)
              {
                  auto wrapped = std::make_unique<NonOwningEditSourceNode> (&source, 0xFFF00006u);
                  std::vector<sorvel::graph::TapFanoutNode::Branch> branches (2);
                  branches[0].core = std::make_shared<SorvelLevelMeterTapProcessingCore> (24);
                  branches[0].usesResolvedSources = branches[0].wholeBlock = true;
                  branches[0].channelCount = 2;
                  branches[0].slots[0] = { wrapped.get(), 0, true, false };
                  branches[0].slots[1] = { wrapped.get(), 1, true, false };
                  branches[1].core = std::make_shared<SorvelSpectrumTapProcessingCore> (25);
                  return std::make_unique<sorvel::graph::TapFanoutNode> (std::move (wrapped), std::move (branches),
                                                                         sorvel::graph::TapFanoutNode::makeNodeId());
              } },
            { "Unified output over silent node", false, [] (audioengine::graph::Node&)
              {
                  return std::make_unique<SorvelUnifiedOutputNode> (std::make_unique<SilentNode> (2, 0xFFF00004u), 0xFFF00005u);
              } },
        };

        for (const auto& row : wrapperRows)
        {
            beginTest (juce::String (row.name) + ": no allocation in " + juce::String (numBlocks) + " blocks after preparation");

            SineSourceNode source (2, 1000.0, sampleRate);
            auto graph = audioengine::graph::node_player_utils::prepareToPlay (row.make (source), nullptr, sampleRate, blockSize);
            const bool sounded = playCheckedBlocks (*this, *graph, 2);
            expect (sounded == row.outputsSound, row.outputsSound ? "the wrapped source did not reach the root" : "the silent root made sound");
        }

        {
            // The graph's own audio-thread entry over an installed generation.
            beginTest ("Graph processBlock: no allocation in " + juce::String (numBlocks) + " blocks after preparation");

            SorvelNodeGraph graph (sorvel::NullUndoHost::instance(), nullptr);
            const auto input = graph.addNode ("Input", {});
            const auto gain = graph.addNode ("Gain", {});
            const auto output = graph.addNode ("Output", {});
            graph.connectNodes (input, 0, gain, 0);
            graph.connectNodes (gain, 0, output, 0);
            graph.prepareToPlay (sampleRate, blockSize);

            juce::AudioBuffer<float> in (2, blockSize * 3), out (2, blockSize * 3);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (in.getWritePointer (c), 0.25f, in.getNumSamples());
            juce::MidiBuffer midiIn;
            {
                const juce::UnitTestAllocationChecker checker (*this);
                for (int block = 0; block < numBlocks; ++block)
                    graph.processBlock (in, out, midiIn, block * 3.0 * blockSize / sampleRate);
            }

            expect (out.getMagnitude (0, 0, out.getNumSamples()) > 0.0f, "the graph produced no sound");
        }
    }
};

static NodeRTSafetyTests nodeRTSafetyTests;

} // namespace sorvel::tests::node_rt_safety
