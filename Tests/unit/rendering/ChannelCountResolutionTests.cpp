// How many channels a rendered file gets and how audio reaches that count:
// buffer conversion, the output node's channel setting, the upstream walk
// that finds the count reaching an output, and writing a count into one
// output. Graphs here are built and resolved, never rendered.

#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <sorvel_core/dsp/ChannelConversion.h>
#include <sorvel_core/render/OutputChannelCount.h>
#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/Models/SorvelNodes/convolution/SorvelConvolutionReverbProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/input/SorvelInputNode.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/Models/SorvelNodes/reverb/SorvelAlgorithmicReverbProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelConverterNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainProcessingCore.h>

#include <map>

namespace sorvel::tests
{

namespace
{
/** A graph made of named nodes and edges "source>destination", each edge
    connecting channel 0 (and channel 1 when stereo) of its two ends. */
struct ChannelResolutionGraph
{
    std::unique_ptr<TestableSorvelNodeGraph> graph = std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
    std::map<juce::String, uint32_t> ids;

    ChannelResolutionGraph (juce::UnitTest& test, std::initializer_list<std::pair<const char*, const char*>> nameAndType,
                            std::initializer_list<const char*> edges, bool stereoEdges)
    {
        double x = 0.0;
        for (const auto& [name, type] : nameAndType)
        {
            ids[name] = graph->addNode (type, name, { x, 0.0 });
            test.expect (ids[name] != 0, juce::String ("Should add ") + name);
            x += 100.0;
        }
        for (const juce::String edge : edges)
        {
            const auto from = ids[edge.upToFirstOccurrenceOf (">", false, false)];
            const auto to = ids[edge.fromFirstOccurrenceOf (">", false, false)];
            for (int ch = 0; ch < (stereoEdges ? 2 : 1); ++ch)
                test.expect (graph->getConnectionManager().connectNodes (from, ch, to, ch), "Should connect " + edge);
        }
    }

    template <typename NodeType>
    NodeType* node (const char* name) { return dynamic_cast<NodeType*> (graph->getNode (ids[name])); }
};

/** One sample per channel: the source values of a conversion case. */
juce::AudioBuffer<float> channelResolutionBuffer (const std::vector<float>& perChannel, int samples)
{
    juce::AudioBuffer<float> b ((int) perChannel.size(), samples);
    for (int c = 0; c < b.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), perChannel[(size_t) c], samples);
    return b;
}
} // namespace

class ChannelCountResolutionTests : public SorvelUnitTest
{
public:
    ChannelCountResolutionTests() : SorvelUnitTest ("Channel Count Resolution", "Rendering") {}

    void runTest() override
    {
        using Settings = SorvelNodes::SorvelOutputNode::RenderSettings;
        using CC = Settings::ChannelCountOption;

        struct ConvertCase
        {
            const char* title;
            std::vector<float> source;    ///< every sample of each source channel
            int destinationChannels;
            std::vector<float> expected;  ///< every sample of each destination channel
            float tolerance;
        };
        const std::vector<ConvertCase> convertCases {
            { "convertChannels - stereo to mono uses equal-power mix", { 0.5f, 0.3f }, 1, { 0.4f }, 0.01f },
            { "convertChannels - mono to stereo uses dual-mono", { 0.7f }, 2, { 0.7f, 0.7f }, 0.001f },
            { "convertChannels - same channel count copies directly", { 0.1f, 0.9f }, 2, { 0.1f, 0.9f }, 0.001f },
            { "convertChannels - 5.1 to stereo uses ITU-R BS.775 fold-down", { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f }, 2,
              { 0.2757f, 0.3464f }, 0.01f },
        };
        auto runConvertCase = [this] (const ConvertCase& c)
        {
            beginTest (c.title);
            const auto source = channelResolutionBuffer (c.source, 4);
            juce::AudioBuffer<float> destination (c.destinationChannels, 4);
            destination.clear();
            sorvel::dsp::convertChannels (source, destination, 0);
            for (int ch = 0; ch < c.destinationChannels; ++ch)
                for (int i = 0; i < 4; ++i)
                    expectWithinAbsoluteError (destination.getSample (ch, i), c.expected[(size_t) ch], c.tolerance,
                                               c.title + juce::String (", channel ") + juce::String (ch) + ", sample " + juce::String (i));
        };
        for (const auto& c : convertCases)
            runConvertCase (c);

        struct ModeCase { const char* title; CC mode; int graph, source, expected; const char* message; };
        const std::vector<ModeCase> modeCases {
            { "resolveOutputChannelCount - GraphDefined uses graph-resolved count", CC::GraphDefined, 6, 2, 6, "GraphDefined should use graph-resolved count" },
            { nullptr, CC::GraphDefined, 0, 2, 2, "GraphDefined should fall back to source when graph is 0" },
            { "resolveOutputChannelCount - SameAsSource ignores graph count", CC::SameAsSource, 6, 2, 2, "SameAsSource should use source channels, ignoring graph" },
            { nullptr, CC::SameAsSource, 0, 4, 4, "SameAsSource should use source channels even when graph is 0" },
            { "resolveOutputChannelCount - overrides win over graph", CC::Mono, 12, 2, 1, "Mono override should win over graph-resolved 12ch" },
            { nullptr, CC::Stereo, 12, 2, 2, "Stereo override should win over graph-resolved 12ch" },
        };
        for (const auto& m : modeCases)
        {
            if (m.title != nullptr)
                beginTest (m.title);
            Settings settings;
            settings.channelCount = m.mode;
            expectEquals (resolveOutputChannelCount (settings, m.graph, m.source), m.expected, m.message);
        }

        beginTest ("convertChannels - partial buffer (numSamples < buffer size)");
        {
            auto source = channelResolutionBuffer ({ 1.0f, 1.0f }, 8);
            juce::AudioBuffer<float> destination (1, 8);
            destination.clear();
            const juce::AudioBuffer<float> sourceView (source.getArrayOfWritePointers(), 2, 4);
            juce::AudioBuffer<float> destinationView (destination.getArrayOfWritePointers(), 1, 4);
            sorvel::dsp::convertChannels (sourceView, destinationView, 0);
            for (int i = 0; i < 4; ++i)
                expectWithinAbsoluteError (destination.getSample (0, i), 1.0f, 0.01f, "Partial buffer mono downmix should use normalized equal-power mix");
            for (int i = 4; i < 8; ++i)
                expectWithinAbsoluteError (destination.getSample (0, i), 0.0f, 0.001f, "Samples beyond numSamples should be untouched");
        }

        beginTest ("resolveEffectiveChannelCount - passthrough graph uses InputNode channels");
        {
            ChannelResolutionGraph g (*this, { { "Input", "Input" }, { "Output", "Output" } }, { "Input>Output" }, true);
            auto* input = g.node<SorvelNodes::SorvelInputNode> ("Input");
            expect (input != nullptr, "Should find InputNode");
            if (input != nullptr)
                input->setChannelCount (4);
            expectEquals (resolveEffectiveChannelCount (*g.graph, g.ids["Output"], 2), 4, "Passthrough graph should use InputNode's channel count");
        }

        beginTest ("resolveEffectiveChannelCount - ChannelConverter explicit transform wins");
        {
            ChannelResolutionGraph g (*this, { { "Input", "Input" }, { "Converter", "ChannelConverter" }, { "Output", "Output" } },
                                      { "Input>Converter", "Converter>Output" }, true);
            auto* converter = g.node<SorvelNodes::SorvelChannelConverterNode> ("Converter");
            expect (converter != nullptr, "Should find ChannelConverterNode");
            if (converter != nullptr)
                converter->setOutputChannels (6);
            expectEquals (resolveEffectiveChannelCount (*g.graph, g.ids["Output"], 2), 6, "ChannelConverter explicit transform should override fallback");
        }

        beginTest ("resolveEffectiveChannelCount - fallback when graph has no nodes");
        {
            ChannelResolutionGraph g (*this, {}, {}, false);
            expectEquals (resolveEffectiveChannelCount (*g.graph, 0, 5), 5, "Empty graph should use fallbackChannels");
        }

        beginTest ("resolveEffectiveChannelCount - fallback is at least 1");
        {
            ChannelResolutionGraph g (*this, {}, {}, false);
            expectEquals (resolveEffectiveChannelCount (*g.graph, 0, 0), 1, "Should return at least 1 even with fallback=0");
        }

        beginTest ("getMinimumOutputChannels - reverb cores report stereo minimum");
        {
            SorvelNodes::SorvelConvolutionReverbProcessingCore convolution (999);
            SorvelNodes::SorvelAlgorithmicReverbProcessingCore algorithmic (999);
            expectEquals (convolution.getMinimumOutputChannels(), 2, "ConvolutionReverb should require minimum 2 output channels");
            expectEquals (algorithmic.getMinimumOutputChannels(), 2, "AlgorithmicReverb should require minimum 2 output channels");
        }

        beginTest ("getMinimumOutputChannels - non-reverb cores are transparent");
        {
            SorvelNodes::SorvelGainProcessingCore gain (999);
            expectEquals (gain.getMinimumOutputChannels(), 0, "Gain core should be channel-transparent (0)");
        }

        beginTest ("resolveEffectiveChannelCount - per-output resolution traces single path");
        {
            ChannelResolutionGraph g (*this, { { "Input", "Input" }, { "Gain", "Gain" }, { "Converter", "ChannelConverter" },
                                               { "OutputA", "Output" }, { "OutputB", "Output" } },
                                      { "Input>Gain", "Gain>OutputA", "Input>Converter", "Converter>OutputB" }, true);
            setWidths (g, 1, 6);
            expectEquals (resolveEffectiveChannelCount (*g.graph, g.ids["OutputA"], 2), 1, "OutputA (gain-only path) should resolve to InputNode mono");
            expectEquals (resolveEffectiveChannelCount (*g.graph, g.ids["OutputB"], 2), 6, "OutputB (converter path) should resolve to 6 channels");
        }

        // Mono-edged graphs after a rebuild: the reverb's minimum is a floor, never a cap.
        struct PathCase
        {
            const char* title;
            std::vector<std::pair<const char*, const char*>> middle;  ///< name, type, in signal order
            int inputChannels, converterChannels, fallback, expected;
            const char* message;
        };
        const std::vector<PathCase> pathCases {
            { "resolveEffectiveChannelCount - reverb widens mono to stereo via minimumOutputChannels", { { "Reverb", "ConvolutionReverb" } }, 1, 0, 1, 2,
              "Reverb widens mono to stereo (minimumOutputChannels is a floor, not a cap)" },
            { "resolveEffectiveChannelCount - transparent effect preserves mono", { { "Gain", "Gain" } }, 1, 0, 1, 1,
              "Gain node should be transparent - mono stays mono" },
            { "resolveEffectiveChannelCount - stereo input through reverb stays stereo", { { "Reverb", "ConvolutionReverb" } }, 2, 0, 2, 2,
              "Stereo input through reverb should stay stereo (not widen)" },
            { "resolveEffectiveChannelCount - multichannel through reverb is NOT capped to stereo", { { "Reverb", "ConvolutionReverb" } }, 4, 0, 4, 4,
              "Quad input through reverb stays quad (minimumOutputChannels is a floor, not a cap)" },
            { "resolveEffectiveChannelCount - 5.1 through reverb is NOT capped to stereo", { { "Reverb", "AlgorithmicReverb" } }, 6, 0, 6, 6,
              "5.1 input through reverb stays 5.1 (minimumOutputChannels=2 does not cap)" },
            { "resolveEffectiveChannelCount - algo reverb widens mono to stereo", { { "Reverb", "AlgorithmicReverb" } }, 1, 0, 1, 2,
              "AlgorithmicReverb widens mono to stereo (minimumOutputChannels=2)" },
            { "resolveEffectiveChannelCount - closer explicit transform wins over deeper reverb",
              { { "Reverb", "ConvolutionReverb" }, { "Converter", "ChannelConverter" } }, 1, 6, 1, 6,
              "Closer ChannelConverter(6ch) should win over deeper reverb(min=2)" },
        };
        auto runPathCase = [this] (const PathCase& c)
        {
            std::vector<std::pair<const char*, const char*>> nodes { { "Input", "Input" } };
            nodes.insert (nodes.end(), c.middle.begin(), c.middle.end());
            nodes.push_back ({ "Output", "Output" });
            ChannelResolutionGraph g (*this, {}, {}, false);
            for (const auto& [name, type] : nodes)
                g.ids[name] = g.graph->addNode (type, name, { 0.0, 0.0 });
            for (size_t i = 0; i + 1 < nodes.size(); ++i)
                expect (g.graph->getConnectionManager().connectNodes (g.ids[nodes[i].first], 0, g.ids[nodes[i + 1].first], 0), c.title);
            setWidths (g, c.inputChannels, c.converterChannels);
            g.graph->requestUnifiedRebuild (GraphRebuildCoordinator::ForcedRebuild);
            expectEquals (resolveEffectiveChannelCount (*g.graph, g.ids["Output"], c.fallback), c.expected, c.message);
        };
        for (size_t i = 0; i < 2; ++i)
        {
            beginTest (pathCases[i].title);
            runPathCase (pathCases[i]);
        }

        beginTest ("resolveEffectiveChannelCount - multi-output preset: reverb widens, gain preserves mono");
        {
            ChannelResolutionGraph g (*this, { { "Input", "Input" }, { "Reverb", "ConvolutionReverb" }, { "Gain", "Gain" },
                                               { "ReverbOut", "Output" }, { "DryOut", "Output" } },
                                      { "Input>Reverb", "Reverb>ReverbOut", "Input>Gain", "Gain>DryOut" }, false);
            setWidths (g, 1, 0);
            g.graph->requestUnifiedRebuild (GraphRebuildCoordinator::ForcedRebuild);
            expectEquals (resolveEffectiveChannelCount (*g.graph, g.ids["ReverbOut"], 1), 2, "Reverb path widens mono to stereo (minimumOutputChannels=2 is a floor)");
            expectEquals (resolveEffectiveChannelCount (*g.graph, g.ids["DryOut"], 1), 1, "Dry/gain path preserves mono (gain is channel-transparent)");
        }

        auto twoOutputs = [this]
        {
            auto g = std::make_unique<ChannelResolutionGraph> (*this, std::initializer_list<std::pair<const char*, const char*>> {
                                                                   { "Input", "Input" }, { "OutputA", "Output" }, { "OutputB", "Output" } },
                                                               std::initializer_list<const char*> { "Input>OutputA", "Input>OutputB" }, false);
            for (auto* name : { "OutputA", "OutputB" })
            {
                auto* output = g->node<SorvelNodes::SorvelOutputNode> (name);
                expect (output != nullptr, {});
                if (output != nullptr)
                    output->setChannelCount (2);
            }
            return g;
        };
        auto channelsOf = [] (ChannelResolutionGraph& g, const char* name)
        {
            auto* output = g.node<SorvelNodes::SorvelOutputNode> (name);
            return output != nullptr ? output->getNumInputChannels() : -1;
        };

        beginTest ("applyOutputChannelCount - per-output only modifies target node");
        {
            auto g = twoOutputs();
            applyOutputChannelCount (*g->graph, 6, g->ids["OutputA"]);
            expectEquals (channelsOf (*g, "OutputA"), 6, "Target output should be updated to 6 channels");
            expectEquals (channelsOf (*g, "OutputB"), 2, "Non-target output should remain at 2 channels");
        }

        beginTest ("applyOutputChannelCount - zero target uses active output only");
        {
            auto g = twoOutputs();
            expect (g->graph->setActiveOutputNode (g->ids["OutputB"]), "OutputB should be selectable as the active render output");
            applyOutputChannelCount (*g->graph, 4, 0);
            expectEquals (channelsOf (*g, "OutputA"), 2, "Inactive output should remain unchanged when target is zero");
            expectEquals (channelsOf (*g, "OutputB"), 4, "Active output should receive the channel count when target is zero");
        }

        beginTest ("resolveEffectiveChannelCount - outputNodeId=0 resolves globally across all outputs");
        {
            ChannelResolutionGraph g (*this, { { "Input", "Input" }, { "Gain", "Gain" }, { "Converter", "ChannelConverter" },
                                               { "OutputA", "Output" }, { "OutputB", "Output" } },
                                      { "Input>Gain", "Gain>OutputA", "Input>Converter", "Converter>OutputB" }, false);
            setWidths (g, 1, 6);
            expectEquals (resolveEffectiveChannelCount (*g.graph, 0, 1), 6, "Global resolution should find explicit transform across all output paths");
        }

        for (size_t i = 2; i < pathCases.size(); ++i)
        {
            beginTest (pathCases[i].title);
            runPathCase (pathCases[i]);
        }

        // (1 + 0.7071 * 0.5 + 0.7071 * 0.3) / (1 + 2 * 0.7071), the LFE left out.
        runConvertCase ({ "convertChannels - 5.1 to stereo with distinct channel values", { 1.0f, 1.0f, 0.5f, 0.1f, 0.3f, 0.3f }, 2,
                          { 0.6486f, 0.6486f }, 0.01f });
        runConvertCase ({ "convertChannels - mono to 5.1 uses layout-aware placement", { 0.8f }, 6, { 0.8f, 0.8f, 0.8f, 0.08f, 0.8f, 0.8f }, 0.01f });
    }

private:
    /** Sets the Input node's width and, when the graph has one and converterChannels > 0, the converter's. */
    void setWidths (ChannelResolutionGraph& g, int inputChannels, int converterChannels)
    {
        auto* input = g.node<SorvelNodes::SorvelInputNode> ("Input");
        expect (input != nullptr, {});
        if (input != nullptr)
            input->setChannelCount (inputChannels);
        if (converterChannels > 0)
        {
            auto* converter = g.node<SorvelNodes::SorvelChannelConverterNode> ("Converter");
            expect (converter != nullptr, {});
            if (converter != nullptr)
                converter->setOutputChannels (converterChannels);
        }
    }
};

static ChannelCountResolutionTests channelCountResolutionTests;

} // namespace sorvel::tests
