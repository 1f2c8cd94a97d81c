// The delay through the real executable in batch mode: an impulse rendered
// through a delay preset gives its echoes at the expected samples.

#include "unit/cli/EffectNodeCLISuite.h"

namespace sorvel::tests
{

class DelayNodeCLITests : public EffectNodeCLISuite
{
public:
    DelayNodeCLITests() : EffectNodeCLISuite ("Delay Node CLI Tests", "delay_node_cli", "Delay renders") {}

    void runRenderCases() override
    {
        beginTest ("Defaults on an impulse at 48 kHz: silence, then echoes at 14400 and 28800 samples, each lower");
        {
            juce::AudioBuffer<float> impulse (2, 48000);
            impulse.clear();
            impulse.setSample (0, 0, 1.0f);
            impulse.setSample (1, 0, 1.0f);
            const auto input = writeInput ("delay_impulse", impulse, 48000.0);
            const auto preset = CLITestHelpers::createDelayPreset (caseFolder ("delay_default"), "delay_default.sorvelfx", {});

            if (auto out = renderOne (input, preset, "delay_default"); out.has_value() && out->getNumSamples() > 30000)
            {
                expect (juce::Decibels::gainToDecibels (out->getMagnitude (0, 0, 14398)) < -60.0f, "silence before the first echo");

                auto peakIn = [&out] (int from, int to)
                {
                    int best = from;
                    for (int i = from; i < to; ++i)
                        if (std::abs (out->getSample (0, i)) > std::abs (out->getSample (0, best)))
                            best = i;
                    return best;
                };

                const int first = peakIn (10000, 20000), second = peakIn (25000, 30000 + juce::jmin (5000, out->getNumSamples() - 30000));
                expect (std::abs (first - 14400) <= 2, "first echo at " + juce::String (first));
                expect (std::abs (second - 28800) <= 2, "second echo at " + juce::String (second));
                expect (std::abs (out->getSample (0, second)) < std::abs (out->getSample (0, first)));
            }
        }

        beginTest ("Mix 0 renders the input unchanged");
        {
            const auto input = writeInput ("delay_dry", sine (440.0, 0.5f, 48000.0, 1.0), 48000.0);
            const auto preset = CLITestHelpers::createDelayPreset (caseFolder ("delay_dry"), "delay_dry.sorvelfx", { { "mix", 0.0f } });

            if (auto out = renderOne (input, preset, "delay_dry"))
            {
                const auto in = CLITestHelpers::readAudioFile (input);
                float diff = 0.0f;
                for (int i = 0; i < juce::jmin (in->getNumSamples(), out->getNumSamples()); ++i)
                    diff = juce::jmax (diff, std::abs (in->getSample (0, i) - out->getSample (0, i)));
                expectLessThan (diff, 1.0e-4f);
            }
        }
    }
};

static DelayNodeCLITests delayNodeCLITests;

} // namespace sorvel::tests
