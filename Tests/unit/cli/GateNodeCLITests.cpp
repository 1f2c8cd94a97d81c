// The gate through the real executable in batch mode: gating of noise
// between tone bursts, the range's depth, and a key from another node of the
// preset's graph routed to the gate's sidechain.

#include "CLI/CLIDynamicsPresetFiles.h"
#include "CLI/CLIEffectRenderCase.h"

#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelGateNode.h>

namespace sorvel::tests
{

class GateNodeCLITests : public CLIEffectRenderCase
{
public:
    GateNodeCLITests() : CLIEffectRenderCase ("Gate Node CLI Tests", "Integration/CLI") {}

    static constexpr double rate = 48000.0;

    void runTest() override
    {
        root = CLITestHelpers::createTestOutputDirectory ("gate_node_cli");

        if (CLITestHelpers::isRenderPathConnected())
        {
            silence();
            range();
            sidechain();
        }
        else
        {
            markSkipped ("Gate renders", "the per-file render path is not connected in this build");
        }

        root.deleteRecursively();
    }

private:
    /** Input → Gate (threshold, range, attack, hold, release) → Output. */
    juce::File createGatePreset (const juce::File& folder, float threshold, float range, float attack, float hold, float release,
                                 const juce::String& fileName)
    {
        return CLITestHelpers::createSingleEffectPreset (folder, "Gate", [=] (SorvelNodes::SorvelAudioNode& node)
        {
            if (dynamic_cast<SorvelNodes::SorvelGateNode*> (&node) == nullptr)
                return false;
            node.setParameterValue ("threshold", threshold);
            node.setParameterValue ("range", range);
            node.setParameterValue ("attack", attack);
            node.setParameterValue ("hold", hold);
            node.setParameterValue ("release", release);
            return true;
        }, fileName);
    }

    static float sine (int n, double hz, float amplitude)
    {
        return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) n / rate);
    }

    void silence()
    {
        beginTest ("Gate silences signal below threshold");

        juce::Random noise (12345);
        const auto input = writeInput ("GateSilence", rate, 48000, [&noise] (int n)
        {
            return n % 19200 < 9600 ? (2.0f * noise.nextFloat() - 1.0f) * 0.032f : sine (n, 440.0, 0.316f);
        });
        const auto preset = createGatePreset (caseFolder ("gate_threshold"), -20.0f, -80.0f, 0.5f, 20.0f, 50.0f, "gate_threshold.sorvelfx");

        if (auto out = renderOne (input, preset, "Gate CLI render should succeed and produce output"))
        {
            const auto noiseDb = rmsDbInRange (*out, rate, 0.0, 0.15), burstDb = rmsDbInRange (*out, rate, 0.25, 0.35);
            expectLessThan (noiseDb, -35.0, "Noise should be gated: got " + juce::String (noiseDb, 2) + "dB, expected < -35dB");
            expectGreaterThan (burstDb, -25.0, "Burst should pass: got " + juce::String (burstDb, 2) + "dB, expected > -25dB");
        }
    }

    void range()
    {
        beginTest ("Range parameter controls attenuation depth");

        const auto input = writeInput ("GateRange", rate, 48000, [] (int n) { return sine (n, 440.0, 0.1f); });
        const auto full = renderOne (input, createGatePreset (caseFolder ("gate_full"), -10.0f, -80.0f, 0.5f, 20.0f, 50.0f, "gate_full_range.sorvelfx"), "full range");
        const auto partial = renderOne (input, createGatePreset (caseFolder ("gate_partial"), -10.0f, -20.0f, 0.5f, 20.0f, 50.0f, "gate_partial_range.sorvelfx"), "partial range");

        if (full && partial)
        {
            const auto f = rmsDbInRange (*full, rate, 0.5, 1.0), p = rmsDbInRange (*partial, rate, 0.5, 1.0);
            expectGreaterThan (p - f, 30.0, "Partial range should be louder in tail: full=" + juce::String (f, 2) + "dB, partial="
                                                + juce::String (p, 2) + "dB, difference=" + juce::String (p - f, 2) + "dB, expected > 30dB");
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
};

static GateNodeCLITests gateNodeCLITests;

} // namespace sorvel::tests
