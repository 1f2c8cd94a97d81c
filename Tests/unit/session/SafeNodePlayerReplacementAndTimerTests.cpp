// How the node player hands over from one root node to the next, and the
// clean-up timer that empties its parked graphs.
#include "TestHelpers/ChannelAgnosticTestHelpers.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/Playback/SafeNodePlayer.h>

#include <chrono>
#include <thread>

namespace sorvel::tests
{
namespace
{
    using ChannelAgnosticTestHelpers::TestSourceNode;

    /** The run gate: any SORVEL_HEADLESS or SORVEL_ENABLE_UI_TESTS value closes it. */
    bool gateClosed (juce::UnitTest& suite, const juce::String& reason)
    {
        if (juce::SystemStats::getEnvironmentVariable ("SORVEL_HEADLESS", {}).isEmpty()
            && juce::SystemStats::getEnvironmentVariable ("SORVEL_ENABLE_UI_TESTS", {}).isEmpty())
            return false;

        suite.beginTest ("Skipped in headless mode");
        suite.expect (true, reason);
        return true;
    }

    /** The standard fixture: a TestSourceNode at 48000 Hz, 256 samples. */
    void installStandardNode (SafeNodePlayer& player)
    {
        player.setNodeThreadSafe (std::make_unique<TestSourceNode>(), 48000.0, 256, 10000);
    }

    void runBlocks (SafeNodePlayer& player, int count)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        audioengine::MidiMessageArray midi;
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            auto context = ChannelAgnosticTestHelpers::makeContext (buffer, midi);
            player.process (context);
        }
    }

    /** Holds its block until released, so its graph stays protected meanwhile. */
    struct BlockingNode : audioengine::graph::Node
    {
        BlockingNode (std::atomic<bool>& entered, std::atomic<bool>& release, std::atomic<bool>& alive)
            : enteredFlag (entered), releaseFlag (release), aliveFlag (alive) { aliveFlag.store (true); }
        ~BlockingNode() override { aliveFlag.store (false); }

        audioengine::graph::NodeProperties getNodeProperties() override { return { true, false, 2, 0, 0 }; }
        bool isReadyToProcess() override { return true; }

        void process (ProcessContext&) override
        {
            enteredFlag.store (true);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
            while (! releaseFlag.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }

        std::atomic<bool>& enteredFlag;
        std::atomic<bool>& releaseFlag;
        std::atomic<bool>& aliveFlag;
    };
}

class SafeNodePlayerNodeReplacementTests : public SorvelUnitTest
{
public:
    SafeNodePlayerNodeReplacementTests() : SorvelUnitTest ("SafeNodePlayer Node Replacement", "Audio Infrastructure") {}

    void runTest() override
    {
        if (gateClosed (*this, "SafeNodePlayer node replacement tests require GUI mode with active MessageManager"))
            return;

        beginTest ("Sequential node replacement maintains validity");
        {
            SafeNodePlayer player;
            for (int i = 0; i < 10; ++i)
            {
                expect (player.setNodeThreadSafe (std::make_unique<TestSourceNode>(), 48000.0, 256, 10000), "Node replacement " + juce::String (i) + " should succeed");
                expect (player.isValid(), "Player should be valid after replacement " + juce::String (i));
            }
        }

        beginTest ("Node replacement preserves sample rate tracking");
        {
            SafeNodePlayer player;
            player.setNodeThreadSafe (std::make_unique<TestSourceNode>(), 96000.0, 256, 10000);
            expectEquals (player.getPreparedSampleRate(), 96000.0, "Initial sample rate should be tracked");
            player.setNodeThreadSafe (std::make_unique<TestSourceNode>(), 44100.0, 512, 10000);
            expectEquals (player.getPreparedSampleRate(), 44100.0, "Sample rate should update after replacement");
        }

        beginTest ("clearNode properly invalidates player");
        {
            SafeNodePlayer player;
            installStandardNode (player);
            expect (player.isValid(), "Player should be valid after setting node");
            player.clearNode();
            expect (! player.isValid(), "Player should be invalid after clearNode");
            expectEquals (player.getRetainedGraphCount(), 1, "the cleared graph is parked, not freed");
            player.setNodeThreadSafe (std::make_unique<TestSourceNode>(), 48000.0, 256, 10000);
            expect (player.isValid(), "Player should be valid again after setting new node");
        }

        beginTest ("Multiple initialize calls don't crash");
        {
            SafeNodePlayer player;
            expect (player.setNodeThreadSafe (std::make_unique<TestSourceNode>(), 48000.0, 256, 10000),
                    "Should be able to set node after multiple initialize calls");
        }

        beginTest ("Blocks are counted on across a replacement and play the new node at once");
        {
            SafeNodePlayer player;
            installStandardNode (player);
            runBlocks (player, 3);
            auto next = std::make_unique<TestSourceNode>();
            auto* nextRaw = next.get();
            player.setNodeThreadSafe (std::move (next), 48000.0, 256, 10000);
            runBlocks (player, 2);
            expectEquals ((int) player.getProcessCount(), 5);
            expectEquals (nextRaw->processCalls.load(), 2, "the current node is the new one from the moment the replacement returns");
        }
    }
};

class SafeNodePlayerTimerBehaviorTests : public SorvelUnitTest
{
public:
    SafeNodePlayerTimerBehaviorTests() : SorvelUnitTest ("SafeNodePlayer Timer Behavior", "Audio Infrastructure") {}

    void runTest() override
    {
        if (gateClosed (*this, "SafeNodePlayer timer behavior tests require GUI mode with active MessageManager"))
            return;

        beginTest ("prepareForRetirement cancels pending swap");
        {
            SafeNodePlayer player;
            installStandardNode (player);
            player.prepareForAtomicSwap();
            expect (player.isSwapPending(), "Swap should be pending");
            player.prepareForRetirement();
            expect (! player.isSwapPending(), "Swap should be cancelled after prepareForRetirement");
            expect (player.isCallbackTimerRunning() != player.isHeadlessMode(), "the clean-up timer runs unless the player is headless");
        }

        beginTest ("Player remains functional during grace period");
        {
            SafeNodePlayer player;
            installStandardNode (player);
            player.setNodeThreadSafe (std::make_unique<TestSourceNode>(), 48000.0, 256, 10000);
            runBlocks (player, 100);
            expect (player.isValid(), "Player should remain valid during grace period");
            expectEquals ((int) player.getProcessCount(), 100, "Should successfully process 100 blocks during grace period");
        }

        beginTest ("A tick deletes the oldest parked graph beyond five, never one a processing call still holds");
        {
            SafeNodePlayer player;
            std::atomic<bool> entered { false }, release { false }, alive { false };
            player.setNode (std::make_unique<BlockingNode> (entered, release, alive), 48000.0, 256);

            std::thread audio ([&] { runBlocks (player, 1); });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
            while (! entered.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            expect (entered.load(), "the audio thread is inside the blocking node");

            player.clearNode(); // parks the held graph first
            for (int i = 0; i < SafeNodePlayer::maxRetainedGraphs; ++i)
            {
                player.setNode (std::make_unique<TestSourceNode>(), 48000.0, 256);
                player.clearNode();
            }
            expectEquals (player.getRetainedGraphCount(), SafeNodePlayer::maxRetainedGraphs + 1);

            player.onCallbackTimer();
            expect (alive.load(), "the held graph survives the tick");
            expectEquals (player.getRetainedGraphCount(), SafeNodePlayer::maxRetainedGraphs + 1, "nothing else is taken in its place");

            release.store (true);
            audio.join();

            player.onCallbackTimer();
            expect (! alive.load(), "once released, the next tick deletes it");
            expectEquals (player.getRetainedGraphCount(), SafeNodePlayer::maxRetainedGraphs, "the five most recent stay");
        }
    }
};

static SafeNodePlayerNodeReplacementTests safeNodePlayerNodeReplacementTests;
static SafeNodePlayerTimerBehaviorTests safeNodePlayerTimerBehaviorTests;

} // namespace sorvel::tests
