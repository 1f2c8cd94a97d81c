// The node player's root is replaced on one thread while another processes
// and asks isValid: nobody sees a torn, freed or missing node, nothing hangs.
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/Playback/SafeNodePlayer.h>

#include <chrono>
#include <random>
#include <thread>

namespace sorvel::tests
{
namespace
{
    constexpr uint32_t aliveMarker = 0xDEADBEEF;
    constexpr uint32_t deadMarker = 0xDEADDEAD;
    constexpr int joinDeadlineMs = 30000;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    /** Writes id / 1000000 + 0.12345 while alive; a dead marker sets its corrupted flag. */
    struct IdentifiableNode : audioengine::graph::Node
    {
        explicit IdentifiableNode (uint32_t nodeId) : id (nodeId) {}
        ~IdentifiableNode() override { alive = deadMarker; }

        audioengine::graph::NodeProperties getNodeProperties() override { return { true, false, 2, 0, id }; }
        bool isReadyToProcess() override { return alive == aliveMarker; }
        void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo&) override { prepared = true; }

        void process (ProcessContext& context) override
        {
            if (alive != aliveMarker)
            {
                corrupted = true;
                return;
            }

            processed.fetch_add (1);
            const auto value = (float) id / 1000000.0f + 0.12345f;
            for (audioengine::buffer::ChannelCount c = 0; c < context.buffers.audio.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (context.buffers.audio.getChannel (c), value, (int) context.numSamples);
        }

        uint32_t id;
        volatile uint32_t alive = aliveMarker;
        std::atomic<int64_t> processed { 0 };
        bool corrupted = false;
        bool prepared = false;
    };

    /** Spins a random 10..500 µs per block, as a slow plug-in would. */
    struct VariableLatencyNode : audioengine::graph::Node
    {
        VariableLatencyNode (int minUs, int maxUs) : minimum (minUs), maximum (maxUs), rng (std::random_device{}()) {}

        audioengine::graph::NodeProperties getNodeProperties() override { return { true, false, 2, 0, 0 }; }
        bool isReadyToProcess() override { return true; }

        void process (ProcessContext& context) override
        {
            const auto delay = std::uniform_int_distribution<int> (minimum, maximum) (rng);
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - start).count() < delay) {}

            for (audioengine::buffer::ChannelCount c = 0; c < context.buffers.audio.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (context.buffers.audio.getChannel (c), 0.12345f, (int) context.numSamples);
            processed.fetch_add (1);
        }

        int minimum, maximum;
        std::mt19937 rng;
        std::atomic<int64_t> processed { 0 };
    };

    /** Its alive flag is true exactly while it exists; a block run on it afterwards is counted. */
    struct LifetimeTrackedNode : audioengine::graph::Node
    {
        LifetimeTrackedNode (std::shared_ptr<std::atomic<bool>> flag, std::atomic<int>& deadUses)
            : alive (std::move (flag)), uses (deadUses) { alive->store (true); }
        ~LifetimeTrackedNode() override { alive->store (false); }

        audioengine::graph::NodeProperties getNodeProperties() override { return { true, false, 2, 0, 0 }; }
        bool isReadyToProcess() override { return true; }

        void process (ProcessContext& context) override
        {
            if (! alive->load())
                uses.fetch_add (1);
            for (audioengine::buffer::ChannelCount c = 0; c < context.buffers.audio.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (context.buffers.audio.getChannel (c), 0.12345f, (int) context.numSamples);
        }

        std::shared_ptr<std::atomic<bool>> alive;
        std::atomic<int>& uses;
    };

    /** One block of the audio-thread loop over its own buffer. */
    struct AudioBlock
    {
        juce::AudioBuffer<float> buffer { 2, blockSize };
        audioengine::MidiMessageArray midi;

        AudioBlock() { buffer.clear(); }

        void run (SafeNodePlayer& player)
        {
            audioengine::graph::Node::ProcessContext context { (uint32_t) blockSize, { 0, blockSize },
                                                               { audioengine::buffer::toView (buffer), midi } };
            player.process (context);
        }
    };

    /** Joins the thread; true when it ended before the deadline. Never detaches:
        the player and buffers the thread uses must outlive it. */
    bool joinWithDeadline (std::thread& thread, int deadlineMs)
    {
        std::atomic<bool> done { false };
        std::thread joiner ([&] { thread.join(); done.store (true); });

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (deadlineMs);
        bool logged = false;

        while (! done.load())
        {
            if (! logged && std::chrono::steady_clock::now() > deadline)
            {
                juce::Logger::writeToLog ("joinWithDeadline: audio thread did not exit within " + juce::String (deadlineMs)
                                          + " ms \xe2\x80\x94 continuing to block to preserve memory safety. Outer test-runner watchdog will fire if the hang is unbounded.");
                logged = true;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        joiner.join();
        return ! logged;
    }

    /** Bounded wait until the counter reaches the floor, so the count checks
        do not depend on how fast this machine runs the other thread. */
    template <typename Counter>
    void waitForAtLeast (const Counter& counter, int64_t floor)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (joinDeadlineMs);
        while ((int64_t) counter.load() < floor && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
}

class SafeNodePlayerRaceConditionTests : public SorvelUnitTest
{
public:
    SafeNodePlayerRaceConditionTests() : SorvelUnitTest ("SafeNodePlayer Race Conditions", "Concurrency") {}

    void runTest() override
    {
        atomicVisibility();
        noNullDuringSwap();
        gracePeriod();
        highFrequencyStress();
        variableTiming();
        concurrentReads();
        processDuringSetNode();
    }

private:
    void expectJoined (std::thread& t, std::atomic<bool>& running)
    {
        running.store (false);
        expect (joinWithDeadline (t, joinDeadlineMs), "Audio thread did not exit within " + juce::String (joinDeadlineMs)
                                                       + " ms after running=false \xe2\x80\x94 possible hang in process() or setNode().");
    }

    void atomicVisibility()
    {
        beginTest ("Atomic pointer visibility during rapid swaps");
        SafeNodePlayer player;
        std::atomic<bool> running { true };
        std::atomic<int64_t> valid { 0 }, nulls { 0 }, swaps { 0 };

        player.setNode (std::make_unique<IdentifiableNode> (0), rate, blockSize);
        std::thread audio ([&] { while (running.load()) { (player.isValid() ? valid : nulls).fetch_add (1); std::this_thread::yield(); } });

        for (uint32_t i = 0; i < 1000; ++i)
        {
            player.setNode (std::make_unique<IdentifiableNode> (i), rate, blockSize);
            swaps.fetch_add (1);
        }
        waitForAtLeast (valid, 50);
        expectJoined (audio, running);

        const auto total = (double) (valid.load() + nulls.load());
        const auto share = total > 0 ? 100.0 * (double) valid.load() / total : 0.0;
        expect (share > 95.0, "At least 95% of reads should see a valid player (got " + juce::String (share, 1) + "%)");
        expectEquals ((int) swaps.load(), 1000, "All swaps should complete");
    }

    void noNullDuringSwap()
    {
        beginTest ("No null pointer during swap window");
        SafeNodePlayer player;
        std::atomic<bool> running { true };
        std::atomic<int64_t> checks { 0 }, nulls { 0 };

        player.setNode (std::make_unique<IdentifiableNode> (0), rate, blockSize);
        expect (player.isValid(), "Player should be valid after initial setNode");

        std::thread audio ([&]
        {
            AudioBlock block;
            while (running.load())
            {
                checks.fetch_add (1);
                if (player.isValid())
                    block.run (player);
                else
                    nulls.fetch_add (1);
            }
        });

        for (uint32_t i = 1; i <= 500; ++i)
            player.setNode (std::make_unique<IdentifiableNode> (i), rate, blockSize);

        constexpr int floor = 50;
        waitForAtLeast (checks, floor + 1);
        expectJoined (audio, running);

        expectEquals ((int) nulls.load(), 0, "Should never see null during swap (node-to-node transitions)");
        expect (checks.load() > floor, "Should have performed many validity checks (threshold: " + juce::String (floor) + ")");
        expectEquals ((int) player.getNoPlayerCount(), 0, "every block found a graph");
    }

    void gracePeriod()
    {
        beginTest ("Grace period prevents use-after-free");
        SafeNodePlayer player;
        std::atomic<bool> running { true };
        std::atomic<int64_t> processed { 0 };
        std::atomic<int> deadUses { 0 };
        std::vector<std::weak_ptr<std::atomic<bool>>> flags;

        std::thread audio ([&]
        {
            AudioBlock block;
            while (running.load())
                if (player.isValid()) { block.run (player); processed.fetch_add (1); }
        });

        for (int i = 0; i < 20; ++i)
        {
            auto flag = std::make_shared<std::atomic<bool>> (false);
            flags.push_back (flag);
            player.setNode (std::make_unique<LifetimeTrackedNode> (flag, deadUses), rate, blockSize);
            waitForAtLeast (processed, (int64_t) (i + 1) * 5); // the audio thread plays each node a while
        }

        int alive = 0;
        for (auto& w : flags)
            if (auto f = w.lock(); f != nullptr && f->load())
                ++alive;

        constexpr int floor = 20;
        waitForAtLeast (processed, floor + 1);
        expectJoined (audio, running);

        expect (alive > 0, "Grace period should keep some old nodes alive");
        expectEquals (deadUses.load(), 0, "no block ran on a destroyed node");
        expect (processed.load() > floor, "Should have processed many blocks (threshold: " + juce::String (floor) + ")");
    }

    void highFrequencyStress()
    {
        beginTest ("High-frequency swap stress test");
        SafeNodePlayer player;
        std::atomic<bool> running { true };
        std::atomic<int64_t> processed { 0 }, exceptions { 0 }, crashes { 0 };

        std::thread audio ([&]
        {
            AudioBlock block;
            while (running.load())
            {
                try { block.run (player); processed.fetch_add (1); }
                catch (...) { exceptions.fetch_add (1); }
            }
        });

        for (uint32_t i = 0; i < 10000; ++i)
        {
            try { player.setNode (std::make_unique<IdentifiableNode> (i), rate, blockSize); }
            catch (...) { crashes.fetch_add (1); }
        }

        constexpr int floor = 50;
        waitForAtLeast (processed, floor + 1);
        expectJoined (audio, running);

        expectEquals ((int) crashes.load(), 0, "No crashes during high-frequency swapping");
        expect (exceptions.load() < 10, "Very few exceptions during stress test");
        expect (processed.load() > floor, "Should have processed many blocks during stress (threshold: " + juce::String (floor) + ")");
    }

    void variableTiming()
    {
        const auto headless = juce::SystemStats::getEnvironmentVariable ("SORVEL_HEADLESS", "0");
        if (! juce::JUCEApplicationBase::isStandaloneApp() || headless == "1")
        {
            beginTest ("Variable timing test skipped (timing-sensitive in headless mode)");
            return;
        }

        beginTest ("Variable timing race condition exposure");
        SafeNodePlayer player;
        std::atomic<bool> running { true };
        std::atomic<int64_t> processed { 0 };

        std::thread audio ([&]
        {
            AudioBlock block;
            std::mt19937 rng (std::random_device{}());
            while (running.load())
            {
                if (player.isValid()) { block.run (player); processed.fetch_add (1); }
                std::this_thread::sleep_for (std::chrono::microseconds (std::uniform_int_distribution<int> (0, 200) (rng)));
            }
        });

        std::mt19937 rng (std::random_device{}());
        for (int i = 0; i < 500; ++i)
        {
            player.setNode (i % 2 == 0 ? std::make_unique<VariableLatencyNode> (10, 100) : std::make_unique<VariableLatencyNode> (100, 500), rate, blockSize);
            std::this_thread::sleep_for (std::chrono::microseconds (std::uniform_int_distribution<int> (0, 500) (rng)));
        }

        constexpr int floor = 30;
        waitForAtLeast (processed, floor + 1);
        expectJoined (audio, running);
        expect (processed.load() > floor, "Should complete many processes with variable timing (threshold: " + juce::String (floor) + ")");
    }

    void concurrentReads()
    {
        beginTest ("Concurrent reads see consistent state");
        SafeNodePlayer player;
        std::atomic<bool> running { true };
        std::atomic<int64_t> inconsistencies { 0 };

        player.setNode (std::make_unique<IdentifiableNode> (42), rate, blockSize);

        std::vector<std::thread> readers;
        for (int r = 0; r < 4; ++r)
            readers.emplace_back ([&] { while (running.load()) if (player.isValid() != player.isValid()) inconsistencies.fetch_add (1); });

        for (uint32_t i = 0; i < 1000; ++i)
            player.setNode (std::make_unique<IdentifiableNode> (i), rate, blockSize);

        running.store (false);
        for (auto& t : readers)
            t.join();

        expectEquals ((int) inconsistencies.load(), 0, "No inconsistent reads detected");
    }

    void processDuringSetNode()
    {
        beginTest ("Process during setNode never crashes");

        for (int iteration = 1; iteration <= 5; ++iteration)
        {
            SafeNodePlayer player;
            std::atomic<bool> running { true }, crashed { false };
            std::atomic<int64_t> processed { 0 }, swaps { 0 };

            player.setNode (std::make_unique<IdentifiableNode> (0), rate, blockSize);

            std::thread audio ([&]
            {
                AudioBlock block;
                while (running.load() && ! crashed.load())
                {
                    try { block.run (player); processed.fetch_add (1); }
                    catch (...) { crashed.store (true); }
                }
            });

            for (uint32_t id = 1; id <= 2000 && ! crashed.load(); ++id)
            {
                try { player.setNode (std::make_unique<IdentifiableNode> (id), rate, blockSize); swaps.fetch_add (1); }
                catch (...) { crashed.store (true); }
            }

            constexpr int processFloor = 20, swapFloor = 50;
            waitForAtLeast (processed, processFloor + 1);
            running.store (false);

            const auto it = juce::String (iteration);
            expect (joinWithDeadline (audio, joinDeadlineMs), "Iteration " + it + ": audio thread did not exit within "
                                                               + juce::String (joinDeadlineMs) + " ms \xe2\x80\x94 possible hang in process() or setNode().");
            expect (! crashed.load(), "Iteration " + it + ": Should never crash during concurrent process/setNode");
            expect (processed.load() > processFloor, "Should complete many process calls (threshold: " + juce::String (processFloor) + ")");
            expect (swaps.load() > swapFloor, "Should complete many swap calls (threshold: " + juce::String (swapFloor) + ")");
        }
    }
};

static SafeNodePlayerRaceConditionTests safeNodePlayerRaceConditionTests;

} // namespace sorvel::tests
