#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/input/InputNodeTestSupport.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace sorvel::tests
{
using SorvelNodes::SorvelInputNode;

class InputNodePlaybackSpeedTests : public SorvelUnitTest
{
public:
    InputNodePlaybackSpeedTests() : SorvelUnitTest ("InputNode Playback Speed", "DSP/Nodes/InputNode") {}

    struct Recorder
    {
        std::mutex mutex;
        std::vector<double> speeds;
        void add (double s) { const std::lock_guard<std::mutex> l (mutex); speeds.push_back (s); }
        std::vector<double> get() { const std::lock_guard<std::mutex> l (mutex); return speeds; }
    };

    void runTest() override
    {
        beginTest ("A new node with a speed callback reports 1.0 after a processed block, never 4.0");
        {
            auto source = std::make_shared<BufferSourceNode> (constantBlock (2, 4096, 0.5f));
            InputNodeGraph graph (std::make_unique<SorvelInputNode> (1, source), 2, 48000.0, 256);
            auto recorder = std::make_shared<Recorder>();
            graph.node->setSpeedChangedCallback ([recorder] (double s) { recorder->add (s); });

            graph.runBlock();
            graph.node->onCallbackTimer();  // the timer's delivery, run here

            expectEquals (graph.node->getCurrentSpeed(), 1.0);
            const auto heard = recorder->get();
            expect (! heard.empty());
            for (auto s : heard)
                expectEquals (s, 1.0);

            graph.node->setSpeedChangedCallback ({});
        }

        beginTest ("Raw \"playbackSpeed\" values are plain speed factors");
        {
            for (float raw : { 1.5f, 1.0f, 0.5f, 0.25f, 2.0f })
            {
                auto source = std::make_shared<BufferSourceNode> (constantBlock (2, 4096, 0.5f));
                InputNodeGraph graph (std::make_unique<SorvelInputNode> (2, source), 2, 48000.0, 256);
                graph.node->getRawParameterValue ("playbackSpeed")->store (raw);
                graph.runBlock();
                expectWithinAbsoluteError (graph.node->getCurrentSpeed(), (double) raw, 1.0e-5, juce::String (raw));
            }
        }

        beginTest ("setPlaybackSpeed clamps, ignores NaN, and converts semitones");
        {
            SorvelInputNode node (3);
            node.setPlaybackSpeed (10.0);
            expectEquals (node.getCurrentSpeed(), 4.0);
            expectWithinAbsoluteError (node.getPlaybackSpeed(), 4.0f, 1.0e-6f);
            node.setPlaybackSpeed (std::numeric_limits<double>::quiet_NaN());
            expectEquals (node.getCurrentSpeed(), 4.0);
            node.setPlaybackSpeedFromPitchShift (12.0f);
            expectWithinAbsoluteError (node.getCurrentSpeed(), 2.0, 1.0e-9);
            expectWithinAbsoluteError (node.getPitchShiftFromSpeed(), 12.0f, 1.0e-4f);
            node.setPlaybackSpeedFromPitchShift (-12.0f);
            expectWithinAbsoluteError (node.getCurrentSpeed(), 0.5, 1.0e-9);
        }

        beginTest ("Installing a callback calls it at once with the current speed; a change off the message thread is delivered later");
        {
            SorvelInputNode node (4);
            auto recorder = std::make_shared<Recorder>();
            node.setSpeedChangedCallback ([recorder] (double s) { recorder->add (s); });
            expectEquals ((int) recorder->get().size(), 1);
            expectEquals (recorder->get()[0], 1.0);

            auto source = std::make_shared<BufferSourceNode> (constantBlock (2, 4096, 0.5f));
            node.setInternalInputNode (source);
            audioengine::graph::PlaybackInitialisationInfo info { 48000.0, 256 };
            node.prepareToPlay (info);
            node.getRawParameterValue ("playbackSpeed")->store (2.0f);

            audioengine::buffer::ChannelArrayBuffer<float> out (2, 256);
            audioengine::MidiMessageArray midi;
            audioengine::graph::Node::ProcessContext context { 256, { 0, 256 }, { out.getView(), midi } };
            node.process (context);

            // Not on the processing thread: only after the message-thread delivery.
            expectEquals ((int) recorder->get().size(), 1);
            node.onCallbackTimer();
            expectEquals ((int) recorder->get().size(), 2);
            expectWithinAbsoluteError (recorder->get().back(), 2.0, 1.0e-5);
            node.setSpeedChangedCallback ({});
        }
    }
};

static InputNodePlaybackSpeedTests inputNodePlaybackSpeedTests;

} // namespace sorvel::tests
