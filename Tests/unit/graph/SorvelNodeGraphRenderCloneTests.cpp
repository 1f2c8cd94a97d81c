#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <sorvel_core/Models/NodeGraph/GraphSerializer.h>
#include <sorvel_core/Models/NodeGraph/ProcessingCoreRegistry.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>

#include <cmath>
#include <functional>
#include <stdexcept>

namespace sorvel::tests
{
namespace
{
constexpr const char* renderCloneTraceChildSwitch = "SORVEL_RENDER_CLONE_TRACE_CHILD";
constexpr const char* renderCloneTraceChildSuite = "SorvelNodeGraph Render Clone Trace Child";

struct RenderCloneChain
{
    std::unique_ptr<TestableSorvelNodeGraph> graph;
    uint32_t input = 0, gain = 0, output = 0;
};

/** Input -> Gain -> Output; connectOutput false leaves the Output unfed. */
RenderCloneChain makeRenderCloneChain (float gainDb, bool connectOutput = true)
{
    RenderCloneChain c;
    c.graph = std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
    c.input = c.graph->addNode ("Input", "Input", {});
    c.gain = c.graph->addNode ("Gain", "Gain", {});
    c.output = c.graph->addNode ("Output", "Output", {});
    c.graph->connectNodes (c.input, 0, c.gain, 0, -1);
    c.graph->connectNodes (c.input, 1, c.gain, 1, -1);
    if (connectOutput)
    {
        c.graph->connectNodes (c.gain, 0, c.output, 0, -1);
        c.graph->connectNodes (c.gain, 1, c.output, 1, -1);
    }
    c.graph->setNodeParameter (c.gain, "gainDb", gainDb);
    return c;
}

/** The payload with one more connection, written into the document as the loader reads it. */
RenderClonePayload renderCloneAddDocumentLink (const RenderClonePayload& payload, uint32_t from, uint32_t to)
{
    auto preset = payload.state.getProperty ("presetVar").clone();
    auto* object = preset.getDynamicObject();
    auto tree = jsonVarToValueTree (object->getProperty ("graph"));

    std::function<juce::ValueTree (juce::ValueTree)> findLink = [&findLink] (juce::ValueTree t) -> juce::ValueTree
    {
        if (t.hasProperty ("sourceNodeId") && t.hasProperty ("destNodeId"))
            return t;
        for (auto child : t)
            if (auto found = findLink (child); found.isValid())
                return found;
        return {};
    };

    auto link = findLink (tree);
    auto extra = link.createCopy();
    extra.setProperty ("sourceNodeId", (int) from, nullptr);
    extra.setProperty ("destNodeId", (int) to, nullptr);
    link.getParent().appendChild (extra, nullptr);
    object->setProperty ("graph", valueTreeToJsonVar (tree));

    RenderClonePayload out;
    out.state = juce::ValueTree ("RenderClonePayload");
    out.state.setProperty ("presetVar", preset, nullptr);
    return out;
}

float renderCloneLastSample (SorvelNodeGraph& graph, float level, int channels, int blocks = 1)
{
    juce::AudioBuffer<float> in (channels, 512), out (channels, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < blocks; ++block)
    {
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (in.getWritePointer (c), level, 512);
        graph.processBlock (in, out, midi, block * 512 / 44100.0);
    }
    return out.getSample (0, 511);
}
}

/** Render clones of a graph and the graph's render face: clone building and
    preparation, priming, dither suppression, fingerprints and the
    core-reusing build. */
class SorvelNodeGraphRenderCloneTests : public SorvelUnitTest
{
public:
    SorvelNodeGraphRenderCloneTests() : SorvelUnitTest ("SorvelNodeGraph Render Clone", "Models/SorvelNodeGraph") {}

    void runTest() override
    {
        nestedBatchesOnPreparedGraph();
        cloneRendersTheGain();
        outputWidening();
        refusals();
        unreachableOutput();
        ditherSuppression();
        fingerprints();
        lightweightCounter();
        preparationPass();
        outputSettings();
        traceLines();
    }

private:
    void nestedBatchesOnPreparedGraph()
    {
        beginTest ("Two nested batches with 20 edits on a prepared graph: one rebuild and one Topology message");

        auto c = makeRenderCloneChain (0.0f);
        c.graph->prepareToPlay (44100.0, 512);
        const auto rebuildsBefore = c.graph->getRebuildRecord().count;

        int topology = 0;
        c.graph->addChangeCallback ([&topology] (int type) { if (type == (int) ChangeType::Topology) ++topology; });

        c.graph->beginBatchOperation();
        std::vector<uint32_t> added;
        for (int i = 0; i < 6; ++i)
            added.push_back (c.graph->addNode ("Gain", "G" + juce::String (i), {}));
        c.graph->beginBatchOperation();
        for (int i = 0; i < 6; ++i)
            c.graph->connectNodes (i == 0 ? c.input : added[(size_t) i - 1], 0, added[(size_t) i], 0, -1);
        for (int i = 0; i < 8; ++i)
            c.graph->setNodePosition (added[(size_t) (i % 6)], { 10.0 * i, 0.0 });
        c.graph->endBatchOperation();
        expectEquals (c.graph->getRebuildRecord().count, rebuildsBefore, "the inner end rebuilds nothing");
        c.graph->endBatchOperation();

        // The twenty edits announce nothing; the outer end announces once and
        // asks once, and that request makes exactly one rebuild.
        expectEquals (topology, 1, "one Topology message for the whole batch");
        c.graph->triggerPendingUnifiedRebuild();
        c.graph->triggerPendingUnifiedRebuild();
        expectEquals (c.graph->getRebuildRecord().count, rebuildsBefore + 1, "one rebuild at the outer end");
    }

    void cloneRendersTheGain()
    {
        beginTest ("A clone of Input -> Gain (-6 dB) -> Output at 44100/512 renders 0.5 as 0.2506");

        auto c = makeRenderCloneChain (-6.0f);
        auto clone = c.graph->createRenderClone();
        expect (clone != nullptr, "the clone is built");
        if (clone == nullptr)
            return;

        expect (clone->isOfflineRenderCloneGraph());
        juce::String error;
        expect (clone->prepareOfflineRenderClone (44100.0, 512, &error), error);
        expect (error.isEmpty());
        expectWithinAbsoluteError (renderCloneLastSample (*clone, 0.5f, 2), 0.2506f, 1.0e-4f);

        // The clone is independent: editing it leaves the source alone.
        clone->setNodeParameter (c.gain, "gainDb", 0.0f);
        expectWithinAbsoluteError (c.graph->getNodeParameter (c.gain, "gainDb"), -6.0f, 1.0e-4f);
    }

    void outputWidening()
    {
        beginTest ("A connection into Output channel 5 widens the output node to 6 channels during priming");

        auto c = makeRenderCloneChain (0.0f);
        c.graph->connectNodes (c.gain, 1, c.output, 5, -1);
        auto clone = c.graph->createRenderClone();
        expect (clone != nullptr);
        if (clone == nullptr)
            return;

        auto* output = dynamic_cast<SorvelNodes::SorvelOutputNode*> (clone->getNode (c.output));
        expect (output != nullptr);
        if (output == nullptr)
            return;
        output->setChannelCount (2);

        juce::String error;
        expect (clone->prepareOfflineRenderClone (44100.0, 512, &error), error);
        expectEquals (output->getChannelCount(), 6);
        expectEquals ((int) clone->getCurrentOutputChannels(), 6);
        expectEquals (clone->getRenderOutputSettings().outputChannels, 6);
    }

    void refusals()
    {
        beginTest ("A cyclic document, a missing document and invalid settings are refused with their reasons");

        auto c = makeRenderCloneChain (0.0f);
        const auto payload = c.graph->createRenderClonePayload();
        expect (payload.isValid() && payload.isOfflineRenderClone && payload.forceUnifiedInputPassthrough);

        struct Case { const char* name; RenderClonePayload payload; const char* reason; };
        RenderClonePayload noDocument;
        noDocument.state = juce::ValueTree ("RenderClonePayload");
        const Case cases[] = {
            { "cyclic document", renderCloneAddDocumentLink (payload, c.gain, c.input), "cycle" },
            { "no presetVar", noDocument, "payload missing or empty presetVar" },
            { "invalid state", RenderClonePayload {}, "invalid render clone payload" },
        };
        for (const auto& k : cases)
        {
            juce::String error;
            auto clone = SorvelNodeGraph::buildOfflineRenderClone (k.payload, nullptr, &error);
            expect (clone == nullptr, k.name);
            expect (error.contains (k.reason), juce::String (k.name) + ": " + error);
        }

        // The same document without the extra link clones fine (the fixture is sound).
        expect (SorvelNodeGraph::buildOfflineRenderClone (payload, nullptr) != nullptr);

        auto clone = SorvelNodeGraph::buildOfflineRenderClone (payload, nullptr);
        const auto revision = clone->getGraphRevision();
        for (auto [rate, block] : { std::pair<double, int> { 0.0, 512 }, { 44100.0, 0 }, { -1.0, 512 } })
        {
            juce::String error;
            expect (! clone->prepareOfflineRenderClone (rate, block, &error));
            expectEquals (error, juce::String ("Invalid playback settings (sampleRate/blockSize)"));
        }
        expectEquals (clone->getGraphRevision(), revision, "the graph is unchanged");
        expectEquals (clone->getRebuildRecord().count, 0, "nothing was built");
    }

    void unreachableOutput()
    {
        beginTest ("A clone whose output cannot be reached fails to prepare and to prime instead of rendering silence");

        auto c = makeRenderCloneChain (0.0f, false);
        auto clone = c.graph->createRenderClone();
        expect (clone != nullptr);
        if (clone == nullptr)
            return;

        juce::String error;
        expect (! clone->prepareOfflineRenderClone (44100.0, 512, &error));
        expect (error.startsWith ("Topology rebuild failed: "), error);
        expect (! clone->primeForOfflineRender(), "priming reports the failed rebuild");

        auto ok = makeRenderCloneChain (0.0f);
        auto good = ok.graph->createRenderClone();
        expect (good->prepareOfflineRenderClone (44100.0, 512));
        expect (good->primeForOfflineRender(), "priming a buildable clone succeeds");
    }

    void ditherSuppression()
    {
        beginTest ("Two overlapping dithering suppressors: releasing the first keeps dither suppressed");

        auto c = makeRenderCloneChain (0.0f);
        c.graph->prepareToPlay (44100.0, 512);
        auto core = std::dynamic_pointer_cast<SorvelNodes::OutputProcessingCore> (
            c.graph->getNodeRegistry().getProcessingCoreRegistry().find (c.output));
        expect (core != nullptr, "the output has a core");
        if (core == nullptr)
            return;

        auto first = c.graph->acquireDitheringSuppressor();
        auto second = c.graph->acquireDitheringSuppressor();
        expect (first.isActive() && second.isActive());
        expect (core->isDitheringSuppressed());

        first.reset();
        expect (core->isDitheringSuppressed(), "the second suppressor still holds");
        first.reset();
        expect (core->isDitheringSuppressed(), "a second release of the first does nothing");

        auto moved = std::move (second);
        expect (core->isDitheringSuppressed());
        moved.reset();
        expect (! core->isDitheringSuppressed(), "dither returns with the last release");

        SorvelNodeGraph empty (NullUndoHost::instance(), nullptr);
        empty.clearGraph();
        expect (! empty.acquireDitheringSuppressor().isActive(), "no Output: an empty suppressor");
    }

    void fingerprints()
    {
        beginTest ("Fingerprints: save, load, save keeps the hash; audible edits move it");

        auto c = makeRenderCloneChain (-3.0f);
        const auto first = c.graph->computeGraphFingerprint();
        expectEquals (first.nodeCount, 3);
        expectEquals (first.connectionCount, 4);
        expect (c.graph->computeGraphFingerprint().hash == first.hash, "stable for an unchanged graph");

        const auto saved = c.graph->getGraphSerializer().saveCompletePresetState (nullptr);
        TestableSorvelNodeGraph loaded (NullUndoHost::instance(), nullptr);
        expect (loaded.getGraphSerializer().loadCompletePresetState (saved, nullptr, true));
        const auto reloaded = loaded.computeGraphFingerprint();
        expect (reloaded.hash == first.hash, "save, load: the same hash");
        const auto resaved = loaded.getGraphSerializer().saveCompletePresetState (nullptr);
        TestableSorvelNodeGraph again (NullUndoHost::instance(), nullptr);
        again.getGraphSerializer().loadCompletePresetState (resaved, nullptr, true);
        expect (again.computeGraphFingerprint().hash == first.hash, "save, load, save: the same hash");

        c.graph->setNodeParameter (c.gain, "gainDb", -2.0f);
        expect (c.graph->computeGraphFingerprint().hash != first.hash, "a parameter edit moves the hash");
        c.graph->setNodeParameter (c.gain, "gainDb", -3.0f);
        const auto extra = c.graph->addNode ("Gain", "Extra", {});
        const auto withNode = c.graph->computeGraphFingerprint();
        expectEquals (withNode.nodeCount, 4);
        expect (withNode.hash != first.hash);
        c.graph->connectNodes (extra, 0, c.output, 0, -1);
        const auto withLink = c.graph->computeGraphFingerprint();
        expectEquals (withLink.connectionCount, 5);
        expect (withLink.hash != withNode.hash);

        const auto snapshot = buildParameterSnapshot (*c.graph);
        const auto key = (juce::String (c.gain) + ".gainDb").toStdString();
        expect (snapshot.values.count (key) == 1, "the gain's parameter is keyed by its node id");
        expectWithinAbsoluteError (snapshot.values.at (key), -3.0f, 1.0e-4f);
        expect (buildParameterSnapshot (*c.graph).fingerprint == snapshot.fingerprint);
        c.graph->setNodeParameter (c.gain, "gainDb", -4.0f);
        expect (buildParameterSnapshot (*c.graph).fingerprint != snapshot.fingerprint);

        SorvelNodeGraph empty (NullUndoHost::instance(), nullptr);
        empty.clearGraph();
        expect (buildParameterSnapshot (empty).fingerprint == RenderStartParameterSnapshot::kHashSeed);
    }

    void lightweightCounter()
    {
        beginTest ("buildLightweightGraphFromCores called directly twice raises its counter by exactly 2");

        auto c = makeRenderCloneChain (-6.0f);
        auto clone = c.graph->createRenderClone();
        expect (clone != nullptr && clone->prepareOfflineRenderClone (44100.0, 512));
        if (clone == nullptr)
            return;

        const auto before = SorvelNodeGraph::getLightweightBuildCallCount();
        expect (clone->buildLightweightGraphFromCores(), "the first build installs a graph over the current cores");
        expect (clone->buildLightweightGraphFromCores());
        expectEquals (SorvelNodeGraph::getLightweightBuildCallCount(), before + 2);
        expectWithinAbsoluteError (renderCloneLastSample (*clone, 0.5f, 2), 0.2506f, 1.0e-4f);

        // The live graph builds its own cores: no lightweight build, not counted.
        c.graph->prepareToPlay (44100.0, 512);
        expect (! c.graph->buildLightweightGraphFromCores());
        expectEquals (SorvelNodeGraph::getLightweightBuildCallCount(), before + 2);
    }

    void preparationPass()
    {
        beginTest ("Offline preparation: cancellation before the first node, a throwing predicate cancels, every node runs otherwise");

        auto c = makeRenderCloneChain (0.0f);
        SorvelNodes::OfflineRenderPreparationContext context;
        context.renderId = juce::Uuid();

        const auto all = c.graph->prepareNodesForOfflineRender (context);
        expect (all.success && ! all.cancelled && ! all.mutatedRenderState);
        expectEquals ((int) all.perNode.size(), 3, "Input, Gain and Output each ran");
        expect (all.renderId == context.renderId);

        struct Case { const char* name; std::function<bool()> predicate; };
        const Case cancelling[] = {
            { "cancelled", [] { return true; } },
            { "throwing predicate", []() -> bool { throw std::runtime_error ("predicate failed"); } },
        };
        for (const auto& k : cancelling)
        {
            context.shouldCancel = k.predicate;
            const auto result = c.graph->prepareNodesForOfflineRender (context);
            expect (result.cancelled && ! result.success, k.name);
            expect (result.perNode.empty(), k.name);
        }

        const auto capabilities = c.graph->collectOfflineRenderCapabilities();
        expect (capabilities.needsTimingMetadata && capabilities.needsCancellation, "the Input node asks for timing and cancellation");

        SorvelNodeGraph empty (NullUndoHost::instance(), nullptr);
        empty.clearGraph();
        const auto none = empty.prepareNodesForOfflineRender ({});
        expect (none.success && none.perNode.empty());
        expect (! empty.collectOfflineRenderCapabilities().needsSourceLoudness);
        expect (empty.getRenderOutputSettings().nodeId == 0);
        expectEquals (empty.getMaxOutputTailSeconds(), 0.0);
    }

    void outputSettings()
    {
        beginTest ("The active output's settings: formats, lossy quality, rates and depths by their tables");

        auto c = makeRenderCloneChain (0.0f);
        auto* output = dynamic_cast<SorvelNodes::SorvelOutputNode*> (c.graph->getNode (c.output));
        expect (output != nullptr);
        if (output == nullptr)
            return;

        using RS = SorvelNodes::RenderSettings;
        struct Case { RS::FileFormat format; bool explicitBitrate; float quality; const char* extension; bool lossy; int expectedQuality; };
        const Case cases[] = {
            { RS::FileFormat::MP3, true, 0.5f, "mp3", true, 256 },
            { RS::FileFormat::MP3, false, 0.8f, "mp3", true, 80 },
            { RS::FileFormat::OGG, false, 1.0f, "ogg", true, 100 },
            { RS::FileFormat::FLAC, false, 0.8f, "flac", false, 0 },
        };
        for (const auto& k : cases)
        {
            auto settings = output->getRenderSettings();
            settings.fileFormat = k.format;
            settings.hasExplicitMp3Bitrate = k.explicitBitrate;
            settings.mp3Bitrate = 256;
            settings.encodingQuality = k.quality;
            settings.sampleRate = RS::SampleRateOption::Rate_96000;
            settings.bitDepth = RS::BitDepthOption::Depth_32Float;
            output->setRenderSettings (settings);

            const auto read = c.graph->getRenderOutputSettings();
            expectEquals ((int) read.nodeId, (int) c.output);
            expectEquals (read.fileExtension, juce::String (k.extension));
            expect (read.isLossyFormat == k.lossy, k.extension);
            expectEquals (read.lossyQuality, k.expectedQuality, k.extension);
            expectEquals (read.sampleRate, 96000.0);
            expectEquals (read.bitDepth, 32);
        }
        expectEquals (sorvel::ActiveOutputSettings::sampleRateForIndex (9), 0.0);

        c.graph->setActiveOutputSourceChannels (6);
        expectEquals (c.graph->getRenderOutputSettings().outputChannels, 6);
        c.graph->setActiveOutputSourceChannels (0);
        expectEquals (c.graph->getRenderOutputSettings().outputChannels, 6, "counts below 1 are ignored");
    }

    void traceLines()
    {
        beginTest ("With SORVEL_GRAPH_TRACE=1 priming writes ENTRY and EXIT; invalid settings log the FAILED line");

        juce::ChildProcess child;
        bool started = false;
        {
            ScopedEnvironment env { { "SORVEL_GRAPH_TRACE", "1" }, { renderCloneTraceChildSwitch, "1" }, { "SORVEL_HEADLESS_ONLY", "1" },
                                    { "SORVEL_GUI_ONLY", nullptr }, { "SORVEL_ENABLE_UI_TESTS", nullptr } };
            const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
            started = child.start (juce::StringArray { exe.getFullPathName(), "--run-tests", "--headless-only",
                                                       "--test-name-exact", renderCloneTraceChildSuite });
        }

        expect (started, "the child process did not start");
        if (! started)
            return;

        const auto output = child.readAllProcessOutput();
        child.waitForProcessToFinish (60000);

        const auto entry = output.indexOf ("primeUnifiedGraphForOfflineRender: ENTRY");
        const auto exit = output.indexOf ("primeUnifiedGraphForOfflineRender: EXIT");
        expect (entry >= 0, "the ENTRY line is written");
        expect (exit > entry, "the EXIT line follows it");
        expect (output.contains ("SorvelNodeGraph::prepareOfflineRenderClone - FAILED: Invalid playback settings (sampleRate/blockSize)"));
        expectEquals ((int) child.getExitCode(), 0, "the child run passed");
    }
};

/** Runs in the child process of the trace case only; elsewhere it opens no case. */
class SorvelNodeGraphRenderCloneTraceChild : public SorvelUnitTest
{
public:
    SorvelNodeGraphRenderCloneTraceChild() : SorvelUnitTest (renderCloneTraceChildSuite, "Models/SorvelNodeGraph") {}

    void runTest() override
    {
        if (! isEnvFlagEnabled (renderCloneTraceChildSwitch))
            return;

        beginTest ("Prime a clone, then prepare one with invalid settings");
        auto c = makeRenderCloneChain (0.0f);
        auto clone = c.graph->createRenderClone();
        expect (clone != nullptr);
        if (clone == nullptr)
            return;
        expect (! clone->prepareOfflineRenderClone (0.0, 512));
        expect (clone->prepareOfflineRenderClone (44100.0, 512));
    }
};

static SorvelNodeGraphRenderCloneTests sorvelNodeGraphRenderCloneTests;
static SorvelNodeGraphRenderCloneTraceChild sorvelNodeGraphRenderCloneTraceChild;

} // namespace sorvel::tests
