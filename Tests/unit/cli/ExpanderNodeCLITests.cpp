// The expander through the real executable in batch mode: quiet passages
// pushed down while loud ones pass, and a higher ratio pushing further.

#include "CLI/CLIDynamicsPresetFiles.h"
#include "CLI/CLIEffectRenderCase.h"

namespace sorvel::tests
{

class ExpanderNodeCLITests : public CLIEffectRenderCase
{
public:
    ExpanderNodeCLITests() : CLIEffectRenderCase ("Expander Node CLI Tests", "Integration/CLI") {}

    static constexpr double rate = 48000.0;

    void runTest() override
    {
        root = CLITestHelpers::createTestOutputDirectory ("expander_node_cli");

        if (CLITestHelpers::isRenderPathConnected())
        {
            quietParts();
            ratio();
        }
        else
        {
            markSkipped ("Expander renders", "the per-file render path is not connected in this build");
        }

        root.deleteRecursively();
    }

private:
    static float sine (int n, float amplitude)
    {
        return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) n / rate);
    }

    void quietParts()
    {
        beginTest ("Expander reduces quiet parts below threshold");

        const auto input = writeInput ("ExpanderQuiet", rate, 48000, [] (int n) { return sine (n, n % 19200 < 9600 ? 0.316f : 0.032f); });
        const auto preset = CLITestHelpers::createExpanderPreset (caseFolder ("expander_2to1"), -20.0f, 2.0f, "expander_2to1.sorvelfx");
        const auto in = CLITestHelpers::readAudioFile (input);

        if (auto out = renderOne (input, preset, "Expander CLI render should succeed and produce output"); out && in)
        {
            const auto loudIn = rmsDbInRange (*in, rate, 0.05, 0.15), loudOut = rmsDbInRange (*out, rate, 0.05, 0.15);
            const auto quietIn = rmsDbInRange (*in, rate, 0.25, 0.35), quietOut = rmsDbInRange (*out, rate, 0.25, 0.35);
            expectLessThan (std::abs (loudOut - loudIn), 3.0, "Loud section should be preserved: input=" + juce::String (loudIn, 2)
                                                                   + "dB, output=" + juce::String (loudOut, 2) + "dB");
            expectLessThan (quietOut, quietIn - 3.0, "Quiet section should be reduced: input=" + juce::String (quietIn, 2)
                                                         + "dB, output=" + juce::String (quietOut, 2) + "dB");
        }
    }

    void ratio()
    {
        beginTest ("Ratio affects expansion amount");

        const auto input = writeInput ("ExpanderRatio", rate, 48000, [] (int n) { return sine (n, 0.056f); });
        const auto low = renderOne (input, CLITestHelpers::createExpanderPreset (caseFolder ("expander_low"), -15.0f, 2.0f, "expander_low_ratio.sorvelfx"), "low ratio");
        const auto high = renderOne (input, CLITestHelpers::createExpanderPreset (caseFolder ("expander_high"), -15.0f, 4.0f, "expander_high_ratio.sorvelfx"), "high ratio");

        if (low && high)
        {
            const auto l = rmsDbInRange (*low, rate, 0.0, 1.0), h = rmsDbInRange (*high, rate, 0.0, 1.0);
            expectGreaterThan (l, h, "Higher ratio should reduce more: low=" + juce::String (l, 2) + "dB, high=" + juce::String (h, 2) + "dB");
        }
    }
};

static ExpanderNodeCLITests expanderNodeCLITests;

} // namespace sorvel::tests
