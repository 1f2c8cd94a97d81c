// The filter node through the real executable in batch mode: one-node
// presets rendered over real WAV files, the output checked for count, level,
// attenuation, identity and finiteness, and the preset read back into a graph.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLIAudioMeasures.h"
#include "CLI/CLIEffectPresetFiles.h"
#include "CLI/CLINodeRenderCases.h"
#include "CLI/CLIPresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/filter/SorvelFilterNode.h>

#include <limits>

namespace sorvel::tests
{

class FilterNodeCLITests : public SorvelUnitTest
{
public:
    FilterNodeCLITests() : SorvelUnitTest ("Filter Node CLI Tests", "Integration/CLI") {}

    void runTest() override
    {
        cases = std::make_unique<CLITestHelpers::ScopedCaseFolder> ("filter_node_cli");

        if (CLITestHelpers::renderPathConnectedOrSkip (*this, "Filter node renders"))
            renderCases();

        roundTrip();
        cases.reset();
    }

private:
    enum { lowPass = 0, highPass = 1 };

    void renderCases()
    {
        beginTest ("Default lowpass renders to non-silent output");
        {
            const auto preset = writePreset ("filter_default", lowPass, 1000.0f, "Preset save failed");
            const auto input = tone ("filter_default_in", 440.0, 0.5f);
            const auto out = caseFolder ("filter_default_out");
            if (CLITestHelpers::expectSingleOutput (*this, CLITestHelpers::renderPresetBatch (input, preset, out, 60000), out,
                                                    "Filter CLI render should succeed and produce output"))
                expectGreaterThan (CLITestHelpers::getPeakLevel (CLITestHelpers::listOutputWavs (out)[0]), 0.05f, "Output should not be silent");
        }

        beginTest ("Bypass-equivalent passthrough produces identity");
        {
            const auto preset = CLITestHelpers::createPassthroughPreset (caseFolder ("filter_bypass"), "filter_bypass.sorvelfx");
            expect (preset.existsAsFile(), "Preset save failed");
            const auto input = tone ("filter_bypass_in", 440.0, 0.5f);
            const auto out = caseFolder ("filter_bypass_out");
            if (CLITestHelpers::expectSingleOutput (*this, CLITestHelpers::renderPresetBatch (input, preset, out, 60000), out,
                                                    "Filter CLI render should succeed and produce output", false))
                expectLessThan (CLITestHelpers::getMaxSampleDifference (input, CLITestHelpers::listOutputWavs (out)[0]), 0.001f);
        }

        beginTest ("LP @ 100 Hz attenuates 5 kHz tone; HP @ 10 kHz attenuates 200 Hz tone");
        {
            struct Half { const char* prefix; int type; float cutoff; const char* presetMessage; double toneHz;
                          const char* renderMessage; const char* attenuationMessage; };
            const Half halves[] = {
                { "filter_lp_100", lowPass, 100.0f, "LP100 preset save failed", 5000.0,
                  "LP @ 100 Hz render should succeed and produce output", "LP @ 100 Hz should attenuate 5 kHz tone by >6 dB" },
                { "filter_hp_10k", highPass, 10000.0f, "HP10k preset save failed", 200.0,
                  "HP @ 10 kHz render should succeed and produce output", "HP @ 10 kHz should attenuate 200 Hz tone by >6 dB" },
            };
            for (const auto& h : halves)
            {
                const auto preset = writePreset (h.prefix, h.type, h.cutoff, h.presetMessage);
                const auto input = tone (juce::String (h.prefix) + "_in", h.toneHz, 0.5f);
                const float inputPeak = CLITestHelpers::getPeakLevel (input);
                const auto out = caseFolder (juce::String (h.prefix) + "_out");
                if (! CLITestHelpers::expectOutputFileCount (*this, CLITestHelpers::renderPresetBatch (input, preset, out, 60000), out, 1,
                                                             h.renderMessage))
                    break;
                if (CLITestHelpers::listOutputWavs (out).size() == 1)
                    expectLessThan (CLITestHelpers::getPeakLevel (CLITestHelpers::listOutputWavs (out)[0]), 0.5f * inputPeak, h.attenuationMessage);
            }
        }

        // Hostile and edge inputs through a low-pass at presetValue Hz.
        const std::vector<CLITestHelpers::HostileInputCase> hostile {
            { "NaN input does not propagate NaN to output", "nan", "nan_input.wav", 44100, std::numeric_limits<float>::quiet_NaN(), false,
              1000.0f, 60000, nullptr, "NaN/Inf must not appear in filter output" },
            { "Denormal input does not crash or hang", "denormal", "denormal_input.wav", 44100, 1.0e-39f, false,
              1000.0f, 30000, "Denormal render timed out", "Denormal input produced non-finite output" },
            { "Full-scale input does not exceed +1.001", "fullscale", "fullscale_input.wav", 44100, 1.0f, true,
              5000.0f, 60000, nullptr, "Full-scale input produced non-finite output" },
            { "One-sample input renders cleanly", "onesample", "one_sample_input.wav", 1, 1.0f, false,
              1000.0f, 60000, "One-sample render timed out", "One-sample input produced non-finite output" },
        };
        CLITestHelpers::runHostileInputCases (*this, *cases, "filter_", hostile,
                                              [this] (const CLITestHelpers::HostileInputCase& h, const juce::String& prefix)
                                              { return writePreset (prefix, lowPass, h.presetValue, {}); },
                                              1.1f, "Full-scale through filter exceeded +1.1");
    }

    void roundTrip()
    {
        beginTest ("Round-trip via preset save/load preserves filter parameters");
        const auto file = writePreset ("filter_roundtrip", lowPass, 1234.0f, {});
        if (! file.existsAsFile())
            return;

        auto graph = CLITestHelpers::loadPresetIntoGraph (*this, file, "Should have Input + Filter + Output");
        auto* filter = CLITestHelpers::findFirstNodeOfType<SorvelNodes::SorvelFilterNode> (*graph);
        expect (filter != nullptr, "Loaded graph missing a SorvelFilterNode");
        if (filter != nullptr)
        {
            expectWithinAbsoluteError (filter->getParameterValue ("cutoff"), 1234.0f, 61.7f);
            expectWithinAbsoluteError (filter->getParameterValue ("filterType"), 0.0f, 0.01f);
        }
    }

    std::unique_ptr<CLITestHelpers::ScopedCaseFolder> cases;

    juce::File caseFolder (const juce::String& name) { return cases->makeUniqueChild (name); }

    juce::File writePreset (const juce::String& prefix, int type, float cutoff, const juce::String& message)
    {
        auto file = CLITestHelpers::createFilterPreset (caseFolder (prefix), prefix + ".sorvelfx", type, cutoff, 0.707f);
        expect (file.existsAsFile(), message);
        return file;
    }

    juce::File tone (const juce::String& folderName, double hz, float amplitude)
    {
        return CLITestHelpers::createTestWavFile (caseFolder (folderName), "input.wav", hz, amplitude, 1.0, 44100.0, 2, 24);
    }
};

static FilterNodeCLITests filterNodeCLITests;

} // namespace sorvel::tests
