// Saved reverb states from older documents: room sizes become decay times,
// unknown algorithms Hall, wide widths are halved, missing parameters get
// their defaults; a state whose parameters cannot load is refused.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/reverb/SorvelAlgorithmicReverbNode.h>

namespace sorvel::tests
{
using SorvelNodes::SorvelAlgorithmicReverbNode;

namespace reverb_state_tests
{
    /** A node's own saved state with its PARAM children replaced by `params` (id, value). */
    juce::ValueTree reverbStateWith (std::initializer_list<std::pair<const char*, float>> params, const char* dropId = nullptr)
    {
        SorvelAlgorithmicReverbNode source (1);
        auto state = source.saveState().createCopy();
        auto parameters = state.getChildWithName ("PARAMETERS");

        for (int i = parameters.getNumChildren(); --i >= 0;)
        {
            const auto id = parameters.getChild (i).getProperty ("id").toString();
            bool remove = dropId != nullptr && id == dropId;
            for (const auto& p : params)
                remove = remove || id == p.first;
            if (remove || id == "diffusion" || id == "modulation" || id == "bass_decay")
                parameters.removeChild (i, nullptr);
        }

        for (const auto& p : params)
            parameters.appendChild (juce::ValueTree ("PARAM", { { "id", p.first }, { "value", p.second } }), nullptr);
        return state;
    }
} // namespace reverb_state_tests

class AlgorithmicReverbStateTests : public SorvelUnitTest
{
public:
    AlgorithmicReverbStateTests() : SorvelUnitTest ("Algorithmic Reverb State Tests", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("A saved room size without decay_time becomes a decay time: 50 % gives 1.4 s, 1.0 gives 5.0 s");
        {
            struct Case { const char* id; float value; float decay; };
            for (const Case c : { Case { "room_size", 50.0f, 1.4f }, Case { "roomSize", 1.0f, 5.0f }, Case { "roomSize", 0.0f, 0.2f } })
            {
                SorvelAlgorithmicReverbNode node (2);
                expect (node.loadState (reverb_state_tests::reverbStateWith ({ { c.id, c.value } }, "decay_time")));
                expectWithinAbsoluteError (node.getParameterValue ("decay_time"), c.decay, 0.01f, juce::String (c.id) + " " + juce::String (c.value));
                expectWithinAbsoluteError (node.getCachedDecayTime(), c.decay, 0.01f);
            }
        }

        beginTest ("A decay_time beside a room size wins");
        {
            SorvelAlgorithmicReverbNode node (2);
            expect (node.loadState (reverb_state_tests::reverbStateWith ({ { "decay_time", 3.0f }, { "room_size", 50.0f } })));
            expectWithinAbsoluteError (node.getParameterValue ("decay_time"), 3.0f, 0.01f);
        }

        beginTest ("Algorithm 6 loads as Hall; width 160 as 80; no diffusion, modulation, bass_decay as 70, 30, 1");
        {
            SorvelAlgorithmicReverbNode node (2);
            node.setDiffusion (10.0f);
            node.setModulation (90.0f);
            node.setBassDecay (2.0f);
            node.setAlgorithm (3);
            expect (node.loadState (reverb_state_tests::reverbStateWith ({ { "algorithm", 6.0f }, { "width", 160.0f } })));
            expectEquals ((int) node.getParameterValue ("algorithm"), 0);
            expectWithinAbsoluteError (node.getParameterValue ("width"), 80.0f, 0.01f);
            expectWithinAbsoluteError (node.getParameterValue ("diffusion"), 70.0f, 0.01f);
            expectWithinAbsoluteError (node.getParameterValue ("modulation"), 30.0f, 0.01f);
            expectWithinAbsoluteError (node.getParameterValue ("bass_decay"), 1.0f, 0.01f);
        }

        beginTest ("Algorithm 3 and width 60 load unchanged");
        {
            SorvelAlgorithmicReverbNode node (2);
            expect (node.loadState (reverb_state_tests::reverbStateWith ({ { "algorithm", 3.0f }, { "width", 60.0f } })));
            expectEquals ((int) node.getParameterValue ("algorithm"), 3);
            expectWithinAbsoluteError (node.getParameterValue ("width"), 60.0f, 0.01f);
        }

        beginTest ("Save and load round-trips every parameter into a fresh node");
        {
            SorvelAlgorithmicReverbNode a (3);
            a.setAlgorithm (2);
            a.setDecayTime (7.5f);
            a.setPreDelay (55.0f);
            a.setMix (0.25f);
            SorvelAlgorithmicReverbNode b (3);
            expect (b.loadState (a.saveState()));
            for (auto* id : { "algorithm", "decay_time", "pre_delay", "mix", "damping", "width" })
                expectWithinAbsoluteError (b.getParameterValue (id), a.getParameterValue (id), 0.01f, id);
            expectEquals (b.getCachedAlgorithm(), 2);
        }

        beginTest ("A state of another node type is refused and changes nothing");
        {
            SorvelAlgorithmicReverbNode node (4);
            node.setDecayTime (4.0f);
            juce::ValueTree other ("SomethingElse");
            expect (! node.loadState (other));
            expectWithinAbsoluteError (node.getParameterValue ("decay_time"), 4.0f, 0.01f);
        }
    }
};

static AlgorithmicReverbStateTests algorithmicReverbStateTests;

} // namespace sorvel::tests
