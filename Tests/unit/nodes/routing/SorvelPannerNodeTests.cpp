#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/MessageThreadTestHelpers.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/Models/SorvelNodes/routing/SorvelPannerNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelPannerProcessingCore.h>

#include <cmath>

namespace sorvel::tests
{
using PannerNodeT = SorvelNodes::SorvelPannerNode;

class SorvelPannerNodeTests : public SorvelUnitTest
{
public:
    SorvelPannerNodeTests() : SorvelUnitTest ("Sorvel 2D Panner Node", "DSP/Nodes") {}

    static juce::String order (int layout, int variant)
    {
        static const char* names[] = { "-", "L", "R", "C", "LFE", "Ls", "Rs", "Lb", "Rb", "Htfl", "Htfr", "Htbl", "Htbr" };
        const auto& row = PannerNodeT::findLayoutRow (layout, variant);
        juce::StringArray parts;
        for (int i = 0; i < row.numChannels; ++i)
            parts.add (names[row.roles[(size_t) i]]);
        return parts.joinIntoString (" ");
    }

    void runTest() override
    {
        beginTest ("Pan-law gains at the centre and the edges for the four laws");
        {
            struct Case { int law; float centre; };
            const Case cases[] = { { PannerNodeT::Linear, 0.5f }, { PannerNodeT::Compromise, 0.5957f }, { PannerNodeT::EqualPower, 0.7071f }, { PannerNodeT::ZeroDB, 1.0f } };

            for (auto& c : cases)
            {
                const auto [l, r] = PannerNodeT::computePanLawGains (0.5f, c.law);
                expectWithinAbsoluteError (l, c.centre, 1.0e-4f, "law " + juce::String (c.law));
                expectWithinAbsoluteError (r, c.centre, 1.0e-4f);

                const auto [l0, r0] = PannerNodeT::computePanLawGains (0.0f, c.law);
                const auto [l1, r1] = PannerNodeT::computePanLawGains (1.0f, c.law);
                expectWithinAbsoluteError (l0, 1.0f, 1.0e-5f);
                expectWithinAbsoluteError (r0, 0.0f, 1.0e-5f);
                expectWithinAbsoluteError (l1, 0.0f, 1.0e-5f);
                expectWithinAbsoluteError (r1, 1.0f, 1.0e-5f);
            }

            const auto [a, b] = PannerNodeT::computePanLawGains (0.25f, PannerNodeT::EqualPower);
            expectWithinAbsoluteError (a, 0.9239f, 1.0e-4f);
            expectWithinAbsoluteError (b, 0.3827f, 1.0e-4f);
            expect (PannerNodeT::computeCentreGain (0.5f, PannerNodeT::ZeroDB) <= 1.0f);
        }

        beginTest ("Speaker orders of the layouts and their variants");
        {
            struct Case { int layout, variant; const char* order; };
            const Case cases[] = {
                { PannerNodeT::Stereo, PannerNodeT::Film, "L R" },
                { PannerNodeT::LCR, PannerNodeT::CoreAudioAAC, "C L R" },
                { PannerNodeT::Quad, PannerNodeT::SMPTE, "L R Lb Rb" },
                { PannerNodeT::Surround51, PannerNodeT::SMPTE, "L R C LFE Ls Rs" },
                { PannerNodeT::Surround51, PannerNodeT::Film, "L C R Ls Rs LFE" },
                { PannerNodeT::Surround71, PannerNodeT::CoreAudioAAC, "C L R Ls Rs Lb Rb LFE" },
                { PannerNodeT::Atmos714, PannerNodeT::LfeLast, "L R C Ls Rs Lb Rb Htfl Htfr Htbl Htbr LFE" },
                { PannerNodeT::Atmos714, PannerNodeT::CoreAudioAAC, "C L R Ls Rs Lb Rb LFE Htfl Htfr Htbl Htbr" },
            };

            for (auto& c : cases)
                expectEquals (order (c.layout, c.variant), juce::String (c.order));

            struct Count { int channels, layout; };
            for (auto c : { Count { 1, 0 }, Count { 3, 1 }, Count { 5, 2 }, Count { 7, 3 }, Count { 11, 4 }, Count { 12, 5 } })
                expectEquals (PannerNodeT::layoutForChannelCount (c.channels), c.layout);
        }

        beginTest ("Object mode on 5.1: corners, the centre front, the LFE send and the centre share");
        {
            PannerNodeT node (1);
            PannerNodeT::Gains g;

            struct Corner { float x, y; int channel; };
            for (auto c : { Corner { 0, 0, 0 }, Corner { 1, 0, 1 }, Corner { 0, 1, 4 }, Corner { 1, 1, 5 } })
            {
                node.calculateSpeakerGains (c.x, c.y, 0.0f, PannerNodeT::Surround51, PannerNodeT::SMPTE, PannerNodeT::EqualPower, 6, g, 0.0f, 0.5f);
                for (int ch = 0; ch < 6; ++ch)
                    expectWithinAbsoluteError (g[(size_t) ch], ch == c.channel ? 1.0f : 0.0f, 1.0e-5f,
                                               juce::String (c.x) + "," + juce::String (c.y) + " ch " + juce::String (ch));
            }

            node.calculateSpeakerGains (0.5f, 0.0f, 0.0f, PannerNodeT::Surround51, PannerNodeT::SMPTE, PannerNodeT::EqualPower, 6, g, 0.75f, 0.5f);
            expect (g[0] > 0.1f && g[1] > 0.1f && g[2] > 0.1f);
            expectEquals (g[3], 0.75f, "the LFE gain is the send");
            expectWithinAbsoluteError (g[4], 0.0f, 1.0e-5f);

            struct Share { float percent, lr, c; };
            for (auto s : { Share { 1.0f, 0.0f, 1.0f }, Share { 0.0f, 0.7071f, 0.0f }, Share { 0.5f, 0.5f, 0.7071f } })
            {
                node.calculateSpeakerGains (0.5f, 0.0f, 0.0f, PannerNodeT::Surround51, PannerNodeT::SMPTE, PannerNodeT::EqualPower, 6, g, 0.0f, s.percent);
                expectWithinAbsoluteError (g[0], s.lr, 1.0e-4f, "centre share " + juce::String (s.percent));
                expectWithinAbsoluteError (g[1], s.lr, 1.0e-4f);
                expectWithinAbsoluteError (g[2], s.c, 1.0e-4f);
            }

            for (float y : { 0.0f, 0.5f, 1.0f })
            {
                PannerNodeT::Gains stereo;
                node.calculateSpeakerGains (0.3f, y, 0.0f, PannerNodeT::Stereo, PannerNodeT::SMPTE, PannerNodeT::EqualPower, 2, stereo, 0.0f, 0.5f);
                node.calculateSpeakerGains (0.3f, 0.0f, 0.0f, PannerNodeT::Stereo, PannerNodeT::SMPTE, PannerNodeT::EqualPower, 2, g, 0.0f, 0.5f);
                expect (stereo == g, "stereo ignores y");
            }
        }

        beginTest ("Channel mode: stereo to stereo is an identity at the centre; hard left folds the right input over");
        {
            PannerNodeT::Gains left, right;
            const auto& stereoRow = PannerNodeT::findLayoutRow (PannerNodeT::Stereo, 0);
            PannerNodeT::calculateChannelPanningGains (0.5f, 0.5f, 2, 2, stereoRow, PannerNodeT::EqualPower, left, right, 0.0f);
            expectWithinAbsoluteError (left[0], 1.0f, 1.0e-6f);
            expectWithinAbsoluteError (left[1], 0.0f, 1.0e-6f);
            expectWithinAbsoluteError (right[1], 1.0f, 1.0e-6f);

            PannerNodeT::calculateChannelPanningGains (0.0f, 0.5f, 2, 2, stereoRow, PannerNodeT::EqualPower, left, right, 0.0f);
            expectWithinAbsoluteError (left[0], 1.0f, 1.0e-6f);
            expectWithinAbsoluteError (right[0], 1.0f, 1.0e-5f);
            expectWithinAbsoluteError (right[1], 0.0f, 1.0e-5f);

            PannerNodeT::Matrix m;
            PannerNodeT::ChannelMatrixContext ctx;
            ctx.outputRow = ctx.inputRow = &PannerNodeT::findLayoutRow (PannerNodeT::Surround51, 0);
            ctx.numInputs = ctx.numOutputs = 6;
            ctx.lfeOutputIndex = 3;
            ctx.numSourceInputs = 5;
            PannerNodeT::buildChannelModeMatrix (m, 0.5f, 0.0f, 0.0f, ctx);
            for (int i = 0; i < 6; ++i)
                for (int o = 0; o < 6; ++o)
                    expectWithinAbsoluteError (m[(size_t) i][(size_t) o], i == o ? 1.0f : 0.0f, 1.0e-5f);
        }

        beginTest ("A new node, its output layouts and the getters that follow the parameters");
        {
            PannerNodeT node (2);
            expectEquals (node.getStateVersion(), 3);
            expectEquals (node.getNumOutputChannels(), 2);
            expectEquals (node.getParameterValue ("spread"), 1.0f);

            struct Case { int layout, channels; };
            for (auto c : { Case { 1, 3 }, Case { 2, 4 }, Case { 3, 6 }, Case { 4, 8 }, Case { 5, 12 } })
            {
                node.setParameterValue ("outputLayout", (float) c.layout);
                expectEquals (node.getNumOutputChannels(), c.channels);
                expectEquals (node.getNodeProperties().numberOfChannels, c.channels);
            }

            node.setParameterValue ("panningLaw", 0.0f);
            node.setParameterValue ("panningMode", 1.0f);
            node.setParameterValue ("panX", 0.25f);
            node.setParameterValue ("panZ", 0.6f);
            expectEquals (node.getPanningLaw(), 0);
            expectEquals (node.getPanningMode(), 1);
            expectWithinAbsoluteError (node.getPanPosition().x, 0.25f, 1.0e-6f);
            expectWithinAbsoluteError (node.getHeightPosition(), 0.6f, 1.0e-6f);
        }

        beginTest ("Position setters notify once; reset returns to the centre");
        {
            struct Listener : PannerNodeT::PanPositionListener
            {
                void panPositionChanged (juce::Point<float> p, float h) override { ++calls; last = p; height = h; }
                int calls = 0;
                juce::Point<float> last;
                float height = -1.0f;
            };

            PannerNodeT node (3);
            Listener listener;
            node.addPanListener (&listener);
            node.setPanHeight (0.3f, false);
            node.setPanPosition (0.2f, 0.9f, true);
            expectEquals (listener.calls, 1);
            expectWithinAbsoluteError (listener.last.x, 0.2f, 1.0e-6f);
            expectWithinAbsoluteError (listener.height, 0.3f, 1.0e-6f);

            node.resetPanPosition();
            expectWithinAbsoluteError (node.getPanPosition().x, 0.5f, 1.0e-6f);
            expectEquals (node.getHeightPosition(), 0.0f);
            node.removePanListener (&listener);
        }

        beginTest ("State: round trip with version 3; a version-1 state turns variant 2 into LFE Last");
        {
            PannerNodeT node (4);
            node.setPanPosition (0.1f, 0.8f, false);
            node.setParameterValue ("outputLayout", 3.0f);
            node.setLayoutVariant (PannerNodeT::Film);

            auto state = node.saveState();
            expectEquals ((int) state.getProperty ("stateVersion"), 3);

            PannerNodeT restored (5);
            expect (restored.loadState (state));
            expectWithinAbsoluteError (restored.getPanPosition().y, 0.8f, 1.0e-6f);
            expectEquals (restored.getLayoutVariant(), (int) PannerNodeT::Film);
            expectEquals (restored.getNumOutputChannels(), 6);
            expect (restored.saveState().isEquivalentTo (node.saveState().setProperty ("nodeId", 5, nullptr)));

            state.removeProperty ("stateVersion", nullptr);
            auto variantChild = state.getChildWithName ("PARAMETERS").getChildWithProperty ("id", "layoutVariant");
            variantChild.setProperty ("value", 2, nullptr);
            variantChild.removeProperty ("choiceIndex", nullptr);
            variantChild.removeProperty ("choiceName", nullptr);
            PannerNodeT old (6);
            expect (old.loadState (state));
            expectEquals (old.getStateVersion(), 1);
            expectEquals (old.getLayoutVariant(), (int) PannerNodeT::LfeLast);

            expect (! old.loadState (juce::ValueTree ("Other")));
        }

        beginTest ("Block processing: bypass leaves a 5.1 buffer alone; empty buffers return at once");
        {
            PannerNodeT node (7);
            node.prepare (48000.0, 512);
            juce::AudioBuffer<float> buffer (6, 64);
            for (int c = 0; c < 6; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.1f * (float) (c + 1), 64);

            node.setBypassImmediately (true);
            node.setActiveInputChannelCount (6);
            node.processAudioBuffer (buffer);
            for (int c = 0; c < 6; ++c)
                expectEquals (buffer.getSample (c, 10), 0.1f * (float) (c + 1));

            node.setBypassImmediately (false);
            juce::AudioBuffer<float> empty (2, 0);
            node.processAudioBuffer (empty);
        }

        beginTest ("Channel mode, stereo into 5.1 at the front: the inputs reach L and R at unity");
        {
            PannerNodeT node (8);
            node.setParameterValue ("outputLayout", 3.0f);
            node.setParameterValue ("panningMode", 1.0f);
            node.setPanPosition (0.5f, 0.0f, false);
            node.prepare (48000.0, 512);
            node.flushPendingParameterChangesForRender();

            juce::AudioBuffer<float> buffer (6, 300);
            buffer.clear();
            for (int i = 0; i < 300; ++i)
            {
                buffer.setSample (0, i, 0.3f);
                buffer.setSample (1, i, -0.2f);
            }

            node.setActiveInputChannelCount (2);
            node.processAudioBuffer (buffer);
            expectWithinAbsoluteError (buffer.getSample (0, 299), 0.3f, 1.0e-5f);
            expectWithinAbsoluteError (buffer.getSample (1, 299), -0.2f, 1.0e-5f);
            for (int c : { 2, 4, 5 })
                expectWithinAbsoluteError (buffer.getSample (c, 299), 0.0f, 1.0e-5f);
        }

        beginTest ("A layout change while rendering asks for one graph rebuild");
        {
            ensureDispatchThread();

            struct Services : sorvel::INodeGraphServices
            {
                bool isShuttingDown() const override { return false; }
                bool isEditlessSession() const override { return false; }
                void requestGraphRebuild (std::function<void (bool)>) override { ++rebuilds; }
                void setNodeDisplayName (uint32_t, const juce::String&) override {}
                std::atomic<int> rebuilds { 0 };
            } services;

            PannerNodeT node (9);
            node.graphServices = &services;
            node.prepare (48000.0, 64);
            node.setParameterValue ("outputLayout", 3.0f);

            juce::AudioBuffer<float> buffer (6, 64);
            buffer.clear();
            node.setActiveInputChannelCount (2);
            node.processAudioBuffer (buffer);
            node.processAudioBuffer (buffer);
            letPostedWorkRun();
            expectEquals (services.rebuilds.load(), 1);
            expectEquals (node.getProcessingChannels(), 6);
        }

        beginTest ("Panner core: clamps by id, reads older saved states, silences channels beyond 12");
        {
            SorvelNodes::SorvelPannerProcessingCore core (10);
            core.prepareProcessing (48000.0, 256, 2);

            core.setParameterValue ("panningLaw", 3.7f);
            core.setParameterValue ("outputLayout", 9.0f);
            core.setParameterValue ("panX", -0.5f);
            expectEquals (core.getParameterValue ("panningLaw"), 3.0f);
            expectEquals (core.getParameterValue ("outputLayout"), 5.0f);
            expectEquals (core.getParameterValue ("panX"), 0.0f);
            expectEquals (core.getDelegateNode()->getOutputLayout(), 5);

            juce::ValueTree older ("2DPannerCore");
            older.setProperty ("panY", 0.75, nullptr);
            expect (core.loadState (older));
            expectEquals (core.getParameterValue ("panY"), 0.75f);

            audioengine::buffer::ChannelArrayBuffer<float> block (16, 128);
            for (uint32_t c = 0; c < 16; ++c)
                std::fill_n (block.getView().getChannel (c), 128, 0.5f);
            core.setNumChannels (16);
            core.processBuffer (block.getView());
            for (uint32_t c = 12; c < 16; ++c)
                expectEquals (block.getView().getChannel (c)[64], 0.0f);
        }
    }
};

static SorvelPannerNodeTests sorvelPannerNodeTests;

} // namespace sorvel::tests
