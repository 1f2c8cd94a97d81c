// Taps inside a live graph: the factory's tap nodes and their shared cores,
// the tap names, the fan-out root a build puts over a graph with taps, the
// channels a bound tap is fed, and the rule that taps never change the audio.

#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"
#include "unit/graph/UnifiedBuildTestSupport.h"

#include <sorvel_core/Models/NodeGraph/NodeTypeNames.h>
#include <sorvel_core/Models/NodeGraph/TapCoreRegistry.h>
#include <sorvel_core/Models/NodeGraph/TapFanoutNode.h>
#include <sorvel_core/Models/NodeGraph/UnifiedBuilderNodes.h>
#include <sorvel_core/Models/NodeGraph/UnifiedGraphBuilder.h>
#include <sorvel_core/Models/SorvelNodes/analysis/SorvelTapVisualizationNode.h>
#include <sorvel_core/utils/NullUndoHost.h>

#include <atomic>
#include <thread>

namespace sorvel::tests
{
using namespace SorvelNodes;

namespace tap_topology
{
    /** Writes every value of every snapshot before the audio path sees it: a tap core gone wrong. */
    class ScribblingTapCore final : public SorvelTapProcessingCore
    {
    public:
        ScribblingTapCore() : SorvelTapProcessingCore (900, 8) {}
        juce::String getName() const override { return "ScribblingTap"; }

    protected:
        void analyseBlock (const AudioView& block) override
        {
            for (uint32_t c = 0; c < block.getNumChannels(); ++c)
                std::fill_n (block.getChannel (c), block.getNumFrames(), 9.0f);
            throw std::runtime_error ("tap failed");
        }
    };

    /** Publishes snapshots whose values all equal a running counter. */
    class CountingTapCore final : public SorvelTapProcessingCore
    {
    public:
        CountingTapCore() : SorvelTapProcessingCore (901, 256) {}
        juce::String getName() const override { return "CountingTap"; }
        void publishNext()
        {
            TapSnapshot s;
            s.values.fill ((float) ++counter);
            publishSnapshot (s, 1);
        }
        int counter = 0;
    };

    /** Renders blocks of a sine through the graph's processBlock; returns every output sample. */
    std::vector<float> renderThroughGraph (SorvelNodeGraph& graph, int blocks)
    {
        std::vector<float> samples;
        juce::AudioBuffer<float> in (2, 512), out (2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    in.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (b * 512 + i) / 48000.0));
            graph.processBlock (in, out, midi, b * 512 / 48000.0);
            for (int c = 0; c < 2; ++c)
                samples.insert (samples.end(), out.getReadPointer (c), out.getReadPointer (c) + 512);
        }
        return samples;
    }
}

class SorvelTapProcessingCoreTopologyActiveTests : public SorvelUnitTest
{
public:
    SorvelTapProcessingCoreTopologyActiveTests() : SorvelUnitTest ("SorvelTapProcessingCore Topology Active", "Nodes") {}

    void runTest() override
    {
        beginTest ("Adding \"Level Meter\" makes a LevelMeterTap node with a level-meter core");
        {
            TestableSorvelNodeGraph graph (NullUndoHost::instance(), nullptr);
            const auto id = graph.addNode ("Level Meter", {});
            expect (id != 0, graph.getLastNodeError().message);
            auto* info = graph.getNodeInfo (id);
            expect (info != nullptr && sorvel::canonicalNodeTypeName (info->nodeType) == "LevelMeterTap",
                    info != nullptr ? info->nodeType : juce::String ("no node"));
            auto* tap = dynamic_cast<SorvelTapVisualizationNode*> (graph.getAudioNode (id));
            expect (tap != nullptr, "the node is a tap visualisation node");
            if (tap != nullptr)
            {
                expectEquals (tap->getTypeName(), juce::String ("LevelMeterTap"));
                expectEquals (tap->getTapType(), juce::String ("LevelMeterTap"));
                expect (dynamic_cast<SorvelLevelMeterTapProcessingCore*> (tap->getTapCore().get()) != nullptr, "with a level-meter core");
            }
        }

        beginTest ("Two spellings for one id make two node objects sharing one core");
        {
            TestableSorvelNodeGraph graph (NullUndoHost::instance(), nullptr);
            auto a = std::dynamic_pointer_cast<SorvelTapVisualizationNode> (graph.createNodeOfType ("Level Meter Tap", 4242));
            auto b = std::dynamic_pointer_cast<SorvelTapVisualizationNode> (graph.createNodeOfType ("LevelMeterTap", 4242));
            expect (a != nullptr && b != nullptr && a != b, "two node objects");
            if (a != nullptr && b != nullptr)
            {
                expect (a->getTapCore() != nullptr && a->getTapCore() == b->getTapCore(), "one shared core");
                expect (a->getTapCore() == TapCoreRegistry::getOrCreateLevelMeterCore (graph.getNodeRegistry(), 4242), "the registry's core");
            }

            auto other = TapCoreRegistry::getOrCreateLevelMeterCore (graph.getNodeRegistry(), 4243);
            expect (other != a->getTapCore(), "another id has its own core");

            // An id that changes kind gets a fresh core; the old owners keep theirs.
            auto spectrum = TapCoreRegistry::getOrCreateSpectrumCore (graph.getNodeRegistry(), 4242);
            expect (spectrum != nullptr && a->getTapCore() != nullptr);
            expect (TapCoreRegistry::getOrCreateLevelMeterCore (graph.getNodeRegistry(), 4242) != a->getTapCore());
        }

        beginTest ("Tap names are exact and case-sensitive");
        {
            struct Case { const char* name; bool tap; };
            const Case cases[] = { { "Spectrum Analyzer Tap", true }, { "spectrum analyzer tap", false }, { "Spectrum Tap", true },
                                   { "SpectrumAnalyzerTap", true }, { "LevelMeterTap", true }, { "Level Meter Tap", true },
                                   { "levelmetertap", false }, { "Level Meter", false }, { "PhaseCorrelationTap", true },
                                   { "Phase Correlation Tap", true }, { "Waveform Scope Tap", true }, { "Vector Scope Tap", true },
                                   { "Gain", false } };
            for (auto& c : cases)
                expect (NodeTypeUtils::isTapNodeAnyVariant (c.name) == c.tap, c.name);
        }

        beginTest ("A graph with a level-meter tap gets the fan-out root; without taps it keeps its root");
        {
            auto plain = unified::makeInputGainOutput (0.0f);
            UnifiedGraphBuilder plainBuilder (*plain.graph);
            auto plainHandle = plainBuilder.buildUnifiedGraph (std::nullopt, nullptr, true);
            expect (plainHandle.root != nullptr, plainHandle.error);
            expect (dynamic_cast<SorvelUnifiedOutputNode*> (plainHandle.root.get()) != nullptr);
            expectEquals ((uint64_t) plainHandle.root->getNodeProperties().nodeID >> 32, (uint64_t) 0);

            auto tapped = unified::makeInputGainOutput (0.0f);
            const auto tap = tapped.graph->addNode ("LevelMeterTap", {});
            tapped.graph->connectNodes (tapped.gain, 0, tap, 0);
            UnifiedGraphBuilder builder (*tapped.graph);
            auto handle = builder.buildUnifiedGraph (std::nullopt, nullptr, true);
            expect (handle.root != nullptr, handle.error);
            const auto rootId = (uint64_t) handle.root->getNodeProperties().nodeID;
            expect (rootId >= 0xBFAD000000000000ull && rootId <= 0xBFAD0000FFFFFFFFull, "root id " + juce::String::toHexString ((juce::int64) rootId));
        }

        beginTest ("A tap with connections into channels 0 and 1 is fed two channels");
        {
            auto c = unified::makeInputGainOutput (0.0f);
            const auto tap = c.graph->addNode ("Level Meter Tap", {});
            c.graph->connectNodes (c.gain, 0, tap, 0);
            c.graph->connectNodes (c.gain, 1, tap, 1);
            auto core = TapCoreRegistry::getOrCreateLevelMeterCore (c.graph->getNodeRegistry(), tap);

            UnifiedGraphBuilder builder (*c.graph);
            auto handle = builder.buildUnifiedGraph (std::nullopt, nullptr, true);
            auto* fanout = dynamic_cast<sorvel::graph::TapFanoutNode*> (handle.root.get());
            expect (fanout != nullptr && fanout->getBranches().size() == 1, "one branch");
            if (fanout != nullptr && ! fanout->getBranches().empty())
            {
                const auto& branch = fanout->getBranches().front();
                expect (branch.core == core, "the branch feeds the tap's shared core");
                expectEquals (branch.channelCount, 2);
                expect (branch.usesResolvedSources && branch.wholeBlock);
            }

            c.graph->prepareToPlay (48000.0, 512);
            tap_topology::renderThroughGraph (*c.graph, 4);
            expectEquals (core->getNumInputChannels(), 2, "the configured input channel count");
            expect (core->analysisEnabled.load());
        }

        beginTest ("Input -> Gain (-6 dB) -> Output: identical samples with a level-meter tap, and the tap reads the gain's level");
        {
            auto plain = unified::makeInputGainOutput (-6.0f);
            auto tapped = unified::makeInputGainOutput (-6.0f);
            const auto tap = tapped.graph->addNode ("LevelMeterTap", {});
            tapped.graph->connectNodes (tapped.gain, 0, tap, 0);
            tapped.graph->connectNodes (tapped.gain, 1, tap, 1);
            auto core = TapCoreRegistry::getOrCreateLevelMeterCore (tapped.graph->getNodeRegistry(), tap);

            plain.graph->prepareToPlay (48000.0, 512);
            tapped.graph->prepareToPlay (48000.0, 512);
            expect (tapped.graph->getLastRebuildResult().succeeded(), tapped.graph->getLastRebuildResult().message);

            const auto a = tap_topology::renderThroughGraph (*plain.graph, 100);
            const auto b = tap_topology::renderThroughGraph (*tapped.graph, 100);
            expect (a == b, "sample-identical output");

            float outputPeak = 0.0f;
            for (auto v : b)
                outputPeak = std::max (outputPeak, std::abs (v));
            expectWithinAbsoluteError (outputPeak, 0.5f * juce::Decibels::decibelsToGain (-6.0f), 1.0e-3f, "the gain is in the path");

            SorvelTapProcessingCore::TapSnapshot s;
            expect (core->readLatestSnapshot (s), "the tap published");
            expectEquals ((int) s.values[48], 2);
            expectWithinAbsoluteError (s.values[0], outputPeak, 1.0e-4f, "the tap's peak is the gain's output level");
            expectWithinAbsoluteError (s.values[16], outputPeak / std::sqrt (2.0f), 2.0e-3f, "and its RMS");
        }

        beginTest ("An unconnected tap is fed silence with its analysis off; connecting it switches analysis on");
        {
            auto c = unified::makeInputGainOutput (0.0f);
            const auto tap = c.graph->addNode ("SpectrumTap", {});
            auto core = TapCoreRegistry::getOrCreateSpectrumCore (c.graph->getNodeRegistry(), tap);
            UnifiedGraphBuilder builder (*c.graph);
            auto handle = builder.buildUnifiedGraph (std::nullopt, nullptr, true);
            auto* fanout = dynamic_cast<sorvel::graph::TapFanoutNode*> (handle.root.get());
            expect (fanout != nullptr && fanout->getBranches().size() == 1 && fanout->getBranches().front().channelCount == 0);
            expect (! core->analysisEnabled.load() && core->resetRequested.load(), "analysis off, reset requested");

            c.graph->connectNodes (c.input, 0, tap, 0);
            auto again = builder.buildUnifiedGraph (std::nullopt, nullptr, true);
            expect (core->analysisEnabled.load(), "the next build switches it on");
        }

        beginTest ("A tap core that writes into its block and throws leaves the audio path untouched");
        {
            auto source = std::make_unique<unified::ConstantChannelsSource> (2, 0.25f);
            auto* sourcePtr = source.get();

            std::vector<sorvel::graph::TapFanoutNode::Branch> branches (2);
            auto bad = std::make_shared<tap_topology::ScribblingTapCore>();
            branches[0].core = bad;
            branches[0].usesResolvedSources = true;
            branches[0].wholeBlock = true;
            branches[0].channelCount = 2;
            branches[0].slots[0] = { sourcePtr, 0, true, false };
            branches[0].slots[1] = { sourcePtr, 1, true, false };
            branches[1].core = std::make_shared<tap_topology::ScribblingTapCore>();
            branches[1].wholeBlock = true;

            auto fanout = std::make_unique<sorvel::graph::TapFanoutNode> (std::move (source), std::move (branches),
                                                                          sorvel::graph::TapFanoutNode::makeNodeId());
            unified::PreparedRender render (std::move (fanout), 2, 48000.0, 512);
            const auto& out = render.render (3);
            expectEquals (out.getView().getChannel (0)[10], 0.25f);
            expectEquals (out.getView().getChannel (1)[511], 0.5f);
            expect (bad->getBlocksSeen() == 3, "the tap ran and failed every block");
        }

        beginTest ("Readers take whole snapshots while the writer publishes");
        {
            tap_topology::CountingTapCore core;
            std::atomic<bool> done { false };
            std::atomic<int> torn { 0 }, read { 0 };
            std::thread reader ([&]
            {
                SorvelTapProcessingCore::TapSnapshot s;
                for (;;)
                {
                    const bool finished = done.load();
                    while (core.popSnapshot (s))
                    {
                        read.fetch_add (1);
                        for (auto v : s.values)
                            if (v != s.values[0])
                            {
                                torn.fetch_add (1);
                                break;
                            }
                    }
                    if (finished)
                        break;
                }
            });
            for (int i = 0; i < 200000; ++i)
                core.publishNext();
            done.store (true);
            reader.join();
            expectEquals (torn.load(), 0, "no snapshot mixed two updates");
            expect (read.load() > 0, "the reader saw snapshots");
        }
    }
};

static SorvelTapProcessingCoreTopologyActiveTests sorvelTapProcessingCoreTopologyActiveTests;

} // namespace sorvel::tests
