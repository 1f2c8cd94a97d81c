#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "unit/nodes/input/InputNodeTestSupport.h"

#include <sorvel_core/Models/SorvelNodes/base/RenderStartParameterSnapshot.h>

namespace sorvel::tests
{
using SorvelNodes::SorvelInputNode;
using SorvelNodes::FinalizationSeverity;
using SorvelNodes::OfflineRenderPreparationContext;

class SorvelInputNodeOfflineRenderHookTests : public SorvelUnitTest
{
public:
    SorvelInputNodeOfflineRenderHookTests() : SorvelUnitTest ("SorvelInputNodeOfflineRenderHook", "Nodes/InputNode/OfflineRenderHook") {}

    static void prepare (SorvelInputNode& node)
    {
        audioengine::graph::PlaybackInitialisationInfo info { 48000.0, 512 };
        node.prepareToPlay (info);
    }

    void runTest() override
    {
        ScopedTestFolder folder ("SorvelInputNodeOfflineRenderHook");
        const auto reference = writeNoiseWav (folder.child ("reference.wav"), 2, 48000.0, 24000, 5);
        const auto sourceFile = writeNoiseWav (folder.child ("source.wav"), 2, 48000.0, 48000, 6);

        beginTest ("The switch comes from the snapshot: none gives Skipped \"EQ match disabled\" even with the live switch on");
        {
            SorvelInputNode node (7);
            node.setEqMatchEnabled (true);
            sorvel::RenderStartParameterSnapshot snapshot;
            snapshot.values["7.fadeInTime"] = 10.0f;
            OfflineRenderPreparationContext context;
            context.renderStartParameters = &snapshot;
            context.outputDurationSeconds = 2.5;
            context.outputLengthInSamples = 120000;

            const auto result = node.runOfflineRenderPreparation (context);
            expect (result.severity == FinalizationSeverity::Skipped);
            expectEquals (result.message, juce::String ("EQ match disabled"));
            expectEquals (result.nodeId, juce::String ("7"));
            expectEquals (result.nodeType, juce::String ("Input"));
            expect (! node.isEqMatchEnabled());
            expectEquals (node.clipLengthSeconds.load(), 2.5);
            expectEquals ((int) node.clipLengthSamples.load(), 120000);

            const auto noSnapshot = node.runOfflineRenderPreparation ({});
            expect (noSnapshot.severity == FinalizationSeverity::Skipped);
        }

        beginTest ("Enabled without a reference: Skipped, and matching is on");
        {
            SorvelInputNode node (8);
            sorvel::RenderStartParameterSnapshot snapshot;
            snapshot.values["eqMatchEnabled"] = 1.0f;
            snapshot.values["8.eqMatchEnabled"] = 1.0f;
            OfflineRenderPreparationContext context;
            context.renderStartParameters = &snapshot;
            const auto result = node.prepareForOfflineRender (context);
            expect (result.severity == FinalizationSeverity::Skipped);
            expectEquals (result.message, juce::String ("EQ match enabled but no reference loaded"));
            expect (node.isEqMatchEnabled());

            snapshot.values["8.eqMatchEnabled"] = 0.0f;  // the node's own key wins over the plain one
            expectEquals (node.prepareForOfflineRender (context).message, juce::String ("EQ match disabled"));
        }

        sorvel::RenderStartParameterSnapshot enabledSnapshot;
        enabledSnapshot.values["eqMatchEnabled"] = 1.0f;

        beginTest ("A cancel that is already true gives Cancelled before any file is read");
        {
            SorvelInputNode node (9);
            prepare (node);
            expect (node.loadEqMatchReference (reference));
            int polls = 0;
            OfflineRenderPreparationContext context;
            context.renderStartParameters = &enabledSnapshot;
            context.sourceFile = folder.child ("never-read.wav");  // does not exist: a read would fail as Fatal
            context.shouldCancel = [&polls] { ++polls; return true; };

            const auto result = node.prepareForOfflineRender (context);
            expect (result.severity == FinalizationSeverity::Cancelled);
            expectEquals (polls, 1);
            expect (! node.getEqMatcher().hasInputSpectrum());
            expect (! node.getEqMatcher().hasActiveIR());
        }

        beginTest ("A missing source file gives Fatal with the full path");
        {
            SorvelInputNode node (10);
            prepare (node);
            expect (node.loadEqMatchReference (reference));
            OfflineRenderPreparationContext context;
            context.renderStartParameters = &enabledSnapshot;
            context.sourceFile = folder.child ("missing source.wav");
            context.shouldCancel = [] { return false; };

            const auto result = node.prepareForOfflineRender (context);
            expect (result.severity == FinalizationSeverity::Fatal);
            expectEquals (result.message, "EQ Match render finalization failed: source analysis failed for file "
                                              + folder.child ("missing source.wav").getFullPathName());
        }

        beginTest ("A readable source with a reference gives Mutated with an active filter and its latency planned");
        {
            SorvelInputNode node (11);
            prepare (node);
            expect (node.loadEqMatchReference (reference));
            node.offlineRenderMode = true;
            OfflineRenderPreparationContext context;
            context.renderStartParameters = &enabledSnapshot;
            context.sourceFile = sourceFile;

            const auto result = node.prepareForOfflineRender (context);
            expect (result.severity == FinalizationSeverity::Mutated, result.message);
            expect (node.getEqMatcher().hasActiveIR());
            expectEquals (node.getLatencySamples(), 1024);

            node.setEqMatchEnabled (false);
            expectEquals (node.getLatencySamples(), 0);
        }
    }
};

static SorvelInputNodeOfflineRenderHookTests sorvelInputNodeOfflineRenderHookTests;

} // namespace sorvel::tests
