#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "unit/nodes/input/InputNodeTestSupport.h"

#include <sorvel_core/Models/SorvelNodes/input/ZeroCopyDiagnosticsQueue.h>
#include <sorvel_core/utils/SafeAudioIngestor.h>

#include <chrono>
#include <thread>

namespace sorvel::tests
{
using SorvelNodes::SorvelInputNode;

class InputNodeChannelConfigTests : public SorvelUnitTest
{
public:
    InputNodeChannelConfigTests() : SorvelUnitTest ("InputNode Channel Configuration", "DSP/Nodes/InputNode") {}

    void runTest() override
    {
        beginTest ("A stereo 48 kHz file through an input node with default parameters comes out sample-identical");
        {
            ScopedTestFolder folder ("InputNodeChannelConfig");
            const auto file = writeNoiseWav (folder.child ("stereo.wav"), 2, 48000.0, 48000 / 4);
            SafeAudioIngestorShared ingestor;
            auto loaded = ingestor.loadWhole (file, IngestLimits::defaults());
            expect (loaded.ok, loaded.message);

            auto source = std::make_shared<BufferSourceNode> (loaded.buffer);
            InputNodeGraph graph (std::make_unique<SorvelInputNode> (1, source), 2, 48000.0, 512);
            expectEquals (graph.node->getNumOutputChannels(), 2);

            int mismatches = 0;
            for (int block = 0; block * 512 < loaded.buffer.getNumSamples(); ++block)
            {
                const auto& out = graph.runBlock();
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 512 && block * 512 + i < loaded.buffer.getNumSamples(); ++i)
                        mismatches += out.getChannel ((uint32_t) c)[i] != loaded.buffer.getSample (c, block * 512 + i) ? 1 : 0;
            }

            expectEquals (mismatches, 0);
        }

        beginTest ("A 1-channel source into a 2-channel destination copies channel 0 and leaves channel 1 silent");
        {
            auto source = std::make_shared<BufferSourceNode> (constantBlock (1, 4096, 0.25f));
            auto node = std::make_unique<SorvelInputNode> (2, source);
            expectEquals (node->getNumOutputChannels(), 1);
            node->fileChannelCount = 2;  // the destination is stereo
            InputNodeGraph graph (std::move (node), 2, 48000.0, 256);
            const auto& out = graph.runBlock();
            expectEquals (out.getChannel (0)[100], 0.25f);
            expectEquals (out.getChannel (1)[100], 0.0f);
        }

        beginTest ("Channel counts are limited to 1..32; a prepared node re-prepares on a change");
        {
            struct Case { int requested, expected; };
            for (auto c : { Case { 0, 1 }, Case { -3, 1 }, Case { 6, 6 }, Case { 40, 32 } })
            {
                SorvelInputNode node (3);
                node.setChannelCount (c.requested);
                expectEquals (node.getNumOutputChannels(), c.expected);
            }

            SorvelInputNode node (4);
            audioengine::graph::PlaybackInitialisationInfo info;
            info.sampleRate = 48000.0;
            info.blockSize = 256;
            node.prepareToPlay (info);
            node.updateChannelConfiguration (1, 6);
            expectEquals (node.getNumOutputChannels(), 6);
            expectEquals (node.getNodeProperties().numberOfChannels, 6);
            expectEquals (node.getNumInputChannels(), 0);
        }

        beginTest ("A plain-pointer source is read but not reported as an input");
        {
            BufferSourceNode plain (constantBlock (2, 64, 0.1f));
            SorvelInputNode node (5);
            node.setInternalInputNode (&plain);
            expect (node.getInternalInputNode() == &plain);
            expect (node.getDirectInputNodes().empty());

            node.setInternalInputNode (std::make_shared<BufferSourceNode> (constantBlock (2, 64, 0.1f)));
            expectEquals ((int) node.getDirectInputNodes().size(), 1);
        }

        beginTest ("A source that yields 0 frames writes at most 8 log lines for the node");
        {
            constexpr int nodeId = 4242;
            InputNodeLogCapture capture;
            auto source = std::make_shared<EmptySourceNode>();
            InputNodeGraph graph (std::make_unique<SorvelInputNode> (nodeId, source), 2, 48000.0, 128);

            for (int i = 0; i < 20; ++i)
            {
                const auto& out = graph.runBlock();
                expectEquals (out.getChannel (0)[0], 0.0f);
            }

            expectEquals (graph.node->getZeroCopyDiagnosticsCount (SorvelNodes::ZeroCopyDiagnostic::Reason::sourceEmpty), 8);

            const auto marker = "SorvelInputNode(" + juce::String (nodeId) + ") zero-copy processed audio empty";
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            auto& queue = SorvelNodes::ZeroCopyDiagnosticsQueue::instance();

            while ((queue.getPendingCount() > 0 || capture.countContaining (marker) < 8) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();

            expectEquals (queue.getPendingCount(), 0);
            expectEquals (capture.countContaining (marker), 8);
        }
    }
};

static InputNodeChannelConfigTests inputNodeChannelConfigTests;

} // namespace sorvel::tests
