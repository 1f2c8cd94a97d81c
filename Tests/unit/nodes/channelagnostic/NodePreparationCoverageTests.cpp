// Installing and preparing graphs through the node player's thread-safe entries.
#include "TestHelpers/ChannelAgnosticTestHelpers.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/Playback/SafeNodePlayer.h>

namespace sorvel::tests
{
using ChannelAgnosticTestHelpers::DummyGraphNode;

class NodePreparationCoverageTests : public SorvelUnitTest
{
public:
    NodePreparationCoverageTests() : SorvelUnitTest ("Node Preparation Coverage", "Channel Agnostic") {}

    void runTest() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("SORVEL_HEADLESS", {}).isNotEmpty())
        {
            beginTest ("Skipped in headless mode");
            expect (true, "Node preparation coverage tests require GUI mode with active MessageManager");
            return;
        }

        beginTest ("Exercise setNodeThreadSafe public API");
        {
            SafeNodePlayer player;
            for (int channels : { 1, 2, 4, 8 })
            {
                const bool ok = player.setNodeThreadSafe (std::make_unique<DummyGraphNode> (channels), 48000.0, 512, 5000);
                expect (ok, "setNodeThreadSafe should succeed for " + juce::String (channels) + " channels");
                expectEquals (player.getPreparedSampleRate(), 48000.0, "Sample rate should be set");
                expect (player.isValid(), "Player should be valid after setNodeThreadSafe");
            }
        }

        beginTest ("Exercise prepareToPlayThreadSafe public API");
        {
            SafeNodePlayer player;
            player.setNodeThreadSafe (std::make_unique<DummyGraphNode> (2), 48000.0, 512, 10000);
            expect (player.prepareToPlayThreadSafe (48000.0, 512, 3000), "prepareToPlayThreadSafe should succeed");
            expectEquals (player.getPreparedSampleRate(), 48000.0, "Sample rate updated");
        }

        beginTest ("Multiple prepare calls are idempotent");
        {
            SafeNodePlayer player;
            player.setNodeThreadSafe (std::make_unique<DummyGraphNode> (2), 48000.0, 512, 10000);
            for (int i = 0; i < 5; ++i)
                expect (player.prepareToPlayThreadSafe (48000.0, 512, 3000), "Prepare call " + juce::String (i) + " should succeed");
            expect (player.isValid(), "Player should remain valid after multiple prepares");
        }

        beginTest ("Change sample rate after preparation");
        {
            SafeNodePlayer player;
            player.setNodeThreadSafe (std::make_unique<DummyGraphNode> (2), 48000.0, 512, 10000);
            expectEquals (player.getPreparedSampleRate(), 48000.0, "Initial sample rate");
            player.prepareToPlayThreadSafe (96000.0, 512, 3000);
            expectEquals (player.getPreparedSampleRate(), 96000.0, "Updated sample rate");

            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            audioengine::MidiMessageArray midi;
            ChannelAgnosticTestHelpers::fillSineWave (buffer, 440.0f, 0.5f);
            auto context = ChannelAgnosticTestHelpers::makeContext (buffer, midi);
            player.process (context);
            expectEquals ((int) player.getExceptionCount(), 0, "No exceptions after sample rate change");
        }

        beginTest ("Invalid formats are refused by both thread-safe entries");
        {
            SafeNodePlayer player;
            struct Format { double rate; int size; };
            const Format invalid[] = { { 21999.0, 512 }, { 384000.0, 512 }, { 22049.99, 512 }, { 0.0, 512 }, { -48000.0, 512 },
                                       { 48000.0, 16 }, { 48000.0, 31 }, { 48000.0, 8193 }, { 48000.0, 0 }, { 48000.0, -1 } };
            for (auto& f : invalid)
            {
                const auto label = juce::String (f.rate) + " Hz / " + juce::String (f.size);
                expect (! player.setNodeThreadSafe (std::make_unique<DummyGraphNode> (2), f.rate, f.size, 1000), label);
                expect (! player.prepareToPlayThreadSafe (f.rate, f.size, 1000), label);
            }
            expect (! player.isValid());
            expectEquals (player.getPreparedSampleRate(), 0.0, "nothing was stored");

            for (auto& f : { Format { 22050.0, 32 }, Format { 192000.0, 8192 } })
            {
                expect (player.setNodeThreadSafe (std::make_unique<DummyGraphNode> (2), f.rate, f.size, 5000));
                expectEquals (player.getPreparedSampleRate(), f.rate);
            }
        }
    }
};

static NodePreparationCoverageTests nodePreparationCoverageTests;

} // namespace sorvel::tests
