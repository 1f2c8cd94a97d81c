// The expander through the real executable in batch mode: quiet passages
// pushed down while loud ones pass, a higher ratio pushing further, fast and
// slow time constants, a gentle setting that leaves program material alone,
// hostile inputs, and the preset read back into a graph.

#include "CLI/CLIAudioMeasures.h"
#include "CLI/CLIDynamicsPresetFiles.h"
#include "CLI/CLIEffectRenderCase.h"

#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelExpanderNode.h>

#include <limits>

namespace sorvel::tests
{

class ExpanderNodeCLITests : public CLIEffectRenderCase
{
public:
    ExpanderNodeCLITests() : CLIEffectRenderCase ("Expander Node CLI Tests", "Integration/CLI") {}

    static constexpr double rate = 48000.0;

    void runTest() override
    {
        cases = std::make_unique<CLITestHelpers::ScopedCaseFolder> ("expander_node_cli");

        if (CLITestHelpers::renderPathConnectedOrSkip (*this, "Expander renders"))
        {
            quietParts();
            parameterPairs();
            gentle();
            hostileInputs();
        }

        roundTrip();
        cases.reset();
    }

private:
    /** Threshold (dB), ratio (N for N:1), attack and release (ms); range at its default. */
    struct ExpanderSettings { float threshold, ratio, attack, release; };

    juce::File createExpanderPreset (const juce::String& name, ExpanderSettings s, float range = std::numeric_limits<float>::quiet_NaN())
    {
        return CLITestHelpers::createSingleEffectPreset (caseFolder (name), "Expander", [=] (SorvelNodes::SorvelAudioNode& n)
        {
            auto* expander = dynamic_cast<SorvelNodes::SorvelExpanderNode*> (&n);
            if (expander == nullptr)
                return false;
            expander->setThreshold (s.threshold);
            expander->setRatio (s.ratio);
            expander->setAttack (s.attack);
            expander->setRelease (s.release);
            if (! std::isnan (range))
                expander->setRange (range);
            return true;
        }, name + ".sorvelfx");
    }

    static float sine (int n, double hz, float amplitude)
    {
        return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) n / rate);
    }

    static juce::String dB (double level) { return juce::String (level, 2) + "dB"; }

    void quietParts()
    {
        beginTest ("Expander reduces quiet parts below threshold");

        const auto input = writeInput ("ExpanderQuiet", rate, 48000, [] (int n) { return sine (n, 440.0, n % 19200 < 9600 ? 0.316f : 0.032f); });
        const auto preset = CLITestHelpers::createExpanderPreset (caseFolder ("expander_2to1"), -20.0f, 2.0f, "expander_2to1.sorvelfx");
        const auto in = CLITestHelpers::readAudioFile (input);

        if (auto out = renderOne (input, preset, "Expander CLI render should succeed and produce output"); out && in)
        {
            const auto loudIn = rmsDbInRange (*in, rate, 0.05, 0.15), loudOut = rmsDbInRange (*out, rate, 0.05, 0.15);
            const auto quietIn = rmsDbInRange (*in, rate, 0.25, 0.35), quietOut = rmsDbInRange (*out, rate, 0.25, 0.35);
            expectLessThan (std::abs (loudOut - loudIn), 3.0, "Loud section should be preserved: input=" + dB (loudIn) + ", output=" + dB (loudOut));
            expectLessThan (quietOut, quietIn - 3.0, "Quiet section should be reduced: input=" + dB (quietIn) + ", output=" + dB (quietOut));
        }
    }

    /** One input through two expander presets; check compares the outputs. */
    struct PairCase
    {
        const char* test;
        const char* inputName;
        std::function<float (int)> input;
        const char* nameA; ExpanderSettings a;
        const char* nameB; ExpanderSettings b;
        std::function<void (ExpanderNodeCLITests&, const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>&)> check;
    };

    void parameterPairs()
    {
        const PairCase pairs[] = {
            { "Ratio affects expansion amount", "ExpanderRatio", [] (int n) { return sine (n, 440.0, 0.056f); },
              "expander_low_ratio", { -15.0f, 2.0f, 5.0f, 50.0f }, "expander_high_ratio", { -15.0f, 4.0f, 5.0f, 50.0f },
              [] (ExpanderNodeCLITests& t, const auto& lowOut, const auto& highOut)
              {
                  const auto l = rmsDbInRange (lowOut, rate, 0.0, 1.0), h = rmsDbInRange (highOut, rate, 0.0, 1.0);
                  t.expectGreaterThan (l, h, "Higher ratio should reduce more: low=" + dB (l) + ", high=" + dB (h));
              } },
            { "Attack/Release affect dynamic response", "ExpanderDynamics",
              [] (int n)
              {
                  const auto envelope = (float) (0.4 * std::sin (juce::MathConstants<double>::twoPi * 5.0 * (double) n / rate) + 0.5);
                  return envelope * sine (n, 440.0, 0.2f);
              },
              "expander_fast", { -15.0f, 2.0f, 1.0f, 20.0f }, "expander_slow", { -15.0f, 2.0f, 50.0f, 500.0f },
              [] (ExpanderNodeCLITests& t, const auto& fastOut, const auto& slowOut)
              {
                  const auto fast = rmsDbInRange (fastOut, rate, 0.0, 1.0), slow = rmsDbInRange (slowOut, rate, 0.0, 1.0);
                  const auto levels = "fast=" + dB (fast) + ", slow=" + dB (slow);
                  t.expect (fast > -60.0 && slow > -60.0, "Both outputs should have signal: " + levels);
                  // Fast time constants follow the 5 Hz swell down into its
                  // troughs; slow ones ride over them.
                  t.expect (std::abs (fast - slow) > 0.1, "Time constants should change the output: " + levels);
              } },
        };

        for (const auto& c : pairs)
        {
            beginTest (c.test);
            const auto input = writeInput (c.inputName, rate, 48000, c.input);
            const auto a = renderOne (input, createExpanderPreset (c.nameA, c.a), c.nameA);
            const auto b = renderOne (input, createExpanderPreset (c.nameB, c.b), c.nameB);
            if (a && b)
                c.check (*this, *a, *b);
        }
    }

    void gentle()
    {
        beginTest ("Gentle expansion preserves program material");

        const auto input = writeInput ("ExpanderGentle", rate, 48000, [] (int n)
        {
            return sine (n, 500.0, 0.1f) + sine (n, 200.0, 0.15f) + sine (n, 1000.0, 0.08f) + sine (n, 2000.0, 0.05f);
        });
        const auto out = renderToFile (input, createExpanderPreset ("expander_gentle", { -40.0f, 1.5f, 10.0f, 100.0f }),
                                       "Expander CLI render should succeed and produce output");
        if (out == juce::File())
            return;

        const auto in = CLITestHelpers::getRmsLevelDb (input), o = CLITestHelpers::getRmsLevelDb (out);
        expectLessThan (std::abs (o - in), 6.0f, "Gentle expansion should preserve level: input=" + dB (in) + ", output=" + dB (o));

        // Whole-second tones at whole hertz: a harmonic of 200 Hz the input
        // does not hold stays far under the fundamental unless the gain
        // distorts.
        const auto fundamental = CLITestHelpers::measureMagnitudeAtFrequency (out, 200.0f);
        for (float harmonic : { 400.0f, 600.0f, 800.0f })
        {
            const auto level = CLITestHelpers::measureMagnitudeAtFrequency (out, harmonic) - fundamental;
            expectLessThan (level, -60.0f, "Expander should not add distortion: " + juce::String (harmonic) + " Hz at " + dB (level)
                                               + " against 200 Hz");
        }
    }

    void hostileInputs()
    {
        // Downward expansion only attenuates: a full-scale sine stays within full scale.
        const std::vector<CLITestHelpers::HostileInputCase> hostile {
            { "NaN input does not propagate NaN to output", "nan", "nan_input.wav", 44100, std::numeric_limits<float>::quiet_NaN(), false,
              -20.0f, 60000, nullptr, "NaN/Inf must not appear in expander output" },
            { "Denormal input does not crash or hang", "denormal", "denormal_input.wav", 44100, 1.0e-39f, false,
              -20.0f, 30000, "Denormal render timed out", "Denormal input produced non-finite output" },
            { "Full-scale input does not exceed +1.0", "fullscale", "fullscale_input.wav", 44100, 1.0f, true,
              -20.0f, 60000, nullptr, "Full-scale input produced non-finite output" },
            { "One-sample input renders cleanly", "onesample", "onesample_input.wav", 1, 1.0f, false,
              -20.0f, 60000, "One-sample render timed out", "One-sample input produced non-finite output" },
        };
        CLITestHelpers::runHostileInputCases (*this, *cases, "expander_", hostile,
                                              [this] (const CLITestHelpers::HostileInputCase& h, const juce::String& prefix)
                                              {
                                                  const auto preset = createExpanderPreset (prefix, { h.presetValue, 4.0f, 5.0f, 50.0f });
                                                  expect (preset.existsAsFile(), "Preset save failed");
                                                  return preset;
                                              },
                                              1.0001f, "Full-scale through the expander exceeded +1.0");
    }

    void roundTrip()
    {
        beginTest ("Round-trip via preset save/load preserves expander parameters");

        const auto file = createExpanderPreset ("expander_roundtrip", { -27.0f, 3.0f, 7.0f, 140.0f }, -50.0f);
        expect (file.existsAsFile(), "Preset file missing after save");
        if (! file.existsAsFile())
            return;

        auto graph = CLITestHelpers::loadPresetIntoGraph (*this, file, "Should have Input + Expander + Output");
        auto* expander = CLITestHelpers::findFirstNodeOfType<SorvelNodes::SorvelExpanderNode> (*graph);
        expect (expander != nullptr, "Loaded graph missing a SorvelExpanderNode");
        if (expander == nullptr)
            return;

        expectWithinAbsoluteError (expander->getThreshold(), -27.0f, 0.01f);
        expectWithinAbsoluteError (expander->getRatio(), 3.0f, 0.01f);
        expectWithinAbsoluteError (expander->getAttack(), 7.0f, 0.01f);
        expectWithinAbsoluteError (expander->getRelease(), 140.0f, 0.01f);
        expectWithinAbsoluteError (expander->getRange(), -50.0f, 0.01f);
    }
};

static ExpanderNodeCLITests expanderNodeCLITests;

} // namespace sorvel::tests
