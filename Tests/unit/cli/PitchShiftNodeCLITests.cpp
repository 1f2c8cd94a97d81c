// The pitch shifter through the real executable in batch mode: an octave up
// measured on the written file, after the render compensated the latency.

#include "CLI/CLIDynamicsPresetFiles.h"
#include "CLI/CLIEffectRenderCase.h"

namespace sorvel::tests
{

class PitchShiftNodeCLITests : public CLIEffectRenderCase
{
public:
    PitchShiftNodeCLITests() : CLIEffectRenderCase ("PitchShift Node CLI Tests", "Integration/CLI") {}

    static constexpr double rate = 48000.0;

    void runTest() override
    {
        root = CLITestHelpers::createTestOutputDirectory ("pitchshift_node_cli");

        if (CLITestHelpers::isRenderPathConnected())
            octaves();
        else
            markSkipped ("Pitch shift renders", "the per-file render path is not connected in this build");

        root.deleteRecursively();
    }

private:
    /** Frequency of channel 0 over [from, to) seconds from its upward zero crossings. */
    static double frequencyOf (const juce::AudioBuffer<float>& b, double fromSeconds, double toSeconds)
    {
        const auto* x = b.getReadPointer (0);
        const int to = juce::jmin (b.getNumSamples(), (int) (toSeconds * rate));
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (int i = juce::jmax (1, (int) (fromSeconds * rate)); i < to; ++i)
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const double at = (double) (i - 1) + (double) -x[i - 1] / ((double) x[i] - x[i - 1]);
                if (first < 0.0)
                    first = at;
                else
                    ++crossings;
                last = at;
            }

        return crossings > 0 ? crossings * rate / (last - first) : 0.0;
    }

    void octaves()
    {
        struct Case { int semitones; double expected; };
        for (auto c : { Case { 12, 880.0 }, Case { -12, 220.0 } })
        {
            beginTest ("440 Hz shifted by " + juce::String (c.semitones) + " semitones renders at " + juce::String (c.expected) + " Hz");
            const auto input = writeInput ("CLIPitchShift", rate, 96000, [] (int n)
            {
                return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) n / rate);
            });
            const auto name = "pitchshift_" + juce::String (c.semitones);
            const auto preset = CLITestHelpers::createPitchShiftPreset (caseFolder (name), c.semitones, 0, name + ".sorvelfx");

            if (auto out = renderOne (input, preset, name))
            {
                expectGreaterThan (rmsDbInRange (*out, rate, 0.5, 1.5), -20.0, "the shifted tone should be heard");
                expectWithinAbsoluteError (frequencyOf (*out, 0.5, 1.5), c.expected, 2.0);
            }
        }
    }
};

static PitchShiftNodeCLITests pitchShiftNodeCLITests;

} // namespace sorvel::tests
