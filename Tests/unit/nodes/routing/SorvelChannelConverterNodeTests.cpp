#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/MessageThreadTestHelpers.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelConverterNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelConverterProcessingCore.h>

namespace sorvel::tests
{
using SorvelDSP::SparseMatrix;
using SorvelNodes::SorvelChannelConverterNode;
using SorvelNodes::SorvelChannelConverterProcessingCore;

/** Graph services that count rebuild requests. */
struct CountingGraphServices : sorvel::INodeGraphServices
{
    bool isShuttingDown() const override { return shuttingDown; }
    bool isEditlessSession() const override { return false; }
    void requestGraphRebuild (std::function<void (bool)> onDone) override { ++rebuilds; if (onDone) onDone (true); }
    void setNodeDisplayName (uint32_t, const juce::String&) override {}

    std::atomic<int> rebuilds { 0 };
    bool shuttingDown = false;
};

class SorvelChannelConverterNodeTests : public SorvelUnitTest
{
public:
    SorvelChannelConverterNodeTests() : SorvelUnitTest ("Channel Converter Node Tests", "DSP/Nodes") {}

    static void fill (const audioengine::buffer::ChannelArrayView<float>& view)
    {
        for (uint32_t c = 0; c < view.getNumChannels(); ++c)
            for (uint32_t i = 0; i < view.getNumFrames(); ++i)
                view.getChannel (c)[i] = (float) (c + 1) * 0.1f + (float) i * 0.001f;
    }

    void runTest() override
    {
        ensureDispatchThread();

        beginTest ("Counts are clamped into 1 … 64; the description names the conversion");
        {
            SorvelChannelConverterNode wide (1, 0, 70);
            expectEquals (wide.getInputChannels(), 1);
            expectEquals (wide.getOutputChannels(), 64);

            struct Case { int in, out; const char* name; };
            const Case cases[] = { { 6, 2, "5.1 to Stereo" }, { 2, 1, "Stereo to Mono" }, { 1, 2, "Mono to Stereo" }, { 3, 5, "3 to 5" } };

            for (auto& c : cases)
                expectEquals (SorvelChannelConverterNode (2, c.in, c.out).getDescription(), "Channel Converter: " + juce::String (c.name));
        }

        beginTest ("A 5.1 block is converted to stereo by the default matrix");
        {
            SingleNodeGraph<SorvelChannelConverterNode> rig (std::make_unique<SorvelChannelConverterNode> (4, 6, 2), 6, 48000.0, 64);
            auto& result = rig.runBlock();

            const auto m = SparseMatrix::createConversion (6, 2, 0);
            for (int i : { 0, 31, 63 })
            {
                float left = 0.0f, right = 0.0f;
                for (auto& cell : m.getCells())
                    (cell.out == 0 ? left : right) += cell.gain * rig.inputAt (juce::jmin ((int) cell.in, 1), i, 48000.0);

                expectWithinAbsoluteError (result.getChannel (0)[i], left, 1.0e-6f);
                expectWithinAbsoluteError (result.getChannel (1)[i], right, 1.0e-6f);
                expectEquals (result.getChannel (2)[i], 0.0f, "channels beyond the output count are silent");
            }
        }

        beginTest ("An output-count change seen by several blocks gives one matrix rebuild and one graph rebuild");
        {
            CountingGraphServices services;
            SorvelChannelConverterNode node (5, 2, 2);
            node.graphServices = &services;
            node.prepare (48000.0, 32);

            // Hold the message thread until the blocks have seen the change.
            juce::WaitableEvent release;
            expect (MessageThreadInvoker::invokeAsyncQueued ([&release] { release.wait (5000); }));

            node.getParameterState().getParameter ("outputChannels")->setValueNotifyingHost (
                node.getParameterState().getParameter ("outputChannels")->convertTo0to1 (6.0f));

            audioengine::buffer::ChannelArrayBuffer<float> block (6, 32);
            audioengine::MidiMessageArray midi;
            audioengine::graph::Node::ProcessContext context { 32, { 0, 32 }, { block.getView(), midi } };

            for (int i = 0; i < 5; ++i)
                node.process (context);

            release.signal();
            letPostedWorkRun();

            expectEquals (services.rebuilds.load(), 1);
            expectEquals (node.getOutputChannels(), 6);
            expect (node.getMixMatrix().isEquivalentTo (SparseMatrix::createConversion (2, 6, 0)), "the default matrix follows the counts");
            expectEquals (node.getProcessingChannels(), 6);
        }

        beginTest ("A user matrix survives count changes and a render flush");
        {
            SorvelChannelConverterNode node (6, 2, 2);
            SparseMatrix swap;
            swap.setCells ({ { 0, 1, 1.0f }, { 1, 0, 1.0f } });
            node.setMixMatrix (swap);

            node.setOutputChannels (4);
            letPostedWorkRun();
            node.flushPendingParameterChangesForRender();
            expect (node.hasUserMatrix());
            expect (node.getMixMatrix().isEquivalentTo (swap));
        }

        beginTest ("Saved matrices: kept when they fit, replaced by the default when they no longer do");
        {
            SorvelChannelConverterNode source (7, 2, 2);
            SparseMatrix custom;
            custom.setCells ({ { 0, 0, 0.5f }, { 1, 1, 0.25f } });
            source.setMixMatrix (custom);
            auto state = source.saveState();
            expect (state.getChildWithName ("MatrixData").isValid());

            SorvelChannelConverterNode restored (8, 2, 2);
            expect (restored.loadState (state));
            expect (restored.hasUserMatrix());
            expect (restored.getMixMatrix().isEquivalentTo (custom));

            auto cell = state.getChildWithName ("MatrixData").getChild (0);
            cell.setProperty ("in", 5, nullptr);
            SorvelChannelConverterNode misfit (9, 2, 2);
            expect (misfit.loadState (state));
            expect (! misfit.hasUserMatrix(), "a matrix routing input 5 of 2 falls back to the default");
            expect (misfit.getMixMatrix().isEquivalentTo (SparseMatrix (2)));

            auto plain = SorvelChannelConverterNode (10, 6, 2).saveState();
            plain.appendChild (SparseMatrix::createConversion (6, 2, 0).toValueTree(), nullptr);
            SorvelChannelConverterNode asDefault (11, 2, 2);
            expect (asDefault.loadState (plain));
            expect (! asDefault.hasUserMatrix(), "the default matrix without the user flag is not a user matrix");
            expectEquals (asDefault.getInputChannels(), 6);
        }

        beginTest ("Bypassed, the input channels pass and the rest is silent");
        {
            auto node = std::make_unique<SorvelChannelConverterNode> (12, 2, 6);
            node->setBypassImmediately (true);
            SingleNodeGraph<SorvelChannelConverterNode> rig (std::move (node), 6, 48000.0, 32);
            rig.node->setInputNodes ({ rig.source.get() }, 1);

            auto& out = rig.runBlock();
            expectWithinAbsoluteError (out.getChannel (0)[10], rig.inputAt (0, 10, 48000.0), 1.0e-7f);
            expectWithinAbsoluteError (out.getChannel (1)[10], rig.inputAt (1, 10, 48000.0), 1.0e-7f);
            for (uint32_t c = 2; c < 6; ++c)
                expectEquals (out.getChannel (c)[10], 0.0f);
        }

        beginTest ("The hash follows matrix gains from 1e-4 up");
        {
            SorvelChannelConverterNode node (13, 2, 2);
            SparseMatrix m;
            m.setCells ({ { 0, 0, 0.5f } });
            node.setMixMatrix (m);
            const auto h = node.computeParameterHash();

            m.setCells ({ { 0, 0, 0.50001f } });
            node.setMixMatrix (m);
            expectEquals (node.computeParameterHash(), h);

            m.setCells ({ { 0, 0, 0.5002f } });
            node.setMixMatrix (m);
            expect (node.computeParameterHash() != h);
        }

        beginTest ("A task queued for a node that is then destroyed does nothing");
        {
            CountingGraphServices services;
            juce::WaitableEvent release;
            expect (MessageThreadInvoker::invokeAsyncQueued ([&release] { release.wait (5000); }));

            std::thread releaser;

            {
                auto node = std::make_unique<SorvelChannelConverterNode> (14, 2, 2);
                node->graphServices = &services;
                node->setOutputChannels (4); // queues a matrix and a topology task

                releaser = std::thread ([&release] { std::this_thread::sleep_for (std::chrono::milliseconds (5)); release.signal(); });
                node.reset();
            }

            releaser.join();
            letPostedWorkRun();
            expectEquals (services.rebuilds.load(), 0);
        }

        beginTest ("Converter core: identity before a node, the node's matrix after, bypass copies through");
        {
            SorvelChannelConverterProcessingCore core (15);
            core.prepareProcessing (48000.0, 32);

            audioengine::buffer::ChannelArrayBuffer<float> in (6, 32), out (2, 32);
            fill (in.getView());
            core.processBypassed (in.getView().getChannelRange (0, 2), out.getView());
            expectEquals (out.getView().getChannel (1)[3], in.getView().getChannel (1)[3], "stereo identity at first");

            auto node = std::make_shared<SorvelChannelConverterNode> (15, 6, 2);
            core.setDelegateNode (node);
            expectEquals (core.getNumInputChannels(), 6);
            core.processBypassed (in.getView(), out.getView());

            const auto m = SparseMatrix::createConversion (6, 2, 0);
            float left = 0.0f;
            for (auto& cell : m.getCells())
                if (cell.out == 0)
                    left += cell.gain * in.getView().getChannel (cell.in)[3];
            expectWithinAbsoluteError (out.getView().getChannel (0)[3], left, 1.0e-6f);

            node->setBypassImmediately (true);
            core.processBypassed (in.getView(), out.getView());
            expectEquals (out.getView().getChannel (0)[3], in.getView().getChannel (0)[3]);

            core.setParameterValue ("inputChannels", 0.0f);
            expectEquals (core.getParameterValue ("inputChannels"), 1.0f);
            core.setParameterValue ("inputChannels", 100.0f);
            expectEquals (core.getParameterValue ("inputChannels"), 64.0f);

            core.setParameterValue ("inputChannels", 2.0f);
            core.setParameterValue ("outputChannels", 2.0f);
            auto state = core.saveState();
            SparseMatrix misfit;
            misfit.setCells ({ { 4, 0, 1.0f } });
            state.removeChild (state.getChildWithName ("MatrixData"), nullptr);
            state.appendChild (misfit.toValueTree(), nullptr);
            expect (core.loadState (state));
            expect (core.getMatrix().isEquivalentTo (SparseMatrix (2)), "a stored matrix that does not fit gives the default");
        }

        beginTest ("A 2-to-6 change on a running converter core reallocates nothing; a longer block is converted whole");
        {
            SorvelChannelConverterProcessingCore core (16);
            core.prepareProcessing (48000.0, 32);

            audioengine::buffer::ChannelArrayBuffer<float> in (2, 96), out (6, 96);
            fill (in.getView());
            core.processBypassed (in.getView().getStart (32), out.getView().getStart (32));

            // The counts change while the core runs: only the next block sees them.
            core.setParameterValue ("outputChannels", 6.0f);
            auto state = core.saveState();
            state.removeChild (state.getChildWithName ("MatrixData"), nullptr);
            core.loadState (state);
            const auto m = SparseMatrix::createConversion (2, 6, 0);
            expect (core.getMatrix().isEquivalentTo (m));

            out.getView().clear();
            core.processBypassed (in.getView(), out.getView());
            expectEquals (core.getBufferGrowthCount(), 0, "no work buffer grows on the processing thread");

            for (int o = 0; o < 6; ++o)
            {
                for (int frame : { 3, 80 })
                {
                    float expected = 0.0f;
                    for (auto& cell : m.getCells())
                        if (cell.out == o)
                            expected += cell.gain * in.getView().getChannel (cell.in)[frame];
                    expectWithinAbsoluteError (out.getView().getChannel ((uint32_t) o)[frame], expected, 1.0e-6f,
                                               "output " + juce::String (o) + ", frame " + juce::String (frame));
                }
            }
        }
    }
};

static SorvelChannelConverterNodeTests sorvelChannelConverterNodeTests;

} // namespace sorvel::tests
