#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/MessageThreadTestHelpers.h"
#include "unit/nodes/input/InputNodeTestSupport.h"

#include <limits>
#include <thread>

namespace sorvel::tests
{
using SorvelNodes::SorvelInputNode;
using Curve = SorvelInputNode::FadeCurve;

class SorvelInputNodeFadeTests : public SorvelUnitTest
{
public:
    SorvelInputNodeFadeTests() : SorvelUnitTest ("SorvelInputNode Fades", "Models") {}

    void runTest() override
    {
        ensureDispatchThread();

        beginTest ("sanitizeFadeCurveValue: 2.5, -1, 9 and NaN give 3, 0, 7 and 0");
        {
            struct Case { float value; int expected; };
            const Case cases[] = { { 2.5f, 3 }, { -1.0f, 0 }, { 9.0f, 7 }, { std::numeric_limits<float>::quiet_NaN(), 0 },
                                   { 4.49f, 4 }, { -0.4f, 0 }, { std::numeric_limits<float>::infinity(), 0 } };

            for (const auto& c : cases)
                expectEquals ((int) SorvelInputNode::sanitizeFadeCurveValue (c.value), c.expected, juce::String (c.value));
        }

        beginTest ("Fade settings: negative times become 0, non-finite times change nothing");
        {
            SorvelInputNode node (1);
            node.setFadeIn (-5.0, Curve::Cosine);
            expectEquals (node.getFadeIn().timeMs, 0.0);
            expectEquals ((int) node.getFadeIn().curve, (int) Curve::Cosine);
            node.setFadeOut (30.0, Curve::Exponential);
            node.setFadeOut (std::numeric_limits<double>::quiet_NaN(), Curve::Linear);
            expectEquals (node.getFadeOut().timeMs, 30.0);
            expectEquals ((int) node.getFadeOut().curve, (int) Curve::Exponential);
        }

        beginTest ("setFadeIn from a worker changes processing at once and the parameters after the message loop ran");
        {
            SorvelInputNode node (2);
            int heard = 0;
            node.setFadeChangedCallback ([&heard] (double, Curve, bool) { ++heard; });

            std::thread worker ([&node] { node.setFadeIn (75.0, Curve::SquareRoot); });
            worker.join();
            expectEquals (node.getFadeIn().timeMs, 75.0);

            // The four parameters are written one after another by the posted
            // step: seeing one of them is no sign that the step is over.
            letPostedWorkRun();
            expectWithinAbsoluteError (node.getParameterValue ("fadeInTime"), 75.0f, 1.0e-3f);
            expectEquals (node.getParameterValue ("fadeInCurve"), 7.0f);
            expectEquals (node.getFadeIn().timeMs, 75.0);  // the posted write did not echo back through the listener
            expectEquals (heard, 0);                       // told only on the message thread
        }

        beginTest ("A fade posted by a node destroyed before the message loop ran is dropped");
        {
            auto node = std::make_unique<SorvelInputNode> (3);
            std::thread worker ([&node] { node->setFadeOut (40.0, Curve::Linear); });
            worker.join();
            node.reset();
            letPostedWorkRun();
            expect (node == nullptr);
        }
    }
};

static SorvelInputNodeFadeTests sorvelInputNodeFadeTests;

} // namespace sorvel::tests
