#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/input/InputNodeTestSupport.h"

#include <sorvel_core/utils/FadeCurveLUT.h>

namespace sorvel::tests
{
using SorvelNodes::SorvelInputNode;
using Curve = SorvelInputNode::FadeCurve;

class InputNodeFadeDSPTests : public SorvelUnitTest
{
public:
    InputNodeFadeDSPTests() : SorvelUnitTest ("InputNode Fade DSP in Graph", "DSP/Nodes/InputNode") {}

    void runTest() override
    {
        beginTest ("A 10 ms linear fade-in at 48 kHz spans 480 samples: gain 0 at sample 0, 1 at sample 479");
        {
            auto source = std::make_shared<BufferSourceNode> (constantBlock (2, 48000, 1.0f));
            auto node = std::make_unique<SorvelInputNode> (1, source);
            node->setFadeIn (10.0, Curve::Linear);
            InputNodeGraph graph (std::move (node), 2, 48000.0, 512);
            const auto& out = graph.runBlock();

            for (uint32_t c = 0; c < 2; ++c)
            {
                expectEquals (out.getChannel (c)[0], 0.0f);
                expectWithinAbsoluteError (out.getChannel (c)[240], 240.0f / 479.0f, 1.0e-4f);
                expectWithinAbsoluteError (out.getChannel (c)[479], 1.0f, 1.0e-6f);
                expectEquals (out.getChannel (c)[480], 1.0f);
                expectEquals (out.getChannel (c)[511], 1.0f);
            }
        }

        beginTest ("Fade-in 800 ms and fade-out 600 ms share a 1 s clip at 48 kHz: E = 27429, F = 20571");
        {
            SorvelInputNode node (2);
            node.setFadeIn (800.0, Curve::Linear);
            node.setFadeOut (600.0, Curve::Linear);
            node.clipLengthSeconds = 1.0;
            auto buffer = constantBlock (1, 48000, 1.0f);
            node.applyFadesAt (buffer, 0, 48000, 48000.0);

            expectEquals (buffer.getSample (0, 0), 0.0f);
            // E = 27429: the fade-in ends at sample 27428, and the fade-out (F = 20571) starts at 27429.
            expectWithinAbsoluteError (buffer.getSample (0, 27428), 1.0f, 1.0e-5f);
            expectWithinAbsoluteError (buffer.getSample (0, 27429), 1.0f, 1.0e-5f);
            expectWithinAbsoluteError (buffer.getSample (0, 27430), 1.0f - 1.0f / 20570.0f, 1.0e-5f);
            expectWithinAbsoluteError (buffer.getSample (0, 27427), 27427.0f / 27428.0f, 1.0e-5f);
            expectEquals (buffer.getSample (0, 47999), 0.0f);
        }

        beginTest ("A block at file position 1000 continues the fade-in there; without a clip length only the fade-in applies");
        {
            SorvelInputNode node (3);
            node.setFadeIn (100.0, Curve::EqualPower);  // E = 4800
            node.setFadeOut (50.0, Curve::Linear);
            auto buffer = constantBlock (1, 16, 1.0f);
            node.applyFadesAt (buffer, 1000, 16, 48000.0);
            expectWithinAbsoluteError (buffer.getSample (0, 0), FadeCurveLUT::computeCurve (1000.0f / 4799.0f, 5), 1.0e-3f);

            auto late = constantBlock (1, 16, 1.0f);
            node.applyFadesAt (late, 100000, 16, 48000.0);
            expectEquals (late.getSample (0, 15), 1.0f);
        }

        beginTest ("The block path follows the clip: start 2 s, offset 0.5 s, reference start 120000 gives position 48000");
        {
            auto source = std::make_shared<BufferSourceNode> (constantBlock (1, 300000, 1.0f));
            auto node = std::make_unique<SorvelInputNode> (4, source);
            node->clipStart = 2.0;
            node->clipOffset = 0.5;
            InputNodeGraph graph (std::move (node), 1, 48000.0, 256);
            graph.position = 120000;
            graph.runBlock();
            expectEquals ((int) graph.node->blockStart.load(), 48000);
            expectEquals ((int) graph.node->nextPosition.load(), 48256);
        }
    }
};

static InputNodeFadeDSPTests inputNodeFadeDSPTests;

} // namespace sorvel::tests
