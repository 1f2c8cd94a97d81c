#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/MessageThreadTestHelpers.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/utils/ReaderCountedSnapshot.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace SorvelTests
{
using namespace sorvel::tests;

class SorvelAudioNodeInputSnapshotRaceTests : public sorvel::tests::SorvelUnitTest
{
public:
    SorvelAudioNodeInputSnapshotRaceTests() : SorvelUnitTest ("SorvelAudioNode Input Snapshot Race", "Concurrency") {}

    /** A published value that knows whether it is still alive. */
    struct Canary
    {
        static constexpr uint64_t alive = 0xA11FEA11FEA11FEAULL, dead = 0xDEADDEADDEADDEADULL;

        explicit Canary (int n, std::atomic<int>* destroyedCount = nullptr) : values ((size_t) n, n), destroyed (destroyedCount) {}
        ~Canary()
        {
            state.store (dead);
            std::fill (values.begin(), values.end(), -1);
            if (destroyed != nullptr)
                destroyed->fetch_add (1);
        }

        std::atomic<uint64_t> state { alive };
        std::vector<int> values;
        std::atomic<int>* destroyed;
    };

    void runTest() override
    {
        beginTest ("A value held by a reader outlives the publication that replaced it");
        {
            sorvel::ReaderCountedSnapshot<Canary> snapshot;
            std::atomic<int> destroyed { 0 };
            snapshot.publish (std::make_unique<Canary> (1, &destroyed));

            std::thread writer;

            {
                const sorvel::ReaderCountedSnapshot<Canary>::ReadScope held (snapshot);
                writer = std::thread ([&] { snapshot.publish (std::make_unique<Canary> (2, &destroyed)); });

                // Wait until the writer has swapped the value in.
                for (;;)
                {
                    const sorvel::ReaderCountedSnapshot<Canary>::ReadScope probe (snapshot);
                    if (probe->values.size() == 2)
                        break;
                    std::this_thread::yield();
                }

                expectEquals (destroyed.load(), 0, "the replaced value is still held");
                expect (held->state.load() == Canary::alive);
                expectEquals (held->values.front(), 1);
            }

            writer.join();
            expectEquals (destroyed.load(), 1, "freed once the reader let go");
        }

        beginTest ("Stress: readers on several threads never see a freed snapshot");
        {
            sorvel::ReaderCountedSnapshot<Canary> snapshot;
            std::atomic<bool> running { true };
            std::atomic<int> violations { 0 };
            std::atomic<int64_t> reads { 0 };
            std::atomic<int> readersRunning { 0 };
            constexpr int numReaders = 3;

            std::vector<std::thread> readers;
            for (int r = 0; r < numReaders; ++r)
                readers.emplace_back ([&]
                {
                    bool counted = false;

                    while (running.load())
                    {
                        const sorvel::ReaderCountedSnapshot<Canary>::ReadScope scope (snapshot);
                        if (auto* value = scope.get())
                        {
                            const int n = (int) value->values.size();
                            for (auto v : value->values)
                                if (v != n)
                                    ++violations;
                            if (value->state.load() != Canary::alive)
                                ++violations;
                        }
                        ++reads;

                        if (! std::exchange (counted, true))
                            ++readersRunning;
                    }
                });

            // A loaded machine may not schedule a reader before the writers
            // are done: the writers start once every reader has read.
            expect (sorvel::tests::waitUntil ([&] { return readersRunning.load() == numReaders; }), "every reader runs");

            std::vector<std::thread> writers;
            for (int w = 0; w < 2; ++w)
                writers.emplace_back ([&snapshot, w]
                {
                    for (int i = 0; i < 5000; ++i)
                        snapshot.publish (std::make_unique<Canary> (1 + (i + w) % 9));
                });

            for (auto& t : writers)
                t.join();

            running = false;
            for (auto& t : readers)
                t.join();

            expectEquals (violations.load(), 0);
            expect (reads.load() > 0);
            expectEquals ((int) snapshot.getNumPublications(), 10000);
        }

        beginTest ("Stress: an audio node's inputs change while an audio thread reads them");
        {
            TestAudioNode node (0x9001);
            std::vector<std::unique_ptr<SineSourceNode>> sources;
            for (int i = 0; i < 4; ++i)
                sources.push_back (std::make_unique<SineSourceNode> (2, 440.0, 48000.0));

            audioengine::buffer::ChannelArrayBuffer<float> block (2, 64);
            std::atomic<bool> running { true };
            std::atomic<int> badStatus { 0 }, nullInputs { 0 };

            std::thread audio ([&]
            {
                while (running.load())
                {
                    using Result = SorvelNodes::SorvelAudioNode::InputCopyResult;
                    const auto status = node.copyInputToBuffer (block.getView());
                    if (status != Result::noInput && status != Result::inputNotProcessed)
                        ++badStatus;
                    node.isReadyToProcess();

                    const SorvelNodes::SorvelAudioNode::PublishedInputs inputs (node);
                    for (auto* n : inputs.get())
                        if (std::find_if (sources.begin(), sources.end(), [n] (auto& s) { return s.get() == n; }) == sources.end())
                            ++badStatus; // only the known sources, never null or garbage
                }
            });

            std::thread reader ([&]
            {
                while (running.load())
                    for (auto* n : node.getDirectInputNodes())
                        if (n == nullptr)
                            ++nullInputs;
            });

            for (int i = 0; i < 5000; ++i)
            {
                std::vector<audioengine::graph::Node*> inputs;
                for (int k = 0; k < i % 6; ++k)
                    inputs.push_back (k % 3 == 1 ? nullptr : sources[(size_t) (k % 4)].get());
                node.setInputNodes (inputs, (uint64_t) i);
            }

            running = false;
            audio.join();
            reader.join();

            expectEquals (badStatus.load(), 0);
            expectEquals (nullInputs.load(), 0);
            expectEquals ((int) node.getInputTag(), 4999);
        }

        beginTest ("Null entries are dropped from the published inputs, repeats kept, order kept");
        {
            TestAudioNode node (0x9002);
            SineSourceNode a (2, 100.0, 48000.0), b (2, 200.0, 48000.0);

            {
                const SorvelNodes::SorvelAudioNode::PublishedInputs before (node);
                expect (before.get().empty(), "no inputs before the first publication");
            }

            node.setInputNodes ({ &a, nullptr, &b, &a }, 7);
            const std::vector<audioengine::graph::Node*> expected { &a, &b, &a };
            expect (node.getDirectInputNodes() == expected);

            const SorvelNodes::SorvelAudioNode::PublishedInputs inputs (node);
            expect (inputs.get() == expected);
        }
    }
};

static SorvelAudioNodeInputSnapshotRaceTests sorvelAudioNodeInputSnapshotRaceTests;

} // namespace SorvelTests
