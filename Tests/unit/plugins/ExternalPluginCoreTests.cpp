// The hosted plug-in node's processing core, its latency compensation on
// both paths, and the node's notices to the graph.

#include "ExternalPluginNodeTestRig.h"
#include "TestHelpers/SorvelUnitTest.h"

namespace SorvelTests
{

using SorvelNodes::ExternalPluginProcessingCore;
using sorvel::tests::SingleNodeGraph;

//==============================================================================
class ExternalPluginCoreDelegationTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginCoreDelegationTests() : SorvelUnitTest ("ExternalPluginProcessingCore Delegation", "Integration/ExternalPlugin") {}

    void runTest() override
    {
        constexpr double rate = 48000.0;

        beginTest ("Without a node the core passes its input through, also with gains set");
        {
            ExternalPluginProcessingCore core (60);
            core.setParameterValue ("inputGain", -12.0f);
            core.setParameterValue ("outputGain", 6.0f);
            core.prepareProcessing (rate, 256);
            CoreBlockRig rig (2, 256, rate);
            rig.runBlock (core);
            expectLessThan (largestErrorAgainstInput (rig, rate, 1.0f), 1.0e-7f);
            expectEquals (core.getNumInputChannels(), 2);
        }

        beginTest ("Connected after or before the prepare, the node's plug-in runs; output gain -6.02 dB halves it");
        for (const bool connectFirst : { false, true })
        {
            ExternalPluginProcessingCore core (61);
            auto mock = makeMock (-1.0f, 0);
            auto* plugin = mock.get();
            auto node = makeNodeWith (61, std::move (mock));

            if (connectFirst)
                core.setUnifiedNode (node.get());
            core.prepareProcessing (rate, 256);
            if (! connectFirst)
                core.setUnifiedNode (node.get());

            CoreBlockRig rig (2, 256, rate);
            for (int i = 0; i < 3; ++i)
                rig.runBlock (core);
            expectLessThan (largestErrorAgainstInput (rig, rate, -1.0f), 1.0e-6f);

            node->setParameterValue ("outputGain", 20.0f * std::log10 (0.5f));
            for (int i = 0; i < 8; ++i)
                rig.runBlock (core);
            expectLessThan (largestErrorAgainstInput (rig, rate, -0.5f), 2.0e-3f);

            beginTest ("A bypassed node: the core is bypassed, input unchanged, the plug-in not called");
            node->setBypass (true);
            expect (core.isBypassed());
            const int calls = plugin->getProcessCallCount();
            rig.runBlock (core);
            expectLessThan (largestErrorAgainstInput (rig, rate, 1.0f), 1.0e-7f);
            expectEquals (plugin->getProcessCallCount(), calls);
            node->setBypass (false);
            rig.runBlock (core);
            expectEquals (plugin->getProcessCallCount(), calls + 1, "clearing the bypass runs the plug-in again");

            beginTest ("After disconnection the node is never called");
            core.setUnifiedNode (nullptr);
            rig.runBlock (core);
            expectEquals (plugin->getProcessCallCount(), calls + 1);
            expectLessThan (largestErrorAgainstInput (rig, rate, 1.0f), 1.0e-7f);
        }

        beginTest ("State: the node's tree while connected; the core's own tree without, restored whatever its type");
        {
            ExternalPluginProcessingCore core (62);
            auto node = makeNodeWith (62, makeMock (1.0f, 0));
            core.setUnifiedNode (node.get());
            expect (core.saveState().hasType ("SorvelNode"));
            core.setUnifiedNode (nullptr);

            core.setParameterValue ("inputGain", -3.0f);
            core.setParameterValue ("outputGain", 2.0f);
            core.setParameterValue ("mix", 0.25f);
            const auto saved = core.saveState();
            expect (saved.hasType ("ExternalPluginCore"));
            expectEquals ((int) saved.getProperty ("nodeId"), 62);

            ExternalPluginProcessingCore restored (63);
            juce::ValueTree other ("AnythingElse");
            other.copyPropertiesFrom (saved, nullptr);
            expect (restored.loadState (other));
            expectWithinAbsoluteError (restored.getParameterValue ("inputGain"), -3.0f, 1.0e-4f);
            expectWithinAbsoluteError (restored.getParameterValue ("outputGain"), 2.0f, 1.0e-4f);
            expectEquals (restored.getParameterValue ("mix"), 0.25f);
            restored.setParameterValue ("inputGain", -90.0f);
            expectWithinAbsoluteError (restored.getParameterValue ("inputGain"), -60.0f, 1.0e-4f, "held at the range's bottom");
        }

        beginTest ("A node reporting 0 channels gives 1; a core that never had a node gives 2");
        {
            ExternalPluginProcessingCore core (64);
            expectEquals (core.getNumOutputChannels(), 2);
            auto node = makeNodeWith (64, std::make_unique<MockLatencyPlugin> (MockLatencyPlugin::NoBuses {}));
            core.setUnifiedNode (node.get());
            expectEquals (core.getNumInputChannels(), 1);
            core.setUnifiedNode (nullptr);
        }
    }
};

//==============================================================================
class ExternalPluginLatencyCompensationTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginLatencyCompensationTests() : SorvelUnitTest ("ExternalPlugin ProcessingCore Latency Compensation", "Nodes/ExternalPlugin") {}

    void runTest() override
    {
        // A plug-in that negates, mixed 50/50 with the dry signal: only a dry
        // path delayed by exactly the plug-in's latency cancels to silence.
        struct Row { const char* name; int latency; int channels; int changeTo; };
        const Row rows[] = {
            { "latency 1",            1,   2, -1 },
            { "latency 64",           64,  2, -1 },
            { "latency 97",           97,  2, -1 },
            { "latency 512",          512, 2, -1 },
            { "mono, latency 96",     96,  1, -1 },
            { "latency 128 then 256", 128, 2, 256 },
            { "latency 192 then 0",   192, 2, 0 },
        };

        for (const auto& row : rows)
        {
            for (const bool viaCore : { false, true })
            {
                beginTest (juce::String (row.name) + (viaCore ? ", core" : ", node"));
                auto mock = makeMock (-1.0f, row.latency, row.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
                auto* plugin = mock.get();
                auto node = makeNodeWith (70, std::move (mock));
                node->setParameterValue ("mix", 0.5f);
                auto* nodePtr = node.get();

                float lastRms = 1.0f;
                int calls = 0;
                auto runBlocks = [&] (const std::function<audioengine::buffer::ChannelArrayView<float>()>& runOne)
                {
                    for (int block = 1; block <= 13; ++block)
                    {
                        if (block == 4 && row.changeTo >= 0)
                            plugin->setLatency (row.changeTo);

                        const auto out = runOne();
                        if (block == 13)
                        {
                            lastRms = rmsOf (out);
                            calls = plugin->getProcessCallCount();
                        }
                    }
                };

                int finalLatency = -1;

                if (viaCore)
                {
                    ExternalPluginProcessingCore core (70);
                    core.setUnifiedNode (nodePtr);
                    core.prepareProcessing (48000.0, 256);
                    CoreBlockRig rig (row.channels, 256, 48000.0);
                    runBlocks ([&] { return rig.runBlock (core); });
                    finalLatency = core.getLatencySamples();
                    core.setUnifiedNode (nullptr);
                }
                else
                {
                    SingleNodeGraph<SorvelExternalPluginNode> rig (std::move (node), row.channels, 48000.0, 256);
                    runBlocks ([&] { return rig.runBlock(); });
                    finalLatency = rig.node->getLatencySamples();
                }

                expectLessThan (lastRms, 1.0e-5f, "13th block");
                expect (calls > 0, "the plug-in was reached");
                expectEquals (finalLatency, row.changeTo >= 0 ? row.changeTo : row.latency);
            }
        }
    }
};

//==============================================================================
/** A node hosting a parameter mock on counting services, the clock of its
    notice window driven by hand from 1000. */
struct ClockedNotificationNode
{
    explicit ClockedNotificationNode (uint32_t id)
    {
        auto mock = std::make_unique<MockParameterPlugin>();
        plugin = mock.get();
        node = makeNodeWith (id, std::move (mock));
        node->graphServices = &services;
        node->setNotificationClock ([this] { return clock.load(); });
    }

    ~ClockedNotificationNode() { node->graphServices = nullptr; }

    MockParameterPlugin* plugin = nullptr;
    CountingGraphServices services;
    std::atomic<juce::uint32> clock { 1000 };
    std::unique_ptr<SorvelNodes::SorvelExternalPluginNode> node;  // last: gone before what it uses
};

class ExternalPluginDirtyNotificationTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginDirtyNotificationTests() : SorvelUnitTest ("External Plugin Parameter Dirty Notification", "Integration/ExternalPlugin") {}

    void runTest() override
    {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return markSkipped (getName(), "no message thread in this run");

        beginTest ("A burst inside the quiet window: nothing pending at once, one trailing notice once it has passed");
        {
            ClockedNotificationNode rig (80);

            rig.plugin->getParameters()[0]->setValueNotifyingHost (0.1f);
            expect (waitUntil ([&] { return rig.services.stateChanges.load() == 1; }), "the first change is notified");
            expectEquals ((int) rig.node->getDirtyNotificationCount(), 1);

            for (int i = 0; i < 20; ++i)
            {
                rig.clock = 1010u + (juce::uint32) i;
                rig.plugin->getParameters()[1]->setValueNotifyingHost ((float) i / 20.0f);
                expect (! rig.node->isDirtyNotificationPending(), "nothing pending at once");
            }

            expect (runOnMessageThread ([&] { rig.node->runTrailingNotificationCheck(); }));
            expectEquals (rig.services.stateChanges.load(), 1, "still inside the window");

            rig.clock = 1200;
            expect (runOnMessageThread ([&] { rig.node->runTrailingNotificationCheck(); }));
            expect (waitUntil ([&] { return rig.services.stateChanges.load() == 2; }), "one trailing delivery");
            rig.clock = 1400;
            expect (runOnMessageThread ([&] { rig.node->runTrailingNotificationCheck(); }));
            expect (letNodePostsRun());
            expect (! waitUntil ([&] { return rig.services.stateChanges.load() > 2; }, 300), "only one");

            rig.plugin->getParameters()[2]->setValueNotifyingHost (0.3f);
            expect (waitUntil ([&] { return rig.services.stateChanges.load() == 3; }), "a change after the window is notified");
        }

        beginTest ("A change that read the clock as the window closed, landing after the timer stopped, is still notified");
        {
            ClockedNotificationNode rig (83);

            rig.plugin->getParameters()[0]->setValueNotifyingHost (0.1f);
            expect (waitUntil ([&] { return rig.services.stateChanges.load() == 1; }), "the first change is notified");
            expect (waitUntil ([&] { return rig.node->isNotificationTimerRunning(); }), "the delivery starts the timer");

            // The timer's tick once the window has passed, with nothing held: it stops.
            rig.clock = 1100;
            expect (runOnMessageThread ([&] { rig.node->runNotificationTimerTick(); }));
            expect (! rig.node->isNotificationTimerRunning(), "the timer stopped");

            // The change read the clock just before the window closed.
            rig.clock = 1099;
            rig.plugin->getParameters()[1]->setValueNotifyingHost (0.7f);
            expect (waitUntil ([&] { return rig.services.stateChanges.load() == 2; }), "the change is notified");
        }

        beginTest ("A latency change to a new value asks for one rebuild; the same value asks for none");
        {
            auto mock = makeMock (1.0f, 0);
            auto* plugin = mock.get();
            auto node = makeNodeWith (81, std::move (mock));
            CountingGraphServices services;
            node->graphServices = &services;

            plugin->setLatency (64);
            expect (waitUntil ([&] { return services.rebuildRequests.load() == 1; }));
            plugin->setLatency (64);
            expect (letNodePostsRun());
            expectEquals (services.rebuildRequests.load(), 1);
            expectEquals (node->getLatencySamples(), 64);

            services.suppressed = true;
            plugin->setLatency (32);
            expect (letNodePostsRun());
            expectEquals (services.rebuildRequests.load(), 1, "no request while rebuilds are held back");
            services.suppressed = false;
            plugin->setLatency (128);
            expect (waitUntil ([&] { return services.rebuildRequests.load() == 2; }));
            node->graphServices = nullptr;
        }

        beginTest ("After prepareForRemoval a notice tells the graph nothing");
        {
            auto mock = std::make_unique<MockParameterPlugin>();
            auto* plugin = mock.get();
            auto node = makeNodeWith (82, std::move (mock));
            CountingGraphServices services;
            node->graphServices = &services;
            node->prepareForRemoval();
            plugin->getParameters()[0]->setValueNotifyingHost (0.9f);
            expect (letNodePostsRun());
            expect (letNodePostsRun());
            expectEquals (services.stateChanges.load(), 0);
            node->graphServices = nullptr;
        }
    }
};

static ExternalPluginCoreDelegationTests externalPluginCoreDelegationTests;
static ExternalPluginLatencyCompensationTests externalPluginLatencyCompensationTests;
static ExternalPluginDirtyNotificationTests externalPluginDirtyNotificationTests;

} // namespace SorvelTests
