// The reverb's processing core: units between core and node, the algorithm
// clamp, channel counts, the output level, and renders through the real
// pipeline (an impulse's tail, a file wider than the reverb carries).

#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestSignalFiles.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <sorvel_core/Models/SorvelNodes/reverb/SorvelAlgorithmicReverbProcessingCore.h>
#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <sorvel_engine_bridge/render/RenderPipelineBuilder.h>

#include <cmath>

namespace sorvel::tests
{
using SorvelNodes::SorvelAlgorithmicReverbNode;
using SorvelNodes::SorvelAlgorithmicReverbProcessingCore;

namespace reverb_core_tests
{
    std::shared_ptr<SorvelAlgorithmicReverbProcessingCore> reverbCoreWithNode (std::shared_ptr<SorvelAlgorithmicReverbNode>& node)
    {
        auto core = std::make_shared<SorvelAlgorithmicReverbProcessingCore> (5);
        node = std::make_shared<SorvelAlgorithmicReverbNode> (5);
        core->setDelegateNode (node);
        return core;
    }

    /** Renders `source` through Input -> `type` -> Output; the graph's reverb is set up by `setup`. */
    RenderPipelineResult reverbRender (const juce::File& source, const juce::File& destination, const juce::String& type,
                                       const std::function<void (SorvelNodes::SorvelAudioNode&)>& setup)
    {
        TestableSorvelNodeGraph graph (NullUndoHost::instance(), nullptr);
        const auto input = graph.addNode ("Input", {});
        const auto reverb = graph.addNode (type, {});
        const auto output = graph.addNode ("Output", {});
        graph.connectNodes (input, 0, reverb, 0);
        graph.connectNodes (reverb, 0, output, 0);
        if (auto* node = graph.getAudioNode (reverb))
            setup (*node);

        RenderPipelineInputs in;
        in.processingGraph = &graph;
        in.sourceFile = source;
        in.outputFile = destination;
        in.outputDirectory = destination.getParentDirectory();
        in.renderSettings.enableDithering = false;
        in.renderSettings.enableTailRendering = true;
        in.renderSettings.tailLengthSeconds = 0.0;   // automatic: the nodes' own tails
        in.renderSettings.bitDepth = SorvelNodes::RenderSettings::BitDepthOption::Depth_32Float;
        in.bitsPerSample = 32;
        in.outputFormat = findAudioFormatForFile ("wav");
        return RenderPipelineBuilder::run (in);
    }
} // namespace reverb_core_tests

class AlgorithmicReverbProcessingCoreTests : public SorvelUnitTest
{
public:
    AlgorithmicReverbProcessingCoreTests() : SorvelUnitTest ("AlgorithmicReverb Processing Core Basic", "Integration/Nodes") {}

    void runTest() override
    {
        beginTest ("Layout defaults: mix 0.5 in the core, 1 in the node; the core's type is AlgorithmicReverb");
        {
            SorvelAlgorithmicReverbProcessingCore core (1);
            expectEquals (core.getMix(), 0.5f);
            expectEquals (core.getDecayTime(), 2.0f);
            expectWithinAbsoluteError (core.getPreDelay(), 0.02f, 1.0e-6f);
            expectEquals (core.getName(), juce::String ("AlgorithmicReverb"));
            expectEquals (SorvelAlgorithmicReverbNode (2).getParameterValue ("mix"), 1.0f);
        }

        beginTest ("setAlgorithm 2.5 / -1 / 7 stores 3 / 0 / 3 and gives the node the same");
        {
            std::shared_ptr<SorvelAlgorithmicReverbNode> node;
            auto core = reverb_core_tests::reverbCoreWithNode (node);
            struct Case { float in; int stored; };
            for (const Case c : { Case { 2.5f, 3 }, Case { -1.0f, 0 }, Case { 7.0f, 3 }, Case { 1.4f, 1 } })
            {
                core->setAlgorithm (c.in);
                expectEquals ((int) core->getParameterValue ("algorithm"), c.stored, juce::String (c.in));
                expectEquals ((int) node->getParameterValue ("algorithm"), c.stored);
            }
        }

        beginTest ("Units: core setPreDelay 0.05 gives the node 50 ms; a node pre_delay of 30 ms reaches the core as 0.03");
        {
            std::shared_ptr<SorvelAlgorithmicReverbNode> node;
            auto core = reverb_core_tests::reverbCoreWithNode (node);
            core->setPreDelay (0.05f);
            expectWithinAbsoluteError (node->getParameterValue ("pre_delay"), 50.0f, 0.01f);
            core->setPreDelay (1.0f);
            expectWithinAbsoluteError (core->getPreDelay(), 0.2f, 1.0e-6f);
            expectWithinAbsoluteError (node->getParameterValue ("pre_delay"), 200.0f, 0.01f);
            core->setParameterValue ("damping", 2.0f);
            expectEquals (core->getDamping(), 1.0f);
            expectWithinAbsoluteError (node->getParameterValue ("damping"), 100.0f, 0.01f);

            core->prepareProcessing (48000.0, 256, 2);
            node->setPreDelay (30.0f);
            node->setDamping (40.0f);
            juce::AudioBuffer<float> block (2, 256);
            block.clear();
            core->processBuffer (audioengine::buffer::toView (block));
            expectWithinAbsoluteError (core->getPreDelay(), 0.03f, 1.0e-5f);
            expectWithinAbsoluteError (core->getDamping(), 0.4f, 1.0e-5f);

            core->setParameterValue ("someOtherId", 3.0f);
            expectEquals (node->getParameterValue ("decay_time"), 2.0f, "an unknown id reached the node");
        }

        beginTest ("Prepared with 0 or 12 channels the core counts 1 or 8; the node runs on 2 or 8, without its silence skip");
        {
            struct Case { int channels, prepared, nodeCount; };
            for (const Case c : { Case { 0, 1, 2 }, Case { 12, 8, 8 }, Case { 6, 6, 6 } })
            {
                SorvelAlgorithmicReverbProcessingCore core (1);
                expect (core.prepareProcessing (48000.0, 512, c.channels));
                expectEquals (core.getConfiguredChannels(), c.prepared);
                expectEquals (core.getNodeChannelCount(), c.nodeCount);
                auto* node = core.getDelegateNode();
                expect (node != nullptr);
                if (node != nullptr)
                {
                    expectEquals (node->getNumInputChannels(), c.nodeCount);
                    expect (! node->idleDetectionEnabled.load());
                }
            }
        }

        beginTest ("A processed block gives a finite, non-negative output level; an empty block leaves it");
        {
            SorvelAlgorithmicReverbProcessingCore core (1);
            core.prepareProcessing (48000.0, 512, 2);
            core.setMix (1.0f);
            core.setPreDelay (0.0f);
            juce::AudioBuffer<float> block (2, 512);
            block.clear();
            block.setSample (0, 0, 1.0f);
            core.processBuffer (audioengine::buffer::toView (block));
            for (int b = 0; b < 8; ++b)
            {
                block.clear();
                core.processBuffer (audioengine::buffer::toView (block));
            }
            const float level = core.getOutputLevel();
            expect (std::isfinite (level) && level > 0.0f);
            juce::AudioBuffer<float> empty (2, 0);
            core.processBuffer (audioengine::buffer::toView (empty));
            expectEquals (core.getOutputLevel(), level);
            expect (core.isPrepared());
        }

        const auto folder = createTestTempFileName ("algoreverb", {});
        folder.createDirectory();

        beginTest ("A batch render of an impulse through Hall ends with a finite tail that still sounds after 1 s and decays");
        {
            const auto source = folder.getChildFile ("impulse.wav");
            juce::AudioBuffer<float> pulse (2, 4800);
            pulse.clear();
            pulse.setSample (0, 0, 1.0f);
            pulse.setSample (1, 0, 1.0f);
            expect (writeBufferAsWav (source, pulse, 48000.0, 32));

            const auto destination = folder.getChildFile ("impulse_hall.wav");
            const auto result = reverb_core_tests::reverbRender (source, destination, "AlgorithmicReverb", [] (SorvelNodes::SorvelAudioNode& n)
            {
                auto& reverb = dynamic_cast<SorvelAlgorithmicReverbNode&> (n);
                reverb.setAlgorithm (0);
                reverb.setDecayTime (2.0f);
            });
            expect (result.success, "render failed: " + result.errorMessage);

            auto reader = createReaderForFile (destination);
            expect (reader != nullptr);
            if (reader != nullptr)
            {
                const int frames = (int) reader->lengthInSamples;
                expect (frames > 48000 * 2, "the tail was not rendered: " + juce::String (frames) + " frames");
                juce::AudioBuffer<float> out ((int) reader->numChannels, frames);
                reader->read (&out, 0, frames, 0, true, true);
                bool finite = true;
                for (int c = 0; c < out.getNumChannels(); ++c)
                    for (int i = 0; i < frames; ++i)
                        finite = finite && std::isfinite (out.getSample (c, i));
                expect (finite);
                auto rms = [&out] (int start, int count)
                {
                    double sum = 0.0;
                    for (int c = 0; c < out.getNumChannels(); ++c)
                        for (int i = start; i < start + count; ++i)
                            sum += (double) out.getSample (c, i) * out.getSample (c, i);
                    return std::sqrt (sum / juce::jmax (1, count * out.getNumChannels()));
                };
                if (frames > 48000 * 2)
                {
                    const double afterOne = rms (48000, 4800), later = rms (frames - 4800, 4800);
                    expect (afterOne > 1.0e-5, "no energy after 1 s");
                    expect (later < afterOne, "the tail does not decay");
                }
            }
        }

        beginTest ("A 10-channel file through the reverb fails the render with a clear error instead of losing channels");
        {
            const auto source = folder.getChildFile ("ten.wav");
            juce::AudioBuffer<float> wide (10, 4800);
            for (int c = 0; c < 10; ++c)
                for (int i = 0; i < 4800; ++i)
                    wide.setSample (c, i, 0.1f * (float) std::sin (0.01 * (c + 1) * i));
            expect (writeBufferAsWav (source, wide, 48000.0, 32));
            const auto destination = folder.getChildFile ("ten_out.wav");
            const auto result = reverb_core_tests::reverbRender (source, destination, "AlgorithmicReverb", [] (SorvelNodes::SorvelAudioNode&) {});
            expect (! result.success, "a 10-channel render through the reverb succeeded");
            expect (result.errorMessage.contains ("carries at most 8"), "error: " + result.errorMessage);
            expect (! destination.existsAsFile(), "a partial output was left");
        }
    }
};

static AlgorithmicReverbProcessingCoreTests algorithmicReverbProcessingCoreTests;

} // namespace sorvel::tests
