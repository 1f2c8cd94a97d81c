// The reverb node's surface: defaults, clamping setters, classification,
// hash, tail, mix and bypass, a render flush that changes the algorithm,
// NaN input and the silence skip.

#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/reverb/ReverbTestSignals.h"

#include <cmath>
#include <limits>

namespace sorvel::tests
{
using SorvelNodes::SorvelAlgorithmicReverbNode;
namespace rs = reverb_signals;

class SorvelAlgorithmicReverbNodeTests : public SorvelUnitTest
{
public:
    SorvelAlgorithmicReverbNodeTests() : SorvelUnitTest ("Sorvel Algorithmic Reverb Node", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("A new node is Hall, 2 s, damping 50, width 80, pre-delay 20 ms, bass decay 1, tail 2.12 s");
        {
            SorvelAlgorithmicReverbNode node (1);
            expectEquals ((int) node.getParameterValue ("algorithm"), 0);
            expectEquals (node.getParameterValue ("decay_time"), 2.0f);
            expectEquals (node.getParameterValue ("damping"), 50.0f);
            expectEquals (node.getParameterValue ("width"), 80.0f);
            expectEquals (node.getParameterValue ("pre_delay"), 20.0f);
            expectEquals (node.getParameterValue ("bass_decay"), 1.0f);
            expectEquals (node.getParameterValue ("mix"), 1.0f);
            expectWithinAbsoluteError (node.getTailLengthSeconds(), 2.12, 1.0e-6);
            expectEquals (node.getDescription(), juce::String ("High-quality algorithmic reverb with FDN and Dattorro Plate engines"));
            expectEquals (node.getNumOutputChannels(), 2);
            expectEquals (SorvelAlgorithmicReverbNode::getAlgorithmChoices().joinIntoString (","), juce::String ("Hall,Room,Plate,Chamber"));
        }

        beginTest ("Setters clamp to their ranges");
        {
            SorvelAlgorithmicReverbNode node (1);
            struct Case { const char* id; std::function<void (float)> set; float in, stored; };
            const Case cases[] = {
                { "decay_time", [&node] (float v) { node.setDecayTime (v); }, 0.01f, 0.1f },
                { "decay_time", [&node] (float v) { node.setDecayTime (v); }, 30.0f, 20.0f },
                { "width", [&node] (float v) { node.setWidth (v); }, 150.0f, 100.0f },
                { "pre_delay", [&node] (float v) { node.setPreDelay (v); }, 500.0f, 200.0f },
                { "bass_decay", [&node] (float v) { node.setBassDecay (v); }, 0.1f, 0.25f },
                { "bass_decay", [&node] (float v) { node.setBassDecay (v); }, 3.0f, 2.5f },
                { "bass_decay", [&node] (float v) { node.setBassDecay (v); }, 1.5f, 1.5f },
                { "mix", [&node] (float v) { node.setMix (v); }, -1.0f, 0.0f },
            };
            for (const auto& c : cases)
            {
                c.set (c.in);
                expectWithinAbsoluteError (node.getParameterValue (c.id), c.stored, 1.0e-4f, juce::String (c.id) + " " + juce::String (c.in));
            }
        }

        beginTest ("Pre-delay and algorithm are render-only; the continuous parameters and mix are bindable");
        {
            SorvelAlgorithmicReverbNode node (1);
            using Info = SorvelAlgorithmicReverbNode::MacroParamInfo;
            for (auto* id : { "pre_delay", "algorithm", "no_such_id" })
            {
                const auto info = node.classifyParameter (id);
                expect (info.bindingClass == Info::Unclassified && info.safety == Info::RenderOnly, id);
            }
            for (auto* id : { "mix", "decay_time", "bass_decay" })
            {
                const auto info = node.classifyParameter (id);
                expect (info.bindingClass == Info::Bindable && info.safety == Info::RtSafe, id);
            }
        }

        beginTest ("The parameter hash follows every parameter and adds one combining step to the base's");
        {
            SorvelAlgorithmicReverbNode a (1), b (2);
            expect (a.computeParameterHash() == b.computeParameterHash());
            const auto before = a.computeParameterHash();
            a.setDamping (10.0f);
            expect (a.computeParameterHash() != before);
            expect (a.computeParameterHash() == SorvelAlgorithmicReverbNode::combineParameterHash (a.SorvelAudioNode::computeParameterHash(), 4));
        }

        beginTest ("Mix 0 keeps the input exactly; mix 1 replaces it; bypass passes it unchanged");
        {
            juce::AudioBuffer<float> input (2, 4096);
            juce::Random random (7);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 4096; ++i)
                    input.setSample (c, i, random.nextFloat() - 0.5f);

            auto dry = rs::measuringNode (0, 2.0f);
            dry->setMix (0.0f);
            auto out = rs::runInBlocks (*dry, input, 512);
            for (int i = 0; i < 4096; ++i)
                if (out.getSample (0, i) != input.getSample (0, i)) { expect (false, "mix 0 changed sample " + juce::String (i)); break; }

            auto wet = rs::measuringNode (0, 2.0f);
            out = rs::runInBlocks (*wet, input, 512);
            double diff = 0.0;
            for (int i = 0; i < 4096; ++i)
                diff += std::abs (out.getSample (0, i) - input.getSample (0, i));
            expect (diff > 100.0, "mix 1 sounds like the input");

            auto bypassed = rs::measuringNode (0, 2.0f);
            bypassed->setBypassImmediately (true);
            out = rs::runInBlocks (*bypassed, input, 512);
            for (int i = 0; i < 4096; ++i)
                if (out.getSample (1, i) != input.getSample (1, i)) { expect (false, "bypass changed sample " + juce::String (i)); break; }
        }

        beginTest ("A mono block goes through both engine inputs and returns the left output");
        {
            auto node = rs::measuringNode (0, 2.0f);
            node->updateChannelConfiguration (1, 1);
            node->prepare (48000.0, 512);
            const auto out = rs::runInBlocks (*node, rs::impulse (1, 8192), 512);
            expect (rs::peakIn (out, 1, 8192) > 1.0e-4f);
            expectEquals (node->getNumOutputChannels(), 2);
        }

        beginTest ("Changing the algorithm in the parameter tree and flushing for render renders the new algorithm");
        {
            auto node = rs::measuringNode (0, 2.0f);
            rs::runInBlocks (*node, rs::impulse (2, 512), 512);
            node->SorvelAudioNode::setParameterValue ("algorithm", 2.0f);
            node->flushPendingParameterChangesForRender();
            juce::AudioBuffer<float> silence (2, 512);
            silence.clear();
            rs::runInBlocks (*node, silence, 512);
            expect (node->isPlateCurrent());
        }

        beginTest ("One NaN input sample gives finite output and a finite tail");
        {
            auto node = rs::measuringNode (0, 2.0f);
            auto input = rs::impulse (2, 48000);
            input.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
            input.setSample (1, 20, std::numeric_limits<float>::infinity());
            const auto out = rs::runInBlocks (*node, input, 512);
            bool finite = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    finite = finite && std::isfinite (out.getSample (c, i));
            expect (finite);
            expect (rs::peakIn (out, 40000, 48000) > 0.0f, "the tail died");
        }

        beginTest ("With the silence skip the tail ends in exact zeros; without it the tail still sounds after 20 silent blocks");
        {
            for (bool idle : { true, false })
            {
                auto node = rs::measuringNode (1, 0.3f);
                node->idleDetectionEnabled.store (idle);
                rs::runInBlocks (*node, rs::impulse (2, 512), 512);
                juce::AudioBuffer<float> silence (2, 512);
                float lastPeak = 1.0f;
                for (int b = 0; b < (idle ? 400 : 20); ++b)
                {
                    silence.clear();
                    lastPeak = rs::peakIn (rs::runInBlocks (*node, silence, 512), 0, 512);
                }
                if (idle)
                {
                    expect (node->isTailSilent());
                    expectEquals (lastPeak, 0.0f);
                }
                else
                {
                    expect (lastPeak > SorvelAlgorithmicReverbNode::silenceThreshold, "tail below the threshold after 20 blocks");
                }
            }
        }
    }
};

static SorvelAlgorithmicReverbNodeTests sorvelAlgorithmicReverbNodeTests;

} // namespace sorvel::tests
