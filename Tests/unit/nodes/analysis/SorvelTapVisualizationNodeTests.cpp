// The canvas node of an analysis tap: a sink and a tap with no engine
// channels of its own, whose saved form carries its type and its shared
// core's settings.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/analysis/SorvelLevelMeterTapProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/analysis/SorvelScopeTapProcessingCores.h>
#include <sorvel_core/Models/SorvelNodes/analysis/SorvelTapVisualizationNode.h>

namespace sorvel::tests
{
using namespace SorvelNodes;

class SorvelTapVisualizationNodeTests : public SorvelUnitTest
{
public:
    SorvelTapVisualizationNodeTests() : SorvelUnitTest ("SorvelTapVisualizationNode", "Nodes") {}

    void runTest() override
    {
        beginTest ("A tap node is a sink and a tap with no channels of its own");
        {
            SorvelTapVisualizationNode node (120, "SpectrumTap");
            expectEquals (node.getTapType(), juce::String ("SpectrumTap"));
            expect (node.isSinkNode() && node.isTapNode() && ! node.isOutputNode() && node.supportsBypass());
            expectEquals (node.getNumInputChannels(), -1);
            expectEquals (node.getNumOutputChannels(), 0);
            expectEquals (node.getLatencySamples(), 0);
            expect (node.getParameterState().processor.getParameters().isEmpty(), "no parameters of its own");

            const auto props = node.getNodeProperties();
            expect (! props.hasAudio && ! props.hasMidi);
            expectEquals (props.numberOfChannels, 0);
            expectEquals ((int) props.nodeID, 120);
            expect (! node.isReadyToProcess(), "the engine never runs it");
            expect (node.getDirectInputNodes().empty());
            expect (node.getTapCore() == nullptr, "no core until the factory sets one");
        }

        beginTest ("Saving without a core writes the node state and tapType; loading it succeeds");
        {
            SorvelTapVisualizationNode node (121, "LevelMeterTap");
            const auto state = node.saveState();
            expectEquals (state.getProperty ("tapType").toString(), juce::String ("LevelMeterTap"));
            for (const auto& child : state)
                expect (! child.hasType ("LevelMeterTapCore"), "no core child");

            SorvelTapVisualizationNode other (121, "LevelMeterTap");
            expect (other.loadState (state));
        }

        beginTest ("The core's settings travel with the node; loading stops at the child the core accepts");
        {
            SorvelTapVisualizationNode node (122, "LevelMeterTap");
            auto core = std::make_shared<SorvelLevelMeterTapProcessingCore> (122);
            core->setParameterValue ("holdTimeMs", 750.0f);
            node.setTapCore (core);
            const auto state = node.saveState();
            expect (state.getChildWithName ("LevelMeterTapCore").isValid(), "the core's tree is a child");

            SorvelTapVisualizationNode restored (122, "LevelMeterTap");
            auto fresh = std::make_shared<SorvelLevelMeterTapProcessingCore> (122);
            restored.setTapCore (fresh);

            // A child the core rejects, then the accepted one, then one that must not be reached.
            auto tree = state.createCopy();
            tree.addChild (juce::ValueTree ("SpectrumTapCore"), 0, nullptr);
            juce::ValueTree late ("LevelMeterTapCore");
            late.setProperty ("holdTimeMs", 9000.0f, nullptr);
            tree.appendChild (late, nullptr);

            expect (restored.loadState (tree));
            expectEquals (fresh->getParameterValue ("holdTimeMs"), 750.0f, "the first accepted child wins");
        }

        beginTest ("setTapCore replaces and releases the previous core");
        {
            SorvelTapVisualizationNode node (123, "SpectrumTap");
            auto first = std::make_shared<SorvelSpectrumTapProcessingCore> (123);
            std::weak_ptr<SorvelSpectrumTapProcessingCore> watch = first;
            node.setTapCore (first);
            first.reset();
            expect (! watch.expired(), "the node holds its core");
            node.setTapCore (std::make_shared<SorvelSpectrumTapProcessingCore> (123));
            expect (watch.expired(), "the old core is let go");
        }
    }
};

static SorvelTapVisualizationNodeTests sorvelTapVisualizationNodeTests;

} // namespace sorvel::tests
