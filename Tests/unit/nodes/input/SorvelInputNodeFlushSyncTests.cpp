#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/MessageThreadTestHelpers.h"
#include "unit/nodes/input/InputNodeTestSupport.h"

#include <thread>

namespace sorvel::tests
{
using SorvelNodes::SorvelInputNode;
using Curve = SorvelInputNode::FadeCurve;

class SorvelInputNodeFlushSyncTests : public SorvelUnitTest
{
public:
    SorvelInputNodeFlushSyncTests() : SorvelUnitTest ("SorvelInputNodeFlushSync", "Nodes/InputNode/FlushSync") {}

    void runTest() override
    {
        ensureDispatchThread();

        beginTest ("A fade set from a worker thread is in the parameters after the render flush");
        {
            SorvelInputNode node (1);
            std::thread worker ([&node]
            {
                node.setFadeIn (250.0, Curve::SCurve);
                node.setFadeOut (120.0, Curve::Parabolic);
            });
            worker.join();

            expectEquals (node.getFadeIn().timeMs, 250.0);
            node.flushPendingParameterChangesForRender();
            expectWithinAbsoluteError (node.getParameterValue ("fadeInTime"), 250.0f, 1.0e-3f);
            expectEquals (node.getParameterValue ("fadeInCurve"), 3.0f);
            expectWithinAbsoluteError (node.getParameterValue ("fadeOutTime"), 120.0f, 1.0e-3f);
            expectEquals (node.getParameterValue ("fadeOutCurve"), 6.0f);
            expectEquals ((int) node.getFadeOut().curve, (int) Curve::Parabolic);
        }

        beginTest ("After the flush the working values reflect the parameters as they stand");
        {
            SorvelInputNode node (2);
            node.setParameterValue ("normalizationType", 3.0f);
            node.setParameterValue ("normalizationTarget", -23.0f);
            node.setParameterValue ("eqMatchEnabled", 1.0f);
            node.setParameterValue ("fadeOutTime", 40.0f);
            node.flushPendingParameterChangesForRender();

            expect (node.needsLoudnessData());
            expect (node.isEqMatchEnabled());
            expectWithinAbsoluteError (node.getFadeOut().timeMs, 40.0, 1.0e-3);
            expect (node.getOfflineRenderCapabilities().needsSourceLoudness);
        }

        beginTest ("A parameter change reaches the fade fields through the listener, once");
        {
            SorvelInputNode node (3);
            node.setParameterValue ("fadeInCurve", 2.6f);
            expectEquals ((int) node.getFadeIn().curve, 3);
            node.setParameterValue ("fadeInTime", 20000.0f);
            expectEquals (node.getFadeIn().timeMs, 10000.0);
        }

        beginTest ("A channel-count change schedules the topology rebuild on a later turn; none while the graph shuts down");
        {
            struct Services : sorvel::INodeGraphServices
            {
                std::atomic<bool> shuttingDown { false };
                std::atomic<int> rebuilds { 0 };
                bool isShuttingDown() const override { return shuttingDown.load(); }
                bool isEditlessSession() const override { return false; }
                void requestGraphRebuild (std::function<void (bool)>) override { ++rebuilds; }
                void setNodeDisplayName (uint32_t, const juce::String&) override {}
            } services;

            SorvelInputNode node (4);
            node.graphServices = &services;
            audioengine::graph::PlaybackInitialisationInfo info { 48000.0, 256 };
            node.prepareToPlay (info);

            node.setChannelCount (4);
            letPostedWorkRun();
            expectEquals (services.rebuilds.load(), 1);

            services.shuttingDown = true;
            node.setChannelCount (6);
            letPostedWorkRun();
            expectEquals (services.rebuilds.load(), 1);
            node.graphServices = nullptr;
        }
    }
};

static SorvelInputNodeFlushSyncTests sorvelInputNodeFlushSyncTests;

} // namespace sorvel::tests
