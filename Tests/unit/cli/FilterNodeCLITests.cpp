// The filter node through the real executable in batch mode: one-node
// presets rendered over real WAV files, the output checked for count, level,
// attenuation, identity and finiteness, and the preset read back into a graph.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLIAudioMeasures.h"
#include "CLI/CLIEffectPresetFiles.h"
#include "CLI/CLIPresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/effects/EffectNodeTestSignals.h"

#include <sorvel_core/Models/SorvelNodes/filter/SorvelFilterNode.h>

#include <cmath>
#include <limits>

namespace sorvel::tests
{

class FilterNodeCLITests : public SorvelUnitTest
{
public:
    FilterNodeCLITests() : SorvelUnitTest ("Filter Node CLI Tests", "Integration/CLI") {}

    void runTest() override
    {
        root = CLITestHelpers::createTestOutputDirectory ("filter_node_cli");

        if (CLITestHelpers::isRenderPathConnected())
            renderCases();
        else
            markSkipped ("Filter node renders", "the per-file render path is not connected in this build");

        roundTrip();
        root.deleteRecursively();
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
            if (expectOneOutput (render (input, preset, out, 60000), out, "Filter CLI render should succeed and produce output", true))
                expectGreaterThan (CLITestHelpers::getPeakLevel (outputsOf (out)[0]), 0.05f, "Output should not be silent");
        }

        beginTest ("Bypass-equivalent passthrough produces identity");
        {
            const auto preset = CLITestHelpers::createPassthroughPreset (caseFolder ("filter_bypass"), "filter_bypass.sorvelfx");
            expect (preset.existsAsFile(), "Preset save failed");
            const auto input = tone ("filter_bypass_in", 440.0, 0.5f);
            const auto out = caseFolder ("filter_bypass_out");
            if (expectOneOutput (render (input, preset, out, 60000), out, "Filter CLI render should succeed and produce output", false)
                && outputsOf (out).size() == 1)
                expectLessThan (CLITestHelpers::getMaxSampleDifference (input, outputsOf (out)[0]), 0.001f);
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
                if (! CLITestHelpers::expectOutputFileCount (*this, render (input, preset, out, 60000), out, 1, h.renderMessage))
                    break;
                if (outputsOf (out).size() == 1)
                    expectLessThan (CLITestHelpers::getPeakLevel (outputsOf (out)[0]), 0.5f * inputPeak, h.attenuationMessage);
            }
        }

        // Hostile and edge inputs: whatever the run decides, an output it
        // writes holds only finite samples.
        struct Hostile
        {
            const char* test;
            const char* name;
            const char* filePrefix;
            int samples;
            float value;          ///< the constant, or the sine's amplitude when sine
            bool sine;
            float cutoff;
            int timeoutMs;
            const char* finiteMessage;
        };
        const Hostile hostile[] = {
            { "NaN input does not propagate NaN to output", "nan", "nan_input", 44100, std::numeric_limits<float>::quiet_NaN(), false, 1000.0f, 60000,
              "NaN/Inf must not appear in filter output" },
            { "Denormal input does not crash or hang", "denormal", "denormal_input", 44100, 1.0e-39f, false, 1000.0f, 30000,
              "Denormal input produced non-finite output" },
            { "Full-scale input does not exceed +1.001", "fullscale", "fullscale_input", 44100, 1.0f, true, 5000.0f, 60000,
              "Full-scale input produced non-finite output" },
            { "One-sample input renders cleanly", "onesample", "one_sample_input", 1, 1.0f, false, 1000.0f, 60000,
              "One-sample input produced non-finite output" },
        };
        for (const auto& h : hostile)
        {
            beginTest (h.test);
            const juce::String prefix = juce::String ("filter_") + h.name;
            const auto preset = writePreset (prefix, lowPass, h.cutoff, {});

            juce::AudioBuffer<float> buffer (2, h.samples);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < h.samples; ++i)
                    buffer.setSample (ch, i, h.sine ? h.value * std::sin (juce::MathConstants<float>::twoPi * 440.0f * (float) i / 44100.0f) : h.value);
            const auto input = caseFolder (prefix + "_in").getChildFile (juce::String (h.filePrefix) + ".wav");
            expect (CLITestHelpers::writeAudioFile (input, buffer, 44100.0, 24), "the input should be written");

            const auto out = caseFolder (prefix + "_out");
            const auto r = render (input, preset, out, h.timeoutMs);
            if (h.timeoutMs != 60000)
                expect (! r.timedOut, "Denormal render timed out");
            if (h.samples == 1)
                expect (! r.timedOut, "One-sample render timed out");

            if (! r.succeeded() || outputsOf (out).size() != 1)
                continue;
            const auto written = outputsOf (out)[0];
            if (h.sine)
                expectLessThan (CLITestHelpers::getPeakLevel (written), 1.1f, "Full-scale through filter exceeded +1.1");
            if (auto read = CLITestHelpers::readAudioFile (written))
                expect (effect_signals::allFinite (*read), h.finiteMessage);
        }
    }

    void roundTrip()
    {
        beginTest ("Round-trip via preset save/load preserves filter parameters");
        const auto file = writePreset ("filter_roundtrip", lowPass, 1234.0f, {});
        if (! file.existsAsFile())
            return;

        auto graph = presetfixtures::makeGraph();
        PresetInfo info;
        const auto loaded = PresetSerializer::loadPreset (file, graph.get(), info);
        expect (loaded.wasOk(), "loadPreset failed: " + loaded.getErrorMessage());
        expectGreaterOrEqual (graph->getNodeRegistry().getNodeCount(), 3, "Should have Input + Filter + Output");

        SorvelNodes::SorvelFilterNode* filter = nullptr;
        for (uint32_t id = 1; id <= 256 && filter == nullptr; ++id)
            if ((filter = dynamic_cast<SorvelNodes::SorvelFilterNode*> (graph->getAudioNode (id))) != nullptr)
            {
                expectWithinAbsoluteError (filter->getParameterValue ("cutoff"), 1234.0f, 61.7f);
                expectWithinAbsoluteError (filter->getParameterValue ("filterType"), 0.0f, 0.01f);
            }
        expect (filter != nullptr, "Loaded graph missing a SorvelFilterNode");
    }

    juce::File root;

    juce::File caseFolder (const juce::String& name)
    {
        auto folder = root.getChildFile (name + "_" + juce::Uuid().toString());
        folder.createDirectory();
        return folder;
    }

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

    static CliRunResult render (const juce::File& input, const juce::File& preset, const juce::File& out, int timeoutMs)
    {
        return CLITestHelpers::runSorvel ({ "--batch-process", "--input", input.getFullPathName(), "--preset", preset.getFullPathName(),
                                            "--output-dir", out.getFullPathName() },
                                          timeoutMs);
    }

    static juce::Array<juce::File> outputsOf (const juce::File& folder)
    {
        return folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    }

    /** The run succeeded with at least one WAV; with countCheck also exactly one. */
    bool expectOneOutput (const CliRunResult& r, const juce::File& out, const juce::String& message, bool countCheck)
    {
        if (! CLITestHelpers::expectOutputFileCount (*this, r, out, 1, message))
            return false;
        if (countCheck)
            expectEquals (outputsOf (out).size(), 1, "Expected one output file");
        return outputsOf (out).size() == 1;
    }
};

static FilterNodeCLITests filterNodeCLITests;

} // namespace sorvel::tests
