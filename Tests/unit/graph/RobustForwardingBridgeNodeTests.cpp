#include "TestHelpers/SorvelUnitTest.h"
#include "UnifiedBuildTestSupport.h"

#include <sorvel_core/Models/NodeGraph/RobustForwardingBridgeNode.h>

namespace sorvel::tests
{
using unified::ConstantChannelsSource;
using unified::PreparedRender;
using unified::ThrowingOutputSource;

class RobustForwardingBridgeNodeTests : public SorvelUnitTest
{
public:
    RobustForwardingBridgeNodeTests() : SorvelUnitTest ("RobustForwardingBridgeNode", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("Reported channels stay within 1 … 64; latency is always 0; every bridge has its own id");
        {
            struct Case { int target; int sourceChannels; int expected; };
            for (auto c : { Case { 2, 0, 2 }, Case { 2, 6, 6 }, Case { 2, 100, 64 }, Case { 4, 2, 4 }, Case { 0, 0, 2 }, Case { 3, -1, 3 } })
            {
                auto source = c.sourceChannels >= 0 ? std::make_unique<ConstantChannelsSource> (c.sourceChannels, 0.1f, 32) : nullptr;
                RobustForwardingBridgeNode bridge (std::move (source), c.target, 5);
                expectEquals (bridge.getNodeProperties().numberOfChannels, c.expected);
                expectEquals (bridge.getNodeProperties().latencyNumSamples, 0);
            }

            RobustForwardingBridgeNode a (nullptr, 2, 5), b (nullptr, 2, 5);
            expect (a.getNodeProperties().nodeID != b.getNodeProperties().nodeID);
            expectEquals ((uint64_t) a.getNodeProperties().nodeID >> 32, (uint64_t) 0x00BF1D6E);
        }

        beginTest ("Prepared at 384000 Hz / 16384 it keeps 192000 Hz / 8192; a mono source fills two of six channels");
        {
            auto bridge = std::make_unique<RobustForwardingBridgeNode> (std::make_unique<ConstantChannelsSource> (1, 0.5f), 6, 9);
            auto* raw = bridge.get();
            audioengine::graph::PlaybackInitialisationInfo info;
            info.sampleRate = 384000.0;
            info.blockSize = 16384;
            raw->prepareToPlay (info);
            expectEquals (raw->getPreparedSampleRate(), 192000.0);
            expectEquals (raw->getPreparedBlockSize(), 8192);

            PreparedRender render (std::move (bridge), 6, 48000.0, 64);
            auto& out = render.render();
            expectEquals (out.getView().getChannel (0)[10], 0.5f);
            expectEquals (out.getView().getChannel (1)[10], 0.5f);
            for (uint32_t c = 2; c < 6; ++c)
                expectEquals (out.getView().getChannel (c)[10], 0.0f);
        }

        beginTest ("A source that throws gives silence for the block");
        {
            PreparedRender render (std::make_unique<RobustForwardingBridgeNode> (std::make_unique<ThrowingOutputSource>(), 2, 3), 2, 48000.0, 64);
            auto& out = render.render();
            expectEquals (out.getView().getChannel (0)[0], 0.0f);
            expectEquals (out.getView().getChannel (1)[63], 0.0f);
        }
    }
};

static RobustForwardingBridgeNodeTests robustForwardingBridgeNodeTests;

} // namespace sorvel::tests
