// The tilt EQ through the real executable in batch mode: the tilt shows in
// the rendered levels, a flat tilt leaves the file unchanged, and a rate the
// shelves cannot serve is refused instead of rendered as silence.

#include "unit/cli/EffectNodeCLISuite.h"

namespace sorvel::tests
{

class TiltEQNodeCLITests : public EffectNodeCLISuite
{
public:
    TiltEQNodeCLITests() : EffectNodeCLISuite ("Tilt EQ Node CLI Tests", "tilt_eq_node_cli", "Tilt EQ renders") {}

    void runRenderCases() override
    {
        beginTest ("Tilt +12 dB at 1 kHz: 100 Hz comes out 6 dB lower, 10 kHz 6 dB higher");
        {
            const auto preset = CLITestHelpers::createTiltEQPreset (caseFolder ("tilt_plus12"), "tilt_plus12.sorvelfx",
                                                                    { { "tilt", 12.0f }, { "pivot", 1000.0f } });
            struct Case { double hz; double expectedDb; };
            for (auto c : { Case { 100.0, -6.0 }, Case { 10000.0, 6.0 } })
            {
                const auto in = sine (c.hz, 0.2f, 48000.0, 1.0);
                const auto input = writeInput ("tilt_in_" + juce::String ((int) c.hz), in, 48000.0);
                if (auto out = renderOne (input, preset, "tilt_" + juce::String ((int) c.hz)))
                    expectWithinAbsoluteError (rmsDb (*out, 0, 9600, 28800) - rmsDb (in, 0, 9600, 28800), c.expectedDb, 0.3);
            }
        }

        beginTest ("Tilt 0 and gain 0 render the input unchanged");
        {
            const auto in = sine (440.0, 0.5f, 48000.0, 0.5);
            const auto input = writeInput ("tilt_flat", in, 48000.0);
            const auto preset = CLITestHelpers::createTiltEQPreset (caseFolder ("tilt_flat"), "tilt_flat.sorvelfx", {});
            if (auto out = renderOne (input, preset, "tilt_flat"))
            {
                float diff = 0.0f;
                for (int i = 0; i < juce::jmin (in.getNumSamples(), out->getNumSamples()); ++i)
                    diff = juce::jmax (diff, std::abs (in.getSample (0, i) - out->getSample (0, i)));
                expectLessThan (diff, 1.0e-6f);
            }
        }

        beginTest ("A 4 kHz file is refused, not rendered as silence");
        {
            const auto input = writeInput ("tilt_4k", sine (300.0, 0.5f, 4000.0, 0.5), 4000.0);
            const auto preset = CLITestHelpers::createTiltEQPreset (caseFolder ("tilt_4k"), "tilt_4k.sorvelfx", { { "tilt", 6.0f } });
            const auto out = caseFolder ("tilt_4k_out");
            const auto r = render (input, preset, out);
            expect (! r.succeeded(), "the run must not report success");
            for (auto& f : outputsOf (out))
                expectGreaterThan (CLITestHelpers::getPeakLevel (f), 0.01f, "no silent file is left behind");
        }
    }
};

static TiltEQNodeCLITests tiltEQNodeCLITests;

} // namespace sorvel::tests
