#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/input/InputNodeTestSupport.h"

#include <atomic>
#include <thread>

namespace sorvel::tests
{
using SorvelNodes::SorvelInputNode;

class SorvelInputNodeThreadSafetyTests : public SorvelUnitTest
{
public:
    SorvelInputNodeThreadSafetyTests() : SorvelUnitTest ("SorvelInputNode Thread Safety", "Concurrency") {}

    void runTest() override
    {
        beginTest ("Blocks processed while other threads change fades, speed and loudness stay finite and bounded");
        {
            auto source = std::make_shared<BufferSourceNode> (constantBlock (2, 48000, 0.5f));
            InputNodeGraph graph (std::make_unique<SorvelInputNode> (1, source), 2, 48000.0, 256);
            std::atomic<bool> stop { false };

            std::thread editor ([&]
            {
                for (int i = 0; ! stop.load(); ++i)
                {
                    graph.node->setFadeIn ((double) (i % 50), (SorvelInputNode::FadeCurve) (i % 8));
                    graph.node->setPlaybackSpeed (0.5 + (i % 7) * 0.25);
                    graph.node->setSourceLoudness (0.5f, 0.25f, -18.0f);
                }
            });

            int bad = 0;
            for (int b = 0; b < 400; ++b)
            {
                graph.position = b % 100 * 256;
                const auto& out = graph.runBlock();
                for (uint32_t c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        bad += std::isfinite (out.getChannel (c)[i]) && std::abs (out.getChannel (c)[i]) <= 0.5f ? 0 : 1;
            }

            stop = true;
            editor.join();
            expectEquals (bad, 0);
        }

        beginTest ("A spectrum reader never sees half of an update");
        {
            SorvelInputNode node (2);
            node.SorvelNodes::SpectrumDataProvider::prepare (2, 512);
            std::atomic<bool> stop { false };
            std::atomic<int> torn { 0 }, reads { 0 };

            std::thread reader ([&]
            {
                while (! stop.load())
                {
                    const auto block = node.getLatestOutputBlock();
                    if (block.getNumSamples() == 0)
                        continue;

                    ++reads;
                    const float first = block.getSample (0, 0);
                    for (int c = 0; c < block.getNumChannels(); ++c)
                        for (int i = 0; i < block.getNumSamples(); ++i)
                            if (block.getSample (c, i) != first)
                            {
                                ++torn;
                                return;
                            }
                }
            });

            juce::AudioBuffer<float> audio (2, 512);
            for (int n = 1; n <= 20000 || reads.load() < 50; ++n)
            {
                for (int c = 0; c < 2; ++c)
                    juce::FloatVectorOperations::fill (audio.getWritePointer (c), (float) n, 512);
                node.publishSpectrumBlock (audio, 512);
                if (n > 2000000)
                    break;
            }

            stop = true;
            reader.join();
            expect (reads.load() > 0);
            expectEquals (torn.load(), 0);
        }

        beginTest ("Diagnostics from several audio threads at once are queued or counted as dropped, never lost to a race");
        {
            InputNodeLogCapture capture;
            std::vector<std::unique_ptr<InputNodeGraph>> graphs;
            for (int i = 0; i < 4; ++i)
                graphs.push_back (std::make_unique<InputNodeGraph> (
                    std::make_unique<SorvelInputNode> (5000 + i, std::make_shared<EmptySourceNode>()), 2, 48000.0, 64));

            std::vector<std::thread> threads;
            for (auto& g : graphs)
                threads.emplace_back ([&g] { for (int b = 0; b < 20; ++b) g->runBlock(); });
            for (auto& t : threads)
                t.join();

            auto& queue = SorvelNodes::ZeroCopyDiagnosticsQueue::instance();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            while (queue.getPendingCount() > 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();

            expectEquals (queue.getPendingCount(), 0);
            int written = 0;
            for (int i = 0; i < 4; ++i)
            {
                const int lines = capture.countContaining ("SorvelInputNode(" + juce::String (5000 + i) + ") zero-copy");
                expect (lines <= 8);
                written += lines;
                expectEquals (graphs[(size_t) i]->node->getZeroCopyDiagnosticsCount (SorvelNodes::ZeroCopyDiagnostic::Reason::sourceEmpty), 8);
            }

            // 32 records: those not written were reported as dropped.
            expect (written == 32 || capture.countContaining ("Zero-copy diagnostics dropped") > 0);
        }
    }
};

static SorvelInputNodeThreadSafetyTests sorvelInputNodeThreadSafetyTests;

} // namespace sorvel::tests
