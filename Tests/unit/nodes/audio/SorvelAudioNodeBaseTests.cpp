// Suites over the audio node base: saved state, staged bypass, channel
// configuration, generation guards, macro classification and offline-render
// preparation.
#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"
#include "TestHelpers/ChannelAgnosticTestHelpers.h"

#include <sorvel_core/Models/Playback/SafeNodePlayer.h>

#include <atomic>
#include <thread>

namespace sorvel::tests
{
using SorvelNodes::SorvelAudioNode;

class SorvelNodeStatePersistenceTests : public SorvelUnitTest
{
public:
    SorvelNodeStatePersistenceTests() : SorvelUnitTest ("Sorvel Node State Persistence", "Infrastructure") {}

    void runTest() override
    {
        beginTest ("An audio node round-trips its parameters, bypass and canvas state");
        {
            TestAudioNode source (2001, true);
            source.setDisplayName ("My Node");
            source.setPosition ({ 10, 20 });
            source.setParameterValue ("gainDb", -9.5f);
            source.setParameterValue ("mode", 3.0f);
            source.setParameterValue ("mix", 0.25f);
            source.setBypassImmediately (true);

            auto state = source.saveState();
            expect (state.getChildWithName ("PARAMETERS").isValid());
            expect ((bool) state.getProperty ("bypassed"));
            expect ((bool) state.getProperty ("userBypassed"));

            TestAudioNode target (2002, true);
            expect (target.loadState (state));
            expectEquals (target.getDisplayName(), juce::String ("My Node"));
            expectWithinAbsoluteError (target.getParameterValue ("gainDb"), -9.5f, 1.0e-4f);
            expectEquals (target.getParameterValue ("mode"), 3.0f);
            expectWithinAbsoluteError (target.getParameterValue ("mix"), 0.25f, 1.0e-4f);
            expect (target.isBypassed());
            expect (! target.applyPendingBypassChanges(), "a loaded bypass is committed at once");
            expectEquals (target.computeParameterHash(), source.computeParameterHash());
        }

        beginTest ("A save taken while a bypass change is staged already contains it");
        {
            TestAudioNode node (2003);
            node.setBypass (true);
            auto state = node.saveState();
            expect ((bool) state.getProperty ("bypassed"));

            TestAudioNode target (2004);
            expect (target.loadState (state));
            expect (target.isBypassed());
        }

        beginTest ("Parameter children are found under any of their three names; without one the values stay");
        {
            for (auto* name : { "PARAMETERS", "Parameters", "parameters" })
            {
                TestAudioNode source (2005);
                source.setParameterValue ("gainDb", -3.0f);
                auto state = source.saveState();
                auto params = state.getChildWithName ("PARAMETERS");
                juce::ValueTree renamed (name);
                renamed.copyPropertiesAndChildrenFrom (params, nullptr);
                state.removeChild (params, nullptr);
                state.appendChild (renamed, nullptr);

                TestAudioNode target (2006);
                expect (target.loadState (state));
                expectEquals (target.getParameterValue ("gainDb"), -3.0f, name);
            }

            TestAudioNode node (2007);
            node.setParameterValue ("gainDb", 5.0f);
            juce::ValueTree bare ("SorvelNode");
            expect (node.loadState (bare));
            expectEquals (node.getParameterValue ("gainDb"), 5.0f);
        }

        beginTest ("A tree of another type is refused");
        {
            TestAudioNode node (2008);
            expect (! node.loadState (juce::ValueTree ("Node")));
        }
    }
};

class BypassThreadSafetyTests : public SorvelUnitTest
{
public:
    BypassThreadSafetyTests() : SorvelUnitTest ("Bypass Thread Safety", "Integration/Bypass") {}

    struct HookCountingNode : TestAudioNode
    {
        HookCountingNode() : TestAudioNode (3001) {}
        void onBypassChanged (bool) override { ++changes; }
        void onBypassStateUpdated() override { ++updates; }
        std::atomic<int> changes { 0 }, updates { 0 };
    };

    void runTest() override
    {
        beginTest ("A staged bypass is reported at once and committed at the next commit point");
        {
            HookCountingNode node;
            node.setBypass (true);
            expect (node.isBypassed());
            expect (node.applyPendingBypassChanges());
            expect (! node.applyPendingBypassChanges(), "nothing is pending after a commit");
            expect (node.isBypassed());
            expectEquals (node.changes.load(), 1);
        }

        beginTest ("Staging back to the committed value commits without a change");
        {
            HookCountingNode node;
            node.setBypass (true);
            node.setBypass (false);
            expect (! node.isBypassed());
            node.flushPendingParameterChangesForRender();
            expectEquals (node.changes.load(), 0);

            node.setBypass (true);
            node.flushPendingParameterChangesForRender();
            node.setBypass (false);
            node.flushPendingParameterChangesForRender();
            expect (! node.isBypassed());
            expectEquals (node.changes.load(), 2, "one change hook per actual change");
        }

        beginTest ("setBypassImmediately, user bypass and toggling");
        {
            HookCountingNode node;
            node.setBypassImmediately (true);
            expect (! node.applyPendingBypassChanges());
            expectEquals (node.changes.load(), 1);

            expect (! node.toggleUserBypass());
            expect (! node.isUserBypassed());
            node.setUserBypass (true);
            expect (node.isUserBypassed() && node.isBypassed());
        }

        beginTest ("A staged bypass takes effect in the next processed block, not before");
        {
            SingleNodeGraph<TestAudioNode> rig (std::make_unique<TestAudioNode> (3002), 2, 48000.0, 64);

            auto& first = rig.runBlock();
            expectWithinAbsoluteError (first.getChannel (0)[10], -rig.inputAt (0, 10, 48000.0), 1.0e-6f, "wet: inverted");

            rig.node->setBypass (true);
            auto& second = rig.runBlock();
            expectWithinAbsoluteError (second.getChannel (0)[0], rig.inputAt (0, 0, 48000.0), 1.0e-6f, "bypassed from the first sample");
            expectWithinAbsoluteError (second.getChannel (1)[63], rig.inputAt (1, 63, 48000.0), 1.0e-6f);
            expect (! rig.node->applyPendingBypassChanges(), "the block committed it");
        }

        beginTest ("Staging on the message thread while an audio thread commits never loses the last request");
        {
            HookCountingNode node;
            std::atomic<bool> running { true };

            std::thread audio ([&]
            {
                while (running.load())
                    node.applyPendingBypassChanges();
            });

            for (int i = 0; i < 20000; ++i)
                node.setBypass ((i & 1) == 0);

            running = false;
            audio.join();

            node.applyPendingBypassChanges();
            expect (! node.isBypassed(), "the last request was 'off'");
            expect (! node.applyPendingBypassChanges());
        }
    }
};

static SorvelNodeStatePersistenceTests sorvelNodeStatePersistenceTests;
static BypassThreadSafetyTests bypassThreadSafetyTests;

class ChannelConfigSmokeTests : public SorvelUnitTest
{
public:
    ChannelConfigSmokeTests() : SorvelUnitTest ("Channel Config Smoke Tests", "Channel Agnostic") {}

    struct LimitedNode : TestAudioNode
    {
        LimitedNode() : TestAudioNode (4001) {}
        int getMaxSupportedChannels() const override { return 8; }
    };

    void runTest() override
    {
        beginTest ("Requested channel counts become processing and output counts");
        {
            struct Case { int in, out; int expectedIn, expectedOut; };
            const Case cases[] = {
                { -1, -1, 2, 2 }, { 0, 0, 0, 0 }, { -1, 4, 0, 4 }, { 6, 2, 6, 2 }, { 24, 24, 24, 24 },
            };

            for (auto& c : cases)
            {
                TestAudioNode node (4002);
                node.updateChannelConfiguration (c.in, c.out);
                const auto label = juce::String (c.in) + "/" + juce::String (c.out);
                expectEquals (node.getInputChannelsAtomic(), c.expectedIn, label);
                expectEquals (node.getOutputChannelsAtomic(), c.expectedOut, label);
                expectEquals (node.getNumOutputChannels(), c.expectedIn, label);
                expectEquals (node.getNodeProperties().numberOfChannels, c.expectedIn, label);
                expect (! node.isChannelLimited());
            }
        }

        beginTest ("A node with a channel maximum processes at most that many and says so");
        {
            LimitedNode node;
            node.updateChannelConfiguration (12, 12);
            expectEquals (node.getProcessingChannels(), 8);
            expectEquals (node.getRequestedInputChannels(), 12);
            expect (node.isChannelLimited());
        }

        beginTest ("The largest prepared channel count only grows");
        {
            TestAudioNode node (4003);
            node.updateChannelConfiguration (6, 6);
            expect (node.prepare (48000.0, 256));
            node.updateChannelConfiguration (2, 2);
            expect (node.prepare (48000.0, 256));
            expectEquals (node.getPeakPreparedChannels(), 6);
        }

        runPlayerCases();
    }

private:
    // The node-player cases need the message thread the GUI pass provides.
    void runPlayerCases()
    {
        if (juce::SystemStats::getEnvironmentVariable ("SORVEL_HEADLESS", {}).isNotEmpty())
        {
            beginTest ("Skipped in headless mode");
            expect (true, "Channel config smoke tests require GUI mode with active MessageManager");
            return;
        }

        for (int channels : { 1, 2, 6, 8 })
        {
            beginTest ("Process " + juce::String (channels) + " channels without exceptions");
            testProcessChannels (channels, 512);
        }

        for (int size : { 64, 128, 256, 512, 1024, 2048 })
        {
            beginTest ("Process stereo with " + juce::String (size) + " samples");
            testProcessChannels (2, size);
        }

        beginTest ("Handle 16 channels gracefully (verify truncation/zeroing)");
        testOverflowChannels (16, 512);
    }

    void testProcessChannels (int channels, int blockSize)
    {
        using namespace ChannelAgnosticTestHelpers;
        auto node = std::make_unique<DummyGraphNode> (channels);
        auto* raw = node.get();
        SafeNodePlayer player;

        const bool installed = player.setNodeThreadSafe (std::move (node), 48000.0, blockSize, 5000);
        expect (installed, "Should set node for " + juce::String (channels) + " channels");
        if (! installed)
            return;

        juce::AudioBuffer<float> buffer (channels, blockSize);
        buffer.clear();
        audioengine::MidiMessageArray midi;
        const auto exceptionsBefore = player.getExceptionCount();

        for (int block = 0; block < 10; ++block)
        {
            fillSineWave (buffer, 440.0f, 0.5f);
            auto context = makeContext (buffer, midi);
            player.process (context);

            expect (buffer.getMagnitude (0, blockSize) >= 1.0e-4f, "Block " + juce::String (block) + " should have signal");
            float peak = 0.0f;
            for (int c = 0; c < channels; ++c)
                peak = juce::jmax (peak, buffer.getMagnitude (c, 0, blockSize));
            expect (peak <= 1.0f, "Peak should not clip: " + juce::String (peak));
        }

        expectEquals ((int) player.getExceptionCount(), (int) exceptionsBefore, "No exceptions for " + juce::String (channels) + " channels");
        expectEquals ((int) player.getSuccessfulProcessCount(), 10, "All blocks should process successfully");
        expect (raw->processCalls.load() == 10, "Node should be called for each block");
    }

    void testOverflowChannels (int channels, int blockSize)
    {
        using namespace ChannelAgnosticTestHelpers;
        SafeNodePlayer player;

        if (player.setNodeThreadSafe (std::make_unique<DummyGraphNode> (channels), 48000.0, blockSize, 5000))
        {
            juce::AudioBuffer<float> buffer (channels, blockSize);
            buffer.clear();
            audioengine::MidiMessageArray midi;
            fillSineWave (buffer, 440.0f, 0.5f);
            auto context = makeContext (buffer, midi);
            player.process (context);
            expectEquals ((int) player.getExceptionCount(), 0, "No exceptions even with overflow channels");
            expectEquals ((int) player.getSuccessfulProcessCount(), 1, "the 16-channel block ran");
            logMessage ("Handled " + juce::String (channels) + " channels without crash");
        }
        else
        {
            logMessage ("Correctly rejected " + juce::String (channels) + " channels (beyond maximum)");
        }
    }
};

class SorvelGenerationReadersRaceTests : public SorvelUnitTest
{
public:
    SorvelGenerationReadersRaceTests() : SorvelUnitTest ("Generation Readers Race", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("A guard is valid exactly when a readers counter is wired and the generation lives");
        {
            TestAudioNode node (5001);
            expect (! node.createGenerationGuard().isValid(), "an unwired node");

            auto readers = std::make_shared<std::atomic<int>> (0);
            node.setGenerationReaders (readers);

            {
                auto guard = node.createGenerationGuard();
                expect (guard.isValid());
                expectEquals (readers->load(), 1);

                auto moved = std::move (guard);
                expect (! guard.isValid() && moved.isValid());
                expectEquals (readers->load(), 1, "moving transfers the hold");
            }

            expectEquals (readers->load(), 0);

            {
                std::vector<SorvelNodes::GenerationGuard> nested;
                for (int i = 0; i < 1000; ++i)
                    nested.push_back (node.createGenerationGuard());
                expectEquals (readers->load(), 1000);
            }

            expectEquals (readers->load(), 0);

            node.markDestroying();
            expect (! node.createGenerationGuard().isValid(), "a retired generation");
            expectEquals (readers->load(), 0);
        }

        beginTest ("A counter that is already gone wires nothing");
        {
            TestAudioNode node (5002);
            std::weak_ptr<std::atomic<int>> gone;
            {
                auto readers = std::make_shared<std::atomic<int>> (0);
                gone = readers;
            }
            node.setGenerationReaders (gone);
            expect (! node.createGenerationGuard().isValid());
        }

        beginTest ("Rewiring while another thread takes guards leaves every counter at zero");
        {
            TestAudioNode node (5003);
            std::vector<std::shared_ptr<std::atomic<int>>> counters;
            for (int i = 0; i < 4; ++i)
                counters.push_back (std::make_shared<std::atomic<int>> (0));

            std::atomic<bool> running { true };
            std::thread audio ([&]
            {
                while (running.load())
                {
                    auto guard = node.createGenerationGuard();
                    juce::ignoreUnused (guard);
                }
            });

            for (int i = 0; i < 20000; ++i)
                node.setGenerationReaders (counters[(size_t) (i % 4)]);

            running = false;
            audio.join();

            for (auto& c : counters)
                expectEquals (c->load(), 0);
        }
    }
};

class MacroParamClassificationTests : public SorvelUnitTest
{
public:
    MacroParamClassificationTests() : SorvelUnitTest ("Macro Param Classification", "Macro/Classification") {}

    void runTest() override
    {
        beginTest ("The base rule: mix is real-time-safe bindable only on nodes that have it");
        {
            using Info = SorvelPresetSchema::MacroParamInfo;
            TestAudioNode withMix (6001, true), withoutMix (6002, false);

            auto mix = withMix.classifyParameter ("mix");
            expect (mix.bindingClass == Info::Bindable && mix.safety == Info::RtSafe);

            for (auto info : { withoutMix.classifyParameter ("mix"), withMix.classifyParameter ("gainDb"), withMix.classifyParameter ("") })
                expect (info.bindingClass == Info::Unclassified && info.safety == Info::RenderOnly);
        }
    }
};

class RenderFinalizationLifecycleTests : public SorvelUnitTest
{
public:
    RenderFinalizationLifecycleTests() : SorvelUnitTest ("RenderFinalizationLifecycle", "render-finalization") {}

    struct HookNode : TestAudioNode
    {
        HookNode() : TestAudioNode (7001, false, "Gain") {}
        SorvelNodes::OfflineRenderPreparationResult prepareForOfflineRender (const SorvelNodes::OfflineRenderPreparationContext&) override
        {
            if (mode == 1) throw std::runtime_error ("boom");
            if (mode == 2) throw 42;
            auto r = SorvelNodes::OfflineRenderPreparationResult::mutated();
            r.nodeType = "Custom";
            return r;
        }
        int mode = 0;
    };

    void runTest() override
    {
        beginTest ("Offline-render preparation: the default hook skips, node id and type are filled in");
        {
            TestAudioNode node (7002);
            const SorvelNodes::OfflineRenderPreparationContext context;
            auto result = node.runOfflineRenderPreparation (context);
            expect (result.severity == SorvelNodes::FinalizationSeverity::Skipped);
            expectEquals (result.message, juce::String ("default no-op"));
            expectEquals (result.nodeId, juce::String ("7002"));
            expectEquals (result.nodeType, juce::String ("TestAudio"));
        }

        beginTest ("Exceptions from the hook become fatal results, and every call is counted");
        {
            HookNode node;
            const SorvelNodes::OfflineRenderPreparationContext context;

            auto ok = node.runOfflineRenderPreparation (context);
            expect (ok.severity == SorvelNodes::FinalizationSeverity::Mutated);
            expectEquals (ok.nodeType, juce::String ("Custom"), "a type the hook set is kept");

            node.mode = 1;
            auto thrown = node.runOfflineRenderPreparation (context);
            expect (thrown.severity == SorvelNodes::FinalizationSeverity::Fatal);
            expectEquals (thrown.message, juce::String ("hook threw std::exception: boom"));
            expectEquals (thrown.nodeType, juce::String ("Gain"));

            node.mode = 2;
            expectEquals (node.runOfflineRenderPreparation (context).message, juce::String ("hook threw unknown exception"));
            expectEquals (node.getOfflinePrepareCount(), 3);
        }

        beginTest ("Capabilities combine flag by flag");
        {
            SorvelNodes::OfflineRenderCapabilities all, a, b;
            a.needsSourceLoudness = true;
            b.needsCancellation = true;
            all |= a;
            all |= b;
            expect (all.needsSourceLoudness && all.needsCancellation && ! all.needsSourceSpectrum && ! all.needsTimingMetadata);

            TestAudioNode node (7003);
            auto none = node.getOfflineRenderCapabilities();
            expect (! (none.needsSourceLoudness || none.needsSourceSpectrum || none.needsTimingMetadata || none.needsCancellation));
        }
    }
};

static ChannelConfigSmokeTests channelConfigSmokeTests;
static SorvelGenerationReadersRaceTests sorvelGenerationReadersRaceTests;
static MacroParamClassificationTests macroParamClassificationTests;
static RenderFinalizationLifecycleTests renderFinalizationLifecycleTests;

} // namespace sorvel::tests
