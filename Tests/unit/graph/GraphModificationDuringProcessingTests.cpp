// Topology changes between offline render clones: each clone taken after an
// edit of the source graph must carry a generation built for the new
// topology, and a node whose output count changes asks the graph for a
// rebuild from the message thread that leaves the graph playable.

#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"
#include "unit/nodes/MessageThreadTestHelpers.h"

#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelSplitterNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainNode.h>
#include <sorvel_core/Models/SorvelNodes/splitter/SorvelBandSplitterNode.h>
#include <sorvel_core/utils/NullUndoHost.h>

#include <atomic>
#include <cmath>

namespace sorvel::tests::graph_modification
{

namespace
{
    constexpr double graphModRate = 48000.0;
    constexpr int graphModBlock = 512;

    std::unique_ptr<TestableSorvelNodeGraph> graphModMakeGraph()
    {
        return std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
    }

    /** Every channel gets amplitude · sin(2π f j / 48000), phase 0 at the block start. */
    void graphModFillSine (juce::AudioBuffer<float>& buffer, double frequency, float amplitude)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int j = 0; j < buffer.getNumSamples(); ++j)
                buffer.setSample (c, j, (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * j / graphModRate)));
    }

    float graphModRms (const juce::AudioBuffer<float>& buffer)
    {
        double sum = 0.0;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int j = 0; j < buffer.getNumSamples(); ++j)
                sum += (double) buffer.getSample (c, j) * buffer.getSample (c, j);
        const auto count = buffer.getNumChannels() * buffer.getNumSamples();
        return count > 0 ? (float) std::sqrt (sum / count) : 0.0f;
    }

    void graphModConnectStereo (SorvelNodeGraph& graph, uint32_t from, uint32_t to)
    {
        graph.connectNodes (from, 0, to, 0, -1);
        graph.connectNodes (from, 1, to, 1, -1);
    }

    void graphModDisconnectStereo (SorvelNodeGraph& graph, uint32_t from, uint32_t to)
    {
        graph.disconnectNodes (from, 0, to, 0, -1);
        graph.disconnectNodes (from, 1, to, 1, -1);
    }

    int graphModLiveNodeCount (SorvelNodeGraph& graph)
    {
        int live = 0;
        for (auto id : graph.getAllNodeIds())
            live += graph.getNode (id) != nullptr ? 1 : 0;
        return live;
    }

    /** A clone of the source graph prepared for offline rendering at 48 kHz / 512,
        or null (with the reason in error) when either step failed. */
    std::unique_ptr<SorvelNodeGraph> graphModReadyClone (SorvelNodeGraph& source, juce::String& error)
    {
        source.flushPendingParameterChangesForRender();
        auto clone = source.createRenderClone();
        if (clone == nullptr)
        {
            error = "no clone";
            return nullptr;
        }
        if (! clone->prepareOfflineRenderClone (graphModRate, graphModBlock, &error))
            return nullptr;
        return clone;
    }

    /** The case's fixed input and output buffers (2 × 512) and the block runs on a clone. */
    struct GraphModBlocks
    {
        juce::AudioBuffer<float> input { 2, graphModBlock };
        juce::AudioBuffer<float> output { 2, graphModBlock };
        juce::MidiBuffer midi;

        /** Fills the input once with the tone, processes it blocks times, returns the last output's RMS. */
        float process (SorvelNodeGraph& clone, float amplitude, int blocks = 1, double frequency = 1000.0)
        {
            graphModFillSine (input, frequency, amplitude);
            for (int b = 0; b < blocks; ++b)
                clone.processBlock (input, output, midi, -1.0);
            return graphModRms (output);
        }
    };

    juce::String graphModFixed (double v, int decimals) { return juce::String (v, decimals); }
}

//==============================================================================
class GenerationSwapTests : public SorvelUnitTest
{
public:
    GenerationSwapTests() : SorvelUnitTest ("Generation Swap Under Load", "Integration/GraphModification") {}

    void runTest() override
    {
        swapDuringTopologyChange();
        multipleSwaps();
        interleavedAddRemove();
    }

private:
    void swapDuringTopologyChange()
    {
        beginTest ("Generation swap during topology change maintains audio output");
        auto graph = graphModMakeGraph();
        const auto input = graph->addNode ("Input", "Input", { 0.0, 0.0 });
        const auto output = graph->addNode ("Output", "Output", { 200.0, 0.0 });
        graphModConnectStereo (*graph, input, output);
        graph->setActiveOutputNode (output);

        GraphModBlocks blocks;
        juce::String error;
        auto cloneA = graphModReadyClone (*graph, error);
        expect (cloneA != nullptr, "Clone before should be created: " + error);
        if (cloneA == nullptr)
            return;
        const auto before = blocks.process (*cloneA, 0.3f);
        expectGreaterThan (before, 0.1f, "Should produce audio before topology change");

        graphModDisconnectStereo (*graph, input, output);
        const auto gainId = graph->addNode ("Gain", "NewGain", { 100.0, 0.0 });
        auto* gain = dynamic_cast<SorvelNodes::SorvelGainNode*> (graph->getAudioNode (gainId));
        expect (gain != nullptr, "the inserted node is a gain node");
        if (gain == nullptr)
            return;
        gain->setGainDb (0.0f);
        graphModConnectStereo (*graph, input, gainId);
        graphModConnectStereo (*graph, gainId, output);

        auto cloneB = graphModReadyClone (*graph, error);
        expect (cloneB != nullptr, "Clone after should be created: " + error);
        if (cloneB == nullptr)
            return;
        const auto after = blocks.process (*cloneB, 0.3f);
        const auto ratio = before > 0.0f ? after / before : 0.0f;
        logMessage ("Generation swap: RMS before=" + graphModFixed (before, 4) + ", RMS after=" + graphModFixed (after, 4)
                    + ", ratio=" + graphModFixed (ratio, 2));
        expectGreaterThan (after, 0.1f, "Should produce audio after generation swap");
        expect (ratio > 0.8f && ratio < 1.2f, "Audio level should be similar before/after swap (ratio " + graphModFixed (ratio, 3) + ")");

        // The new generation carries the gain node: a step on the source shows in the next clone only.
        gain->setGainDb (6.0f);
        auto cloneC = graphModReadyClone (*graph, error);
        expect (cloneC != nullptr, error);
        if (cloneC != nullptr)
            expectWithinAbsoluteError (blocks.process (*cloneC, 0.3f, 5) / after, 1.995f, 0.05f, "the inserted node is on the path");
        expectWithinAbsoluteError (blocks.process (*cloneB, 0.3f) / before, 1.0f, 0.05f, "the earlier clone keeps its generation");
    }

    void multipleSwaps()
    {
        beginTest ("Multiple generation swaps maintain audio integrity");
        auto graph = graphModMakeGraph();
        const auto input = graph->addNode ("Input", "Input", { 0.0, 0.0 });
        const auto output = graph->addNode ("Output", "Output", { 400.0, 0.0 });
        graphModConnectStereo (*graph, input, output);
        graph->setActiveOutputNode (output);

        GraphModBlocks blocks;
        int valid = 0;
        for (int j = 0; j < 5; ++j)
        {
            const auto id = graph->addNode ("Gain", "Gain" + juce::String (j), { 50.0 + 60.0 * j, 50.0 });
            if (auto* gain = dynamic_cast<SorvelNodes::SorvelGainNode*> (graph->getAudioNode (id)))
                gain->setGainDb (0.0f);
            juce::String error;
            auto clone = graphModReadyClone (*graph, error);
            if (clone != nullptr && blocks.process (*clone, 0.3f) > 0.1f)
                ++valid;
        }
        logMessage ("Multiple swaps: " + juce::String (valid) + "/5 produced valid audio after generation swap");
        // Unconnected nodes never cut the passthrough path: every clone plays.
        expectEquals (valid, 5, "Most generation swaps should produce valid audio");
        expectEquals (graphModLiveNodeCount (*graph), 7, "Should have 7 nodes (Input, Output, 5 Gains)");
    }

    void interleavedAddRemove()
    {
        beginTest ("Concurrent add/remove maintains valid audio processing");
        auto graph = graphModMakeGraph();
        const auto input = graph->addNode ("Input", "Input", { 0.0, 0.0 });
        const auto output = graph->addNode ("Output", "Output", { 200.0, 0.0 });
        graphModConnectStereo (*graph, input, output);
        graph->setActiveOutputNode (output);

        GraphModBlocks blocks;
        int cycles = 0, validChecks = 0;
        for (int j = 0; j < 20; ++j)
        {
            const auto id = graph->addNode ("Gain", "TempGain" + juce::String (j), { 100.0, 50.0 });
            if (id != 0 && graph->removeNode (id))
                ++cycles;
            if (j % 5 == 4)
            {
                juce::String error;
                auto clone = graphModReadyClone (*graph, error);
                if (clone != nullptr && blocks.process (*clone, 0.3f) > 0.1f)
                    ++validChecks;
            }
        }
        logMessage ("Concurrent mods: " + juce::String (cycles) + " add/remove cycles, " + juce::String (validChecks) + "/4 audio checks valid");
        expectEquals (cycles, 20, "Most add/remove cycles should succeed");
        expectEquals (validChecks, 4, "Most audio checks should produce valid output");
        expectEquals (graphModLiveNodeCount (*graph), 2, "Should have only Input and Output after concurrent mods");
    }
};

static GenerationSwapTests generationSwapTests;

//==============================================================================
class AsyncGraphRebuildTests : public SorvelUnitTest
{
public:
    AsyncGraphRebuildTests() : SorvelUnitTest ("Async Graph Rebuild", "Integration/GraphModification") {}

    void runTest() override
    {
        ensureDispatchThread();
        splitterChangeCompletes();
        rapidSplitterChanges();
        audioAcrossRebuild();
        bandCountChangeRebuilds();
    }

private:
    /** A prepared source graph with a splitter-like node whose outputs-changed
        callback (the one the factory installs) is counted on delivery. */
    struct Fixture
    {
        std::unique_ptr<TestableSorvelNodeGraph> graph = graphModMakeGraph();
        uint32_t input = 0, node = 0, gain = 0, output = 0;
        std::shared_ptr<std::atomic<int>> delivered = std::make_shared<std::atomic<int>> (0);

        template <typename NodeType>
        NodeType* build (const juce::String& type, bool withGain)
        {
            input = graph->addNode ("Input", "Input", { 0.0, 0.0 });
            node = graph->addNode (type, "Splitter", { 100.0, 0.0 });
            if (withGain)
                gain = graph->addNode ("Gain", "Gain", { 200.0, 0.0 });
            output = graph->addNode ("Output", "Output", { 300.0, 0.0 });
            graph->connectNodes (input, 0, node, 0, -1);
            graph->connectNodes (node, 0, withGain ? gain : output, 0, -1);
            if (withGain)
                graph->connectNodes (gain, 0, output, 0, -1);
            graph->setActiveOutputNode (output);

            auto* typed = dynamic_cast<NodeType*> (graph->getAudioNode (node));
            if (typed == nullptr || typed->onOutputsChanged == nullptr)
                return nullptr;

            auto factoryHook = typed->onOutputsChanged;
            typed->onOutputsChanged = [factoryHook, counter = delivered] { factoryHook(); ++*counter; };
            graph->prepareToPlay (graphModRate, graphModBlock);
            return typed;
        }

        /** Waits (bounded) for the change callbacks to arrive on the message
            thread, then runs the graph's scheduled rebuild there the way its
            deferred tick does; true when the callbacks arrived. */
        bool settle (int callbacksBefore)
        {
            if (! waitUntil ([this, callbacksBefore] { return delivered->load() > callbacksBefore; }, 10000))
                return false;
            letPostedWorkRun();
            auto* g = graph.get();
            return MessageThreadInvoker::invokeBlocking ([g] { g->triggerPendingUnifiedRebuild(); return true; }, 5000);
        }
    };

    void splitterChangeCompletes()
    {
        beginTest ("ChannelSplitter parameter change completes without errors");
        Fixture f;
        auto* splitter = f.build<SorvelNodes::SorvelChannelSplitterNode> ("ChannelSplitter", false);
        expect (splitter != nullptr, "ChannelSplitter node should exist");
        if (splitter == nullptr)
            return;

        splitter->setNumOutputs (2);
        GraphModBlocks blocks;
        juce::String error;
        auto cloneA = graphModReadyClone (*f.graph, error);
        expect (cloneA != nullptr, "Render clone before change should be created: " + error);
        if (cloneA == nullptr)
            return;
        expectGreaterThan (blocks.process (*cloneA, 0.3f), 0.0f, "Initial processing should produce audio");

        logMessage ("Changing ChannelSplitter output count 2 -> 6");
        const auto rebuildsBefore = f.graph->getRebuildRecord().count;
        const auto callbacksBefore = f.delivered->load();
        splitter->setNumOutputs (6);
        expect (f.settle (callbacksBefore), "the outputs-changed callback arrives on the message thread");
        expectEquals (f.graph->getRebuildRecord().count, rebuildsBefore + 1, "the change rebuilt the graph once");
        expect (f.graph->getLastRebuildResult().succeeded(), f.graph->getLastRebuildResult().message);

        auto cloneB = graphModReadyClone (*f.graph, error);
        expect (cloneB != nullptr, "Render clone after change should be created: " + error);
        if (cloneB == nullptr)
            return;
        expectGreaterThan (blocks.process (*cloneB, 0.3f), 0.0f, "Processing after rebuild should produce audio");
        expectEquals (splitter->getNumOutputPins(), 6, "Output pin count should be updated");
        auto* cloned = dynamic_cast<SorvelNodes::SorvelChannelSplitterNode*> (cloneB->getAudioNode (f.node));
        expect (cloned != nullptr && cloned->getNumOutputPins() == 6, "the clone carries the new count");
        logMessage ("ChannelSplitter async rebuild completed successfully");
    }

    void rapidSplitterChanges()
    {
        beginTest ("Rapid ChannelSplitter changes don't cause deadlocks");
        Fixture f;
        auto* splitter = f.build<SorvelNodes::SorvelChannelSplitterNode> ("ChannelSplitter", false);
        expect (splitter != nullptr, "ChannelSplitter node should exist");
        if (splitter == nullptr)
            return;

        logMessage ("Performing rapid ChannelSplitter changes: 2->3->4->5->6->7->8->2");
        const auto rebuildsBefore = f.graph->getRebuildRecord().count;
        const auto callbacksBefore = f.delivered->load();
        for (int count : { 2, 3, 4, 5, 6, 7, 8, 2 })
        {
            splitter->setNumOutputs (count);
            f.graph->flushPendingParameterChangesForRender();
        }
        // The burst ends at the count it may have started from; whatever was
        // delivered, the scheduled rebuild coalesces it into at most one.
        const bool arrived = f.settle (callbacksBefore);
        expect (arrived, "the outputs-changed callback arrives on the message thread");
        expectLessOrEqual (f.graph->getRebuildRecord().count, rebuildsBefore + 1, "the burst rebuilds at most once");
        expect (f.graph->getLastRebuildResult().succeeded(), f.graph->getLastRebuildResult().message);

        GraphModBlocks blocks;
        juce::String error;
        auto clone = graphModReadyClone (*f.graph, error);
        expect (clone != nullptr, "Render clone after rapid changes should be created: " + error);
        if (clone == nullptr)
            return;
        expectGreaterThan (blocks.process (*clone, 0.3f), 0.0f, "Should process audio after rapid changes");
        expectEquals (splitter->getNumOutputPins(), 2, "Final state should be 2 outputs");
        logMessage ("Rapid changes completed without deadlocks");
    }

    void audioAcrossRebuild()
    {
        beginTest ("Audio remains valid before and after async rebuild");
        Fixture f;
        auto* splitter = f.build<SorvelNodes::SorvelChannelSplitterNode> ("ChannelSplitter", true);
        expect (splitter != nullptr, "ChannelSplitter node should exist");
        if (splitter == nullptr)
            return;

        splitter->setNumOutputs (2);
        GraphModBlocks blocks;
        juce::String error;
        auto cloneA = graphModReadyClone (*f.graph, error);
        expect (cloneA != nullptr, "Baseline clone should be created: " + error);
        if (cloneA == nullptr)
            return;
        const auto baseline = blocks.process (*cloneA, 0.3f);
        expectGreaterThan (baseline, 0.0f, "Baseline should produce audio");

        const auto callbacksBefore = f.delivered->load();
        splitter->setNumOutputs (4);
        expect (f.settle (callbacksBefore), "the outputs-changed callback arrives on the message thread");
        auto cloneB = graphModReadyClone (*f.graph, error);
        expect (cloneB != nullptr, "Rebuilt clone should be created: " + error);
        if (cloneB == nullptr)
            return;
        const auto rebuilt = blocks.process (*cloneB, 0.3f);
        expectGreaterThan (rebuilt, 0.0f, "Rebuilt graph should produce audio");
        const auto difference = baseline > 0.0f ? std::abs (rebuilt - baseline) / baseline : 1.0f;
        logMessage ("Audio continuity: baseline RMS=" + graphModFixed (baseline, 4) + ", rebuilt RMS=" + graphModFixed (rebuilt, 4)
                    + ", difference=" + graphModFixed (difference * 100.0, 2) + "%");
        expectLessThan (difference, 0.2f, "Audio should be reasonably consistent before/after rebuild");
    }

    void bandCountChangeRebuilds()
    {
        beginTest ("A band splitter's band-count change rebuilds the graph; the lowest band still carries a low tone");
        Fixture f;
        auto* bands = f.build<SorvelNodes::SorvelBandSplitterNode> ("BandSplitter", false);
        expect (bands != nullptr, "BandSplitter node should exist");
        if (bands == nullptr)
            return;

        bands->setNumBands (3);
        GraphModBlocks blocks;
        juce::String error;
        auto cloneA = graphModReadyClone (*f.graph, error);
        expect (cloneA != nullptr, error);
        if (cloneA == nullptr)
            return;
        // 50 Hz lies well below the lowest crossover: band 1 carries it at about full level.
        const auto baseline = blocks.process (*cloneA, 0.3f, 40, 50.0);
        expectGreaterThan (baseline, 0.05f, "the lowest band carries the low tone");

        const auto rebuildsBefore = f.graph->getRebuildRecord().count;
        const auto callbacksBefore = f.delivered->load();
        bands->setNumBands (5);
        expect (f.settle (callbacksBefore), "the outputs-changed callback arrives on the message thread");
        expectEquals (f.graph->getRebuildRecord().count, rebuildsBefore + 1, "the band-count change rebuilt the graph once");
        expect (f.graph->getLastRebuildResult().succeeded(), f.graph->getLastRebuildResult().message);

        auto cloneB = graphModReadyClone (*f.graph, error);
        expect (cloneB != nullptr, error);
        if (cloneB == nullptr)
            return;
        auto* cloned = dynamic_cast<SorvelNodes::SorvelBandSplitterNode*> (cloneB->getAudioNode (f.node));
        expect (cloned != nullptr && cloned->getNumBands() == 5, "the clone carries 5 bands");
        expectWithinAbsoluteError (blocks.process (*cloneB, 0.3f, 40, 50.0) / baseline, 1.0f, 0.1f, "the low tone keeps its level");
    }
};

static AsyncGraphRebuildTests asyncGraphRebuildTests;

} // namespace sorvel::tests::graph_modification
