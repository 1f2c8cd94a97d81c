// The unified build from the graph to audio: the builder's root for a plain
// chain and for a chosen output, and the graph's own block processing over
// the installed generation.

#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"
#include "UnifiedBuildTestSupport.h"

#include <sorvel_core/Models/NodeGraph/GraphGenerationManager.h>
#include <sorvel_core/Models/NodeGraph/UnifiedGraphBuilder.h>
#include <sorvel_core/Models/NodeGraph/UnifiedBuilderNodes.h>
#include <sorvel_core/utils/NullUndoHost.h>

#include <cmath>
#include <thread>

namespace sorvel::tests
{
using unified::peakOf;
using unified::sineBlock;

class UnifiedOutputIntegrationTests : public SorvelUnitTest
{
public:
    UnifiedOutputIntegrationTests() : SorvelUnitTest ("Unified Output Integration", "Channel Agnostic") {}

    /** Input -> Gain -> Output with the gain doubling the level. */
    static unified::InputGainOutput makeDoublingChain()
    {
        return unified::makeInputGainOutput (20.0f * std::log10 (2.0f));
    }

    void runTest() override
    {
        beginTest ("Build unified graph: Input -> Gain -> Output gives an output root over the chain");
        {
            auto c = makeDoublingChain();
            UnifiedGraphBuilder builder (*c.graph);
            auto handle = builder.buildUnifiedGraph (std::nullopt, nullptr, true);
            expect (handle.root != nullptr, "Unified graph should build successfully: " + handle.error);
            expect (dynamic_cast<SorvelUnifiedOutputNode*> (handle.root.get()) != nullptr, "the root is the unified output node");
            expectEquals ((int) builder.getLastOutputNodeId(), (int) c.output, "Should have effective output node");
            expect (handle.generation != nullptr && handle.generation->processingCores.count (c.gain) == 1,
                    "the generation holds the gain's core");
        }

        beginTest ("Override output node in multi-output graph");
        {
            auto c = makeDoublingChain();
            const auto second = c.graph->addNode ("Output", "Second Output", {});
            c.graph->connectNodes (c.input, 0, second, 0);
            c.graph->setActiveOutputNode (c.output);

            UnifiedGraphBuilder builder (*c.graph);
            auto chosen = builder.buildUnifiedGraph (second, nullptr, true);
            expect (chosen.root != nullptr, chosen.error);
            expectEquals ((int) builder.getLastOutputNodeId(), (int) second);

            auto active = builder.buildUnifiedGraph (std::nullopt, nullptr, true);
            expect (active.root != nullptr, active.error);
            expectEquals ((int) builder.getLastOutputNodeId(), (int) c.output, "without an override the active output is built");

            auto wrongType = builder.buildUnifiedGraph (c.gain, nullptr, true);
            expect (wrongType.root == nullptr, "an override naming a node of another type gives no graph");
        }

        beginTest ("Headless Input -> Gain (+6 dB) -> Output at 48000/512: a 0.25 sine comes out at peak 0.5");
        {
            auto c = makeDoublingChain();
            c.graph->prepareToPlay (48000.0, 512);
            expect (c.graph->getLastRebuildResult().succeeded(), c.graph->getLastRebuildResult().message);

            auto in = sineBlock (2, 512, 0.25f);
            juce::AudioBuffer<float> out (2, 512);
            juce::MidiBuffer midi;
            for (int block = 0; block < 20; ++block)
                c.graph->processBlock (in, out, midi, block * 512 / 48000.0);

            expectWithinAbsoluteError (peakOf (out), 0.5f, 1.0e-4f);
        }

        beginTest ("A block longer than the prepared size is processed in chunks of that size");
        {
            auto c = makeDoublingChain();
            c.graph->prepareToPlay (48000.0, 512);
            auto in = sineBlock (2, 512 * 3 + 100, 0.25f);
            juce::AudioBuffer<float> out (2, in.getNumSamples());
            juce::MidiBuffer midi;
            for (int block = 0; block < 10; ++block)
                c.graph->processBlock (in, out, midi, 0.0);

            // Every chunk, the short last one included, carries the doubled signal.
            const int starts[] = { 0, 512, 1024, 1536 };
            for (auto s : starts)
                expectWithinAbsoluteError (out.getMagnitude (0, s, std::min (100, out.getNumSamples() - s)), 0.5f, 1.0e-4f,
                                           "chunk at " + juce::String (s));
        }

        beginTest ("Two threads calling processBlock at once: one of them gets silence, nothing crashes");
        {
            auto c = makeDoublingChain();
            c.graph->prepareToPlay (48000.0, 512);
            auto in = sineBlock (2, 512, 0.25f);

            std::atomic<int> silentBlocks { 0 }, soundBlocks { 0 };
            const auto fallbacksBefore = c.graph->getSilentFallbackCount();
            auto play = [&]
            {
                juce::AudioBuffer<float> out (2, 512);
                juce::MidiBuffer midi;
                for (int i = 0; i < 2000; ++i)
                {
                    c.graph->processBlock (in, out, midi, 0.0);
                    (peakOf (out) == 0.0f ? silentBlocks : soundBlocks).fetch_add (1);
                }
            };
            std::thread a (play), b (play);
            a.join();
            b.join();

            expect (soundBlocks.load() > 0, "blocks that ran alone carry sound");
            expectEquals ((int64_t) silentBlocks.load(), c.graph->getSilentFallbackCount() - fallbacksBefore,
                          "every silent block is a counted fallback (the other thread was processing)");
        }
    }
};

static UnifiedOutputIntegrationTests unifiedOutputIntegrationTests;

} // namespace sorvel::tests
