// The gate, expander and pitch-shift cores in their steady state, with the
// settings a user moves while audio runs (levels, look-ahead, pitch), must
// not allocate or free on the processing thread.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelExpanderProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelGateProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/pitch/SorvelPitchShiftProcessingCore.h>
#include <sorvel_engine_bridge/Models/SorvelNodes/pitch/SorvelPitchShiftNode.h>

#include <functional>

namespace sorvel::tests::dynamics_rt
{

using namespace SorvelNodes;

class DynamicsRTSafetyTests : public SorvelUnitTest
{
public:
    DynamicsRTSafetyTests() : SorvelUnitTest ("Dynamics RT-Safety", "DSP/Nodes/Threading") {}

    static constexpr int blockSize = 512;

    using Change = std::function<void (int)>;

    /** Prepares the core, then plays blocks of a sine at mix 0.5 under the
        allocation checker; the change that makeChange returns (it runs after
        the preparation, outside the checker, and looks the raw values up)
        moves the node's values before each block. */
    void playSteadyState (SorvelProcessingCore& core, const std::function<Change()>& makeChange)
    {
        core.setNumChannels (2);
        expect (core.prepareProcessing (48000.0, blockSize), "the core prepares");
        core.setParameterValue ("mix", 0.5f);
        const auto change = makeChange();

        juce::AudioBuffer<float> block (2, blockSize);
        float peak = 0.0f;

        // Into the steady state: the settings of the first block are taken over.
        for (int b = 0; b < 4; ++b)
        {
            block.clear();
            core.processBuffer (audioengine::buffer::toView (block));
        }

        {
            const juce::UnitTestAllocationChecker checker (*this);

            for (int b = 0; b < 200; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        block.setSample (c, i, 0.3f * std::sin (0.05f * (float) (b * blockSize + i)));

                change (b);
                core.processBuffer (audioengine::buffer::toView (block));
                peak = std::max (peak, block.getMagnitude (0, blockSize));
            }
        }

        expectGreaterThan (peak, 0.01f, "the blocks ran through the core");
    }

    void runTest() override
    {
        beginTest ("Gate core: level, hold and look-ahead moves allocate nothing");
        {
            SorvelGateProcessingCore core (1, -40.0f);
            playSteadyState (core, [&core]() -> Change
            {
                auto* node = core.getDelegateNode();
                auto* threshold = node->getRawParameterValue ("threshold");
                auto* lookahead = node->getRawParameterValue ("lookahead");
                auto* mode = node->getRawParameterValue ("detectionMode");
                return [=] (int b)
                {
                    threshold->store (b % 2 == 0 ? -30.0f : -50.0f);
                    lookahead->store ((float) (b % 5));
                    mode->store ((float) (b % 2));
                };
            });
        }

        beginTest ("Expander core: steady settings with mix moves allocate nothing");
        {
            SorvelExpanderProcessingCore core (2, -20.0f);
            playSteadyState (core, [&core]() -> Change
            {
                core.getDelegateNode()->setParameterValue ("ratio", 4.0f);
                return [] (int) {};
            });
        }

        beginTest ("Pitch-shift core: a steady shift with mix moves allocates nothing");
        {
            SorvelPitchShiftProcessingCore core (3);
            auto node = std::make_shared<SorvelPitchShiftNode> (3);
            core.setDelegateNode (node);
            playSteadyState (core, [&node]() -> Change
            {
                node->setParameterValue ("pitchShift", 5.0f);
                auto* mix = node->getRawParameterValue ("mix");
                return [=] (int b) { mix->store (b % 2 == 0 ? 0.3f : 0.7f); };
            });
        }
    }
};

static DynamicsRTSafetyTests dynamicsRTSafetyTests;

} // namespace sorvel::tests::dynamics_rt
