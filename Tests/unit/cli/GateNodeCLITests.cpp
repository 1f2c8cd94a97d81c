// The gate through the real executable in batch mode: gating of noise
// between tone bursts, what attack, hold, range and release each do to the
// written file, a key from another node of the preset's graph routed to the
// gate's sidechain, hostile inputs, and the preset read back into a graph.

#include "CLI/CLIDynamicsPresetFiles.h"
#include "CLI/CLIEffectRenderCase.h"

#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelGateNode.h>

#include <limits>

namespace sorvel::tests
{

class GateNodeCLITests : public CLIEffectRenderCase
{
public:
    GateNodeCLITests() : CLIEffectRenderCase ("Gate Node CLI Tests", "Integration/CLI") {}

    static constexpr double rate = 48000.0;

    void runTest() override
    {
        cases = std::make_unique<CLITestHelpers::ScopedCaseFolder> ("gate_node_cli");

        if (CLITestHelpers::renderPathConnectedOrSkip (*this, "Gate renders"))
        {
            silence();
            parameterPairs();
            sidechain();
            hostileInputs();
        }

        roundTrip();
        cases.reset();
    }

private:
    /** The five values a gate preset sets. */
    struct GateSettings { float threshold, range, attack, hold, release; };

    /** Input → Gate (threshold, range, attack, hold, release) → Output. */
    juce::File createGatePreset (const juce::File& folder, GateSettings s, const juce::String& fileName)
    {
        return CLITestHelpers::createSingleEffectPreset (folder, "Gate", [=] (SorvelNodes::SorvelAudioNode& node)
        {
            if (dynamic_cast<SorvelNodes::SorvelGateNode*> (&node) == nullptr)
                return false;
            node.setParameterValue ("threshold", s.threshold);
            node.setParameterValue ("range", s.range);
            node.setParameterValue ("attack", s.attack);
            node.setParameterValue ("hold", s.hold);
            node.setParameterValue ("release", s.release);
            return true;
        }, fileName);
    }

    static float sine (int n, double hz, float amplitude)
    {
        return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) n / rate);
    }

    static juce::String dB (double level) { return juce::String (level, 2) + "dB"; }

    void silence()
    {
        beginTest ("Gate silences signal below threshold");

        juce::Random noise (12345);
        const auto input = writeInput ("GateSilence", rate, 48000, [&noise] (int n)
        {
            return n % 19200 < 9600 ? (2.0f * noise.nextFloat() - 1.0f) * 0.032f : sine (n, 440.0, 0.316f);
        });
        const auto preset = createGatePreset (caseFolder ("gate_threshold"), { -20.0f, -80.0f, 0.5f, 20.0f, 50.0f }, "gate_threshold.sorvelfx");

        if (auto out = renderOne (input, preset, "Gate CLI render should succeed and produce output"))
        {
            const auto noiseDb = rmsDbInRange (*out, rate, 0.0, 0.15), burstDb = rmsDbInRange (*out, rate, 0.25, 0.35);
            expectLessThan (noiseDb, -35.0, "Noise should be gated: got " + dB (noiseDb) + ", expected < -35dB");
            expectGreaterThan (burstDb, -25.0, "Burst should pass: got " + dB (burstDb) + ", expected > -25dB");
        }
    }

    /** One input rendered through two gate presets; check compares the two outputs. */
    struct PairCase
    {
        const char* test;
        const char* inputName;
        std::function<float (int)> input;
        const char* nameA; GateSettings a;
        const char* nameB; GateSettings b;
        std::function<void (GateNodeCLITests&, const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>&)> check;
    };

    void parameterPairs()
    {
        juce::Random faint (6789);
        const PairCase pairs[] = {
            { "Attack parameter affects transient onset", "GateAttack",
              [&faint] (int n) { return n % 12000 < 4800 ? sine (n, 200.0, 0.8f) : (2.0f * faint.nextFloat() - 1.0f) * 0.001f; },
              "gate_fast_attack", { -30.0f, -80.0f, 0.1f, 20.0f, 50.0f }, "gate_slow_attack", { -30.0f, -80.0f, 50.0f, 20.0f, 50.0f },
              [] (GateNodeCLITests& t, const auto& fastOut, const auto& slowOut)
              {
                  const auto fast = rmsDbInRange (fastOut, rate, 0.01, 0.03), slow = rmsDbInRange (slowOut, rate, 0.01, 0.03);
                  t.expectGreaterThan (fast, slow - 1.0, "Fast attack should preserve transient better: fast=" + dB (fast) + ", slow=" + dB (slow));
              } },
            { "Hold parameter maintains gate open", "GateHold",
              [] (int n) { return sine (n, 440.0, std::fmod ((double) n / rate, 0.25) < 0.15 ? 0.5f : 0.126f); },
              "gate_no_hold", { -12.0f, -40.0f, 0.5f, 0.0f, 30.0f }, "gate_hold", { -12.0f, -40.0f, 0.5f, 150.0f, 30.0f },
              [] (GateNodeCLITests& t, const auto& noHoldOut, const auto& holdOut)
              {
                  const auto noHold = rmsDbInRange (noHoldOut, rate, 0.42, 0.48), hold = rmsDbInRange (holdOut, rate, 0.42, 0.48);
                  t.expectGreaterThan (hold - noHold, 3.0, "Hold should preserve dip signal: hold=" + dB (hold) + ", no hold=" + dB (noHold)
                                                                + ", diff=" + dB (hold - noHold) + " (expected >3dB)");
                  const auto loudNoHold = rmsDbInRange (noHoldOut, rate, 0.05, 0.13), loudHold = rmsDbInRange (holdOut, rate, 0.05, 0.13);
                  t.expectLessThan (std::abs (loudHold - loudNoHold), 3.0, "Loud sections should be similar: no hold=" + dB (loudNoHold)
                                                                               + ", hold=" + dB (loudHold) + ", diff="
                                                                               + dB (std::abs (loudHold - loudNoHold)));
              } },
            { "Range parameter controls attenuation depth", "GateRange",
              [] (int n) { return sine (n, 440.0, 0.1f); },
              "gate_full_range", { -10.0f, -80.0f, 0.5f, 20.0f, 50.0f }, "gate_partial_range", { -10.0f, -20.0f, 0.5f, 20.0f, 50.0f },
              [] (GateNodeCLITests& t, const auto& fullOut, const auto& partialOut)
              {
                  const auto f = rmsDbInRange (fullOut, rate, 0.5, 1.0), p = rmsDbInRange (partialOut, rate, 0.5, 1.0);
                  t.expectGreaterThan (p - f, 30.0, "Partial range should be louder in tail: full=" + dB (f) + ", partial=" + dB (p)
                                                        + ", difference=" + dB (p - f) + ", expected > 30dB");
              } },
            { "Release parameter affects gate closing", "GateRelease",
              [] (int n)
              {
                  const float t = (float) n / (float) rate;
                  return 0.8f * std::exp (-10.0f * t) * std::sin (1256.6371f * t);
              },
              "gate_fast_release", { -15.0f, -80.0f, 0.5f, 0.0f, 30.0f }, "gate_slow_release", { -15.0f, -80.0f, 0.5f, 0.0f, 500.0f },
              [] (GateNodeCLITests& t, const auto& fastOut, const auto& slowOut)
              {
                  const auto fast = rmsDbInRange (fastOut, rate, 0.25, 0.40), slow = rmsDbInRange (slowOut, rate, 0.25, 0.40);
                  t.expectGreaterThan (slow - fast, 3.0, "Slow release should preserve tail: slow=" + dB (slow) + ", fast=" + dB (fast)
                                                             + ", diff=" + dB (slow - fast) + " (expected >3dB)");
              } },
        };

        for (const auto& c : pairs)
        {
            beginTest (c.test);
            const auto input = writeInput (c.inputName, rate, 48000, c.input);
            const auto a = renderOne (input, createGatePreset (caseFolder (c.nameA), c.a, juce::String (c.nameA) + ".sorvelfx"), c.nameA);
            const auto b = renderOne (input, createGatePreset (caseFolder (c.nameB), c.b, juce::String (c.nameB) + ".sorvelfx"), c.nameB);
            if (a && b)
                c.check (*this, *a, *b);
        }
    }

    void sidechain()
    {
        beginTest ("A loud key routed to the gate's sidechain opens it on a quiet signal; a silent key keeps it closed on a loud one");

        const auto input = writeInput ("GateKey", rate, 48000, [] (int n) { return sine (n, 440.0, 0.5f); });

        // Each keyed render is paired with the same graph unkeyed, so the
        // level difference can only come from the key.
        struct Case { const char* name; float mainDb, keyDb; bool opens; };
        for (auto c : { Case { "loud_key", -40.0f, 0.0f, true }, Case { "silent_key", 0.0f, -60.0f, false } })
        {
            const auto keyed = renderOne (input, CLITestHelpers::createKeyedGatePreset (caseFolder (c.name), c.mainDb, c.keyDb, true,
                                                                                         juce::String (c.name) + ".sorvelfx"), c.name);
            const auto unkeyed = renderOne (input, CLITestHelpers::createKeyedGatePreset (caseFolder (juce::String (c.name) + "_off"), c.mainDb,
                                                                                           c.keyDb, false, juce::String (c.name) + "_off.sorvelfx"),
                                            juce::String (c.name) + " unkeyed");
            if (! keyed || ! unkeyed)
                continue;

            const auto k = rmsDbInRange (*keyed, rate, 0.5, 1.0), u = rmsDbInRange (*unkeyed, rate, 0.5, 1.0);
            const juce::String levels = ": keyed " + juce::String (k, 2) + " dB, unkeyed " + juce::String (u, 2) + " dB";

            if (c.opens)
            {
                expectGreaterThan (k, c.mainDb - 12.0, "the loud key should open the gate" + levels);
                expectGreaterThan (k - u, 40.0, "the key, not the signal, should open the gate" + levels);
            }
            else
            {
                expectLessThan (k, -60.0, "the silent key should keep the gate closed" + levels);
                expectGreaterThan (u - k, 40.0, "the key, not the signal, should close the gate" + levels);
            }
        }
    }

    void hostileInputs()
    {
        // The gate only attenuates: a full-scale sine stays within full scale.
        const std::vector<CLITestHelpers::HostileInputCase> hostile {
            { "NaN input does not propagate NaN to output", "nan", "nan_input.wav", 44100, std::numeric_limits<float>::quiet_NaN(), false,
              -40.0f, 60000, nullptr, "NaN/Inf must not appear in gate output" },
            { "Denormal input does not crash or hang", "denormal", "denormal_input.wav", 44100, 1.0e-39f, false,
              -40.0f, 30000, "Denormal render timed out", "Denormal input produced non-finite output" },
            { "Full-scale input does not exceed +1.0", "fullscale", "fullscale_input.wav", 44100, 1.0f, true,
              -20.0f, 60000, nullptr, "Full-scale input produced non-finite output" },
            { "One-sample input renders cleanly", "onesample", "onesample_input.wav", 1, 1.0f, false,
              -40.0f, 60000, "One-sample render timed out", "One-sample input produced non-finite output" },
        };
        CLITestHelpers::runHostileInputCases (*this, *cases, "gate_", hostile,
                                              [this] (const CLITestHelpers::HostileInputCase& h, const juce::String& prefix)
                                              {
                                                  const auto preset = createGatePreset (caseFolder (prefix), { h.presetValue, -80.0f, 0.5f, 20.0f, 50.0f },
                                                                                        prefix + ".sorvelfx");
                                                  expect (preset.existsAsFile(), "Preset save failed");
                                                  return preset;
                                              },
                                              1.0001f, "Full-scale through the gate exceeded +1.0");
    }

    void roundTrip()
    {
        beginTest ("Round-trip via preset save/load preserves gate parameters");

        const auto file = createGatePreset (caseFolder ("gate_roundtrip"), { -33.0f, -55.0f, 2.0f, 75.0f, 120.0f }, "gate_roundtrip.sorvelfx");
        expect (file.existsAsFile(), "Preset file missing after save");
        if (! file.existsAsFile())
            return;

        auto graph = CLITestHelpers::loadPresetIntoGraph (*this, file, "Should have Input + Gate + Output");
        auto* gate = CLITestHelpers::findFirstNodeOfType<SorvelNodes::SorvelGateNode> (*graph);
        expect (gate != nullptr, "Loaded graph missing a SorvelGateNode");
        if (gate == nullptr)
            return;

        expectWithinAbsoluteError (gate->getThreshold(), -33.0f, 0.01f);
        expectWithinAbsoluteError (gate->getRange(), -55.0f, 0.01f);
        expectWithinAbsoluteError (gate->getAttack(), 2.0f, 0.01f);
        expectWithinAbsoluteError (gate->getHold(), 75.0f, 0.01f);
        expectWithinAbsoluteError (gate->getRelease(), 120.0f, 0.01f);
    }
};

static GateNodeCLITests gateNodeCLITests;

} // namespace sorvel::tests
