// The gain node through the real executable in batch mode: one-node presets
// rendered over real WAV files, the output checked for count, level,
// identity and finiteness, and the preset read back into a graph.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLINodeRenderCases.h"
#include "CLI/CLIPresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainNode.h>

#include <limits>

namespace sorvel::tests
{

class GainNodeCLITests : public SorvelUnitTest
{
public:
    GainNodeCLITests() : SorvelUnitTest ("Gain Node CLI Tests", "Integration/CLI") {}

    void runTest() override
    {
        cases = std::make_unique<CLITestHelpers::ScopedCaseFolder> ("gain_node_cli");

        if (CLITestHelpers::renderPathConnectedOrSkip (*this, "Gain node renders"))
            renderCases();

        roundTrip();

        cases.reset();
    }

private:
    void renderCases()
    {
        beginTest ("Default gain renders to non-silent output");
        {
            const auto preset = writePreset ("gain_default", 0.0f);
            const auto input = tone ("gain_default_in", 440.0, 0.5f, 1.0);
            const auto out = caseFolder ("gain_default_out");
            const auto r = CLITestHelpers::renderPresetBatch (input, preset, out, 60000);
            if (CLITestHelpers::expectSingleOutput (*this, r, out, "Default gain CLI should succeed and produce output"))
                expectGreaterThan (CLITestHelpers::getPeakLevel (CLITestHelpers::listOutputWavs (out)[0]), 0.1f, "Output should not be silent");
        }

        beginTest ("Bypass-equivalent passthrough produces identity");
        {
            const auto preset = CLITestHelpers::createPassthroughPreset (caseFolder ("gain_bypass"), "gain_bypass.sorvelfx");
            expect (preset.existsAsFile(), "Preset save failed");
            const auto input = tone ("gain_bypass_in", 440.0, 0.5f, 1.0);
            const auto out = caseFolder ("gain_bypass_out");
            const auto r = CLITestHelpers::renderPresetBatch (input, preset, out, 60000);
            if (CLITestHelpers::expectSingleOutput (*this, r, out, "Gain bypass (passthrough) CLI should succeed and produce output"))
                expectLessThan (CLITestHelpers::getMaxSampleDifference (input, CLITestHelpers::listOutputWavs (out)[0]), 0.001f,
                                "Passthrough should be near-identity");
        }

        beginTest ("+12 dB amplifies; -12 dB attenuates");
        {
            const auto input = tone ("gain_extreme_in", 440.0, 0.25f, 1.0);
            const auto inputPeak = CLITestHelpers::getPeakLevel (input);

            const auto up = writePreset ("gain_plus12", 12.0f);
            const auto upOut = caseFolder ("gain_plus12_out");
            if (CLITestHelpers::expectSingleOutput (*this, CLITestHelpers::renderPresetBatch (input, up, upOut, 60000), upOut,
                                                    "+12 dB gain should succeed and produce output"))
            {
                expectGreaterThan (CLITestHelpers::getPeakLevel (CLITestHelpers::listOutputWavs (upOut)[0]), inputPeak + inputPeak,
                                   "+12 dB should noticeably amplify");

                const auto down = writePreset ("gain_minus12", -12.0f);
                const auto downOut = caseFolder ("gain_minus12_out");
                if (CLITestHelpers::expectSingleOutput (*this, CLITestHelpers::renderPresetBatch (input, down, downOut, 60000), downOut,
                                                        "-12 dB gain should succeed and produce output"))
                    expectLessThan (CLITestHelpers::getPeakLevel (CLITestHelpers::listOutputWavs (downOut)[0]), 0.5f * inputPeak,
                                    "-12 dB should noticeably attenuate");
            }
        }

        // Hostile and edge inputs at 0 dB.
        const std::vector<CLITestHelpers::HostileInputCase> hostile {
            { "NaN input does not propagate NaN to output", "nan", "nan_input.wav", 44100, std::numeric_limits<float>::quiet_NaN(), false,
              0.0f, 60000, nullptr, "NaN/Inf must not appear in output buffer" },
            { "Denormal input does not crash or hang", "denormal", "denormal_input.wav", 44100, 1.0e-39f, false,
              0.0f, 30000, "Denormal render timed out (CPU melt?)", "Denormal input produced non-finite output" },
            { "Full-scale input does not exceed +1.0 (with 0 dB gain)", "fullscale", "fullscale_input.wav", 44100, 1.0f, true,
              0.0f, 60000, nullptr, "Full-scale input produced non-finite output" },
            { "One-sample input renders cleanly", "onesample", "onesample_input.wav", 1, 1.0f, false,
              0.0f, 60000, "One-sample render timed out", "One-sample input produced non-finite output" },
        };
        CLITestHelpers::runHostileInputCases (*this, *cases, "gain_", hostile,
                                              [this] (const CLITestHelpers::HostileInputCase& h, const juce::String& prefix)
                                              { return writePreset (prefix, h.presetValue); },
                                              1.0001f, "Full-scale through 0 dB exceeded +1.0");
    }

    void roundTrip()
    {
        beginTest ("Round-trip via preset save/load preserves parameters");
        {
            const auto file = writePreset ("gain_roundtrip", 6.0f);
            expect (file.existsAsFile(), "Preset file missing after save");
            if (file.existsAsFile())
            {
                auto graph = CLITestHelpers::loadPresetIntoGraph (*this, file, "Should have Input + Gain + Output");
                auto* gain = CLITestHelpers::findFirstNodeOfType<SorvelNodes::SorvelGainNode> (*graph);
                expect (gain != nullptr, "Loaded graph missing a SorvelGainNode");
                if (gain != nullptr)
                    expectWithinAbsoluteError (gain->getParameterValue ("gainDb"), 6.0f, 0.01f);
            }
        }
    }

    std::unique_ptr<CLITestHelpers::ScopedCaseFolder> cases;

    juce::File caseFolder (const juce::String& name) { return cases->makeUniqueChild (name); }

    /** Input → Gain (gainDb) → Output, WAV at the source's depth; the
        preset's existence is the case's first expectation. */
    juce::File writePreset (const juce::String& prefix, float gainDb)
    {
        auto file = CLITestHelpers::createGainPreset (caseFolder (prefix), gainDb, prefix + ".sorvelfx", "same");
        expect (file.existsAsFile(), "Preset save failed");
        return file;
    }

    juce::File tone (const juce::String& folderName, double hz, float amplitude, double seconds)
    {
        return CLITestHelpers::createTestWavFile (caseFolder (folderName), "input.wav", hz, amplitude, seconds, 44100.0, 2, 24);
    }
};

static GainNodeCLITests gainNodeCLITests;

} // namespace sorvel::tests
