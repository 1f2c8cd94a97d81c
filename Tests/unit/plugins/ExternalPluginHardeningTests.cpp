// Loading roads of the hosted plug-in node under failure: stale loads, null
// instances, a throwing prepare, and many load/unload cycles.

#include "ExternalPluginNodeTestRig.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <thread>

namespace SorvelTests
{

namespace
{
    /** A mock that records where it was destroyed. */
    class ExternalHardeningCountedPlugin : public MockLatencyPlugin
    {
    public:
        ExternalHardeningCountedPlugin (std::atomic<int>& destroyedCount, std::atomic<int>& offThreadCount)
            : destroyed (destroyedCount), offThread (offThreadCount) {}

        ~ExternalHardeningCountedPlugin() override
        {
            auto* mm = juce::MessageManager::getInstanceWithoutCreating();
            if (mm == nullptr || ! mm->isThisTheMessageThread())
                ++offThread;
            ++destroyed;
        }

    private:
        std::atomic<int>& destroyed;
        std::atomic<int>& offThread;
    };

    bool externalHardeningHasMessageThread()
    {
        return juce::MessageManager::getInstanceWithoutCreating() != nullptr;
    }
}

//==============================================================================
class ExternalPluginLoadGenerationTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginLoadGenerationTests() : SorvelUnitTest ("Load generation counter prevents stale async", "External Plugin Hardening") {}

    void runTest() override
    {
        if (! externalHardeningHasMessageThread())
            return markSkipped (getName(), "no message thread in this run");

        beginTest ("Two loadPluginAsync calls: only the second plug-in is installed, the first is disposed of");
        {
            std::atomic<int> destroyed { 0 }, offThread { 0 }, made { 0 };
            std::atomic<SorvelExternalPluginNode*> target { nullptr };
            ScopedMockPluginFactory factory ([&] (const juce::PluginDescription& d, double, int)
            {
                // While the first instance is being made, a newer load starts:
                // the first one's result is stale before it can be installed.
                if (d.name == "First")
                    if (auto* node = target.load())
                        node->loadPluginAsync (MockAudioPluginFormat::makeMockDescription ("Second"));
                ++made;
                return std::unique_ptr<juce::AudioPluginInstance> (std::make_unique<ExternalHardeningCountedPlugin> (destroyed, offThread));
            });

            {
                SorvelExternalPluginNode node (50, juce::PluginDescription());
                target = &node;
                node.loadPluginAsync (MockAudioPluginFormat::makeMockDescription ("First"));
                expect (waitUntil ([&] { return node.isPluginLoaded() && made.load() == 2 && destroyed.load() == 1; }),
                        "the stale instance is disposed of, the newer one installed");
                expectEquals (node.getPluginDescription().name, juce::String ("Second"));
                expectEquals ((int) node.getLoadGeneration(), 2);
                target = nullptr;
            }

            expect (waitUntil ([&] { return destroyed.load() == 2; }));
            expectEquals (offThread.load(), 0, "every instance died on the message thread");
        }
    }
};

//==============================================================================
class ExternalPluginSyncNullInstanceTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginSyncNullInstanceTests() : SorvelUnitTest ("T7: sync loadPlugin null instance marks unavailable", "External Plugin Hardening") {}

    void runTest() override
    {
        beginTest ("A format that creates nothing: false, unavailable under the name, bypassed automatically");
        {
            ScopedMockPluginFactory factory ([] (const juce::PluginDescription&, double, int) { return std::unique_ptr<juce::AudioPluginInstance>(); });
            SorvelExternalPluginNode node (51, juce::PluginDescription());
            expect (! node.loadPlugin (MockAudioPluginFormat::makeMockDescription ("Null Plugin")));
            expect (node.isPluginUnavailable());
            expectEquals (node.getUnavailablePluginName(), juce::String ("Null Plugin"));
            expect (node.isBypassed() && ! node.isUserBypassed());
            expect (! node.isPluginLoaded());
        }

        beginTest ("An unknown format: false and unavailable; a later successful load lifts the automatic bypass");
        {
            SorvelExternalPluginNode node (52, juce::PluginDescription());
            auto unknown = MockAudioPluginFormat::makeMockDescription ("Lost");
            unknown.pluginFormatName = "NonExistentFormat";
            expect (! node.loadPlugin (unknown));
            expect (node.isPluginUnavailable() && node.isBypassed());

            ScopedMockPluginFactory factory ([] (const juce::PluginDescription&, double, int)
            {
                return std::unique_ptr<juce::AudioPluginInstance> (std::make_unique<MockLatencyPlugin>());
            });
            expect (node.loadPlugin (MockAudioPluginFormat::makeMockDescription ("Found")));
            expect (waitUntil ([&] { return ! node.isPluginUnavailable(); }));
            expect (! node.isBypassed());
        }
    }
};

//==============================================================================
class ExternalPluginAsyncNullInstanceTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginAsyncNullInstanceTests() : SorvelUnitTest ("T8: async loadPluginAsync null instance marks unavailable", "External Plugin Hardening") {}

    void runTest() override
    {
        if (! externalHardeningHasMessageThread())
            return markSkipped (getName(), "no message thread in this run");

        beginTest ("A format that creates nothing: the node becomes unavailable and bypassed, nothing installed");
        {
            ScopedMockPluginFactory factory ([] (const juce::PluginDescription&, double, int) { return std::unique_ptr<juce::AudioPluginInstance>(); });
            SorvelExternalPluginNode node (53, juce::PluginDescription());
            CountingGraphServices services;
            node.graphServices = &services;
            node.loadPluginAsync (MockAudioPluginFormat::makeMockDescription ("Async Null"));
            expect (waitUntil ([&] { return node.isPluginUnavailable(); }));
            expectEquals (node.getUnavailablePluginName(), juce::String ("Async Null"));
            expect (node.isBypassed());
            expect (! node.isPluginLoaded());
            expectEquals (services.getLastName(), juce::String ("Async Null"), "the graph is told the node's new name");
            node.graphServices = nullptr;
        }
    }
};

//==============================================================================
class ExternalPluginPrepareThrowsTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginPrepareThrowsTests() : SorvelUnitTest ("T9: prepareToPlay throws is caught", "External Plugin Hardening") {}

    void runTest() override
    {
        beginTest ("An instance whose prepareToPlay throws is installed unprepared; nothing is thrown");
        {
            ScopedMockPluginFactory factory ([] (const juce::PluginDescription&, double, int)
            {
                auto mock = std::make_unique<MockLatencyPlugin>();
                mock->throwOnPrepare = true;
                return std::unique_ptr<juce::AudioPluginInstance> (std::move (mock));
            });

            SorvelExternalPluginNode node (54, juce::PluginDescription());
            node.prepareForPlaybackWithSettings (48000.0, 256);
            bool loaded = false;

            try
            {
                loaded = node.loadPlugin (MockAudioPluginFormat::makeMockDescription ("Throwing Prepare"));
            }
            catch (...)
            {
                expect (false, "an exception left loadPlugin");
            }

            expect (loaded);
            expect (node.isPluginLoaded());
            expect (node.isPreparationFailed());
            expect (! node.isPluginReadyToProcess());

            juce::AudioBuffer<float> buffer (2, 256);
            buffer.clear();
            juce::MidiBuffer midi;
            expect (! node.processAudioBuffer (buffer, midi), "an unprepared plug-in is not run");
        }
    }
};

//==============================================================================
class ExternalPluginLoadUnloadStressTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginLoadUnloadStressTests() : SorvelUnitTest ("AsyncPluginDeleter load/unload stress", "External Plugin Hardening") {}

    void runTest() override
    {
        if (! externalHardeningHasMessageThread())
            return markSkipped (getName(), "no message thread in this run");

        beginTest ("50 load/unload cycles from a worker: 50 destructions, all on the message thread");
        {
            std::atomic<int> destroyed { 0 }, offThread { 0 };
            ScopedMockPluginFactory factory ([&] (const juce::PluginDescription&, double, int)
            {
                return std::unique_ptr<juce::AudioPluginInstance> (std::make_unique<ExternalHardeningCountedPlugin> (destroyed, offThread));
            });

            SorvelExternalPluginNode node (55, juce::PluginDescription());
            node.prepareForPlaybackWithSettings (48000.0, 128);

            for (int cycle = 0; cycle < 50; ++cycle)
            {
                expect (node.loadPlugin (MockAudioPluginFormat::makeMockDescription ("Cycle")));
                node.unloadPlugin();
                expect (! node.isPluginLoaded());
            }

            expect (waitUntil ([&] { return destroyed.load() == 50; }, 20000), "destroyed: " + juce::String (destroyed.load()));
            expectEquals (offThread.load(), 0);
        }
    }
};

static ExternalPluginLoadGenerationTests externalPluginLoadGenerationTests;
static ExternalPluginSyncNullInstanceTests externalPluginSyncNullInstanceTests;
static ExternalPluginAsyncNullInstanceTests externalPluginAsyncNullInstanceTests;
static ExternalPluginPrepareThrowsTests externalPluginPrepareThrowsTests;
static ExternalPluginLoadUnloadStressTests externalPluginLoadUnloadStressTests;

} // namespace SorvelTests
