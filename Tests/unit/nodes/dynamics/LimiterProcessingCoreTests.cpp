// The limiter core: values pass on unclamped, the sync limits them, the
// latency reaches the core, and a node that cannot prepare fails the core.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelLimiterProcessingCore.h>

#include <cmath>

namespace sorvel::tests
{
using SorvelNodes::SorvelLimiterNode;
using SorvelNodes::SorvelLimiterProcessingCore;

namespace limiter_core_tests
{
    /** A limiter node that refuses every preparation. */
    struct RefusingLimiterNode : SorvelLimiterNode
    {
        using SorvelLimiterNode::SorvelLimiterNode;
        bool prepareProcessing (double, int) override { return false; }
    };

    struct RefusingLimiterCore : SorvelLimiterProcessingCore
    {
        using SorvelLimiterProcessingCore::SorvelLimiterProcessingCore;
        std::shared_ptr<SorvelLimiterNode> createNode() override { return std::make_shared<RefusingLimiterNode> (getNodeId()); }
    };
} // namespace limiter_core_tests

class LimiterProcessingCoreTests : public SorvelUnitTest
{
public:
    LimiterProcessingCoreTests() : SorvelUnitTest ("Limiter ProcessingCore", "DSP/ProcessingCores") {}

    void runTest() override
    {
        beginTest ("setParameterValue passes values on; each side keeps its own range; the sync limits");
        {
            SorvelLimiterProcessingCore core (3);
            expect (core.prepareProcessing (48000.0, 512));
            auto* node = core.getDelegateNode();
            expect (node != nullptr);
            if (node == nullptr)
                return;

            core.setParameterValue ("release", 2000.0f);
            expectEquals (node->getParameterValue ("release"), 1000.0f);
            expectEquals (core.getParameterValue ("release"), 1000.0f);
            core.setParameterValue ("truePeak", 0.7f);
            core.syncParametersToNode();
            expectEquals (node->getParameterValue ("truePeak"), 1.0f);
            expectEquals (node->getParameterValue ("release"), 1000.0f);
            expectEquals (core.getName(), juce::String ("Limiter"));
        }

        beginTest ("The core reports the limiter's latency and limits a block");
        {
            SorvelLimiterProcessingCore core (4);
            core.setNumChannels (2);
            expect (core.prepareProcessing (48000.0, 512));
            expectEquals (core.getLatencySamples(), 240);

            juce::AudioBuffer<float> b (2, 4096);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 4096; ++i)
                    b.setSample (c, i, std::sin (0.13f * (float) i));
            for (int start = 0; start < 4096; start += 512)
            {
                juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, start, 512);
                core.processBuffer (audioengine::buffer::toView (view));
            }
            expectLessOrEqual (b.getMagnitude (0, 4096), std::pow (10.0f, -0.3f / 20.0f) + 1.0e-6f);
        }

        beginTest ("A limiter that cannot prepare fails the core instead of passing blocks unlimited");
        {
            limiter_core_tests::RefusingLimiterCore core (5);
            expect (! core.prepareProcessing (48000.0, 512));
            expect (! core.isPrepared());
        }
    }
};

static LimiterProcessingCoreTests limiterProcessingCoreTests;

} // namespace sorvel::tests
