#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainNode.h>

namespace sorvel::tests
{

class SorvelAudioNodeTailLengthTests : public SorvelUnitTest
{
public:
    SorvelAudioNodeTailLengthTests() : SorvelUnitTest ("AudioNode Tail Length", "Rendering/TailLength") {}

    /** The automatic tail of a graph: the largest tail of its nodes, never below 0. */
    static double automaticTail (std::initializer_list<const SorvelNodes::SorvelAudioNode*> nodes)
    {
        double tail = 0.0;
        for (auto* n : nodes)
            tail = juce::jmax (tail, n->getTailLengthSeconds());
        return tail;
    }

    void runTest() override
    {
        beginTest ("A node without memory claims no tail");
        {
            SorvelNodes::SorvelAudioNode plain (10001, "Plain", {}, false);
            SorvelNodes::SorvelGainNode gain (10002, 0.0f);
            expectEquals (plain.getTailLengthSeconds(), 0.0);
            expectEquals (gain.getTailLengthSeconds(), 0.0, "gain is a passthrough; it must not claim a tail");
        }

        beginTest ("The automatic tail of a graph is the longest tail of its nodes");
        {
            TestAudioNode pass (10040), delay (10041), reverb (10042);
            delay.tailSeconds = 0.25;
            reverb.tailSeconds = 3.2;

            expectEquals (automaticTail ({ &pass, &delay, &reverb }), 3.2);
            expectEquals (automaticTail ({ &pass, &delay }), 0.25);
            expectEquals (automaticTail ({ &pass }), 0.0);
        }

        beginTest ("A negative tail never lowers the automatic tail below zero");
        {
            TestAudioNode odd (10050);
            odd.tailSeconds = -1.0;
            expectEquals (automaticTail ({ &odd }), 0.0);
        }
    }
};

static SorvelAudioNodeTailLengthTests sorvelAudioNodeTailLengthTests;

} // namespace sorvel::tests
