#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"


#include <atomic>
#include <thread>
#include <vector>

namespace sorvel::tests
{
using SorvelNodes::SorvelNode;

class SorvelNodeThreadSafetyTests : public SorvelUnitTest
{
public:
    SorvelNodeThreadSafetyTests() : SorvelUnitTest ("SorvelNode Thread Safety", "Nodes/Base") {}

    void runTest() override
    {
        beginTest ("Readers never see half a position or half a size while another thread writes");
        {
            TestableNode node (0x7001);
            node.setSize ({ 0, 0 });
            std::atomic<bool> running { true };
            std::atomic<int> torn { 0 }, reads { 0 };

            std::thread writer ([&]
            {
                for (int i = 0; i < 20000; ++i)
                {
                    node.setPosition ({ (double) i, (double) i });
                    node.setBounds ({ (double) -i, (double) -i, (double) i, (double) i });
                }
                running = false;
            });

            std::vector<std::thread> readers;
            for (int r = 0; r < 3; ++r)
                readers.emplace_back ([&]
                {
                    while (running)
                    {
                        const auto p = node.getPosition();
                        const auto s = node.getSize();
                        if (p.x != p.y || s.x != s.y)
                            ++torn;
                        ++reads;
                    }
                });

            writer.join();
            for (auto& t : readers)
                t.join();

            expectEquals (torn.load(), 0);
        }

        beginTest ("Holding the property lock gives a consistent view of several properties");
        {
            TestableNode node (0x7002);
            node.setBounds ({ 0, 0, 0, 0 });
            std::atomic<bool> started { false };
            int mismatches = 0;

            std::thread writer ([&]
            {
                started = true;
                for (int i = 1; i <= 5000; ++i)
                    node.setBounds ({ (double) i, (double) i, (double) i, (double) i });
            });

            while (! started)
                std::this_thread::yield();

            for (int i = 0; i < 2000; ++i)
            {
                const juce::ScopedLock sl (node.getPropertyLock());
                const auto position = node.getPosition();
                const auto size = node.getSize();
                if (position.x != size.x)
                    ++mismatches;
            }

            writer.join();
            expectEquals (mismatches, 0);
        }

    }
};

class SorvelNodeConcurrencyTests : public SorvelUnitTest
{
public:
    SorvelNodeConcurrencyTests() : SorvelUnitTest ("SorvelNode Concurrency", "Nodes/Base") {}

    void runTest() override
    {
        beginTest ("Selection, z-order and dragging written from several threads end in a written value");
        {
            TestableNode node (0x7003);
            std::vector<std::thread> writers;

            for (int w = 0; w < 4; ++w)
                writers.emplace_back ([&node, w]
                {
                    for (int i = 0; i < 5000; ++i)
                    {
                        node.setZOrder (w * 10000 + i);
                        node.setSelected ((i & 1) == 0);
                        node.setDragging ((i & 1) != 0);
                    }
                });

            for (auto& t : writers)
                t.join();

            const int z = node.getZOrder();
            expect (z % 10000 == 4999 && z / 10000 < 4, "final z-order " + juce::String (z));
        }

        beginTest ("Notifications from several threads reach a listener once per change");
        {
            TestableNode node (0x9003);

            struct Counting : SorvelNode::Listener
            {
                std::atomic<int> positions { 0 };
                void nodePositionChanged (SorvelNode*) override { ++positions; }
            };

            Counting listener;
            node.addListener (&listener);

            std::vector<std::thread> writers;
            for (int w = 0; w < 4; ++w)
                writers.emplace_back ([&node, w]
                {
                    for (int i = 0; i < 1000; ++i)
                        node.setPosition ({ (double) (w * 1000 + i + 1), 0.0 });
                });

            for (auto& t : writers)
                t.join();

            node.removeListener (&listener);
            expectEquals (listener.positions.load(), 4000, "every write changed the position");
        }
    }
};

static SorvelNodeThreadSafetyTests sorvelNodeThreadSafetyTests;
static SorvelNodeConcurrencyTests sorvelNodeConcurrencyTests;

} // namespace sorvel::tests
