// The gain node through the real executable in batch mode: one-node presets
// rendered over real WAV files, the output checked for count, level,
// identity and finiteness, and the preset read back into a graph.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLIPresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainNode.h>

#include <cmath>
#include <limits>

namespace sorvel::tests
{

class GainNodeCLITests : public SorvelUnitTest
{
public:
    GainNodeCLITests() : SorvelUnitTest ("Gain Node CLI Tests", "Integration/CLI") {}

    void runTest() override
    {
        root = CLITestHelpers::createTestOutputDirectory ("gain_node_cli");

        if (CLITestHelpers::isRenderPathConnected())
            renderCases();
        else
            markSkipped ("Gain node renders", "the per-file render path is not connected in this build");

        roundTrip();

        root.deleteRecursively();
    }

private:
    void renderCases()
    {
        beginTest ("Default gain renders to non-silent output");
        {
            const auto preset = writePreset ("gain_default", 0.0f);
            const auto input = tone ("gain_default_in", 440.0, 0.5f, 1.0);
            const auto out = caseFolder ("gain_default_out");
            const auto r = render (input, preset, out, 60000);
            if (expectOneOutput (r, out, "Default gain CLI should succeed and produce output"))
                expectGreaterThan (CLITestHelpers::getPeakLevel (outputsOf (out)[0]), 0.1f, "Output should not be silent");
        }

        beginTest ("Bypass-equivalent passthrough produces identity");
        {
            const auto preset = CLITestHelpers::createPassthroughPreset (caseFolder ("gain_bypass"), "gain_bypass.sorvelfx");
            expect (preset.existsAsFile(), "Preset save failed");
            const auto input = tone ("gain_bypass_in", 440.0, 0.5f, 1.0);
            const auto out = caseFolder ("gain_bypass_out");
            const auto r = render (input, preset, out, 60000);
            if (expectOneOutput (r, out, "Gain bypass (passthrough) CLI should succeed and produce output"))
                expectLessThan (CLITestHelpers::getMaxSampleDifference (input, outputsOf (out)[0]), 0.001f,
                                "Passthrough should be near-identity");
        }

        beginTest ("+12 dB amplifies; -12 dB attenuates");
        {
            const auto input = tone ("gain_extreme_in", 440.0, 0.25f, 1.0);
            const auto inputPeak = CLITestHelpers::getPeakLevel (input);

            const auto up = writePreset ("gain_plus12", 12.0f);
            const auto upOut = caseFolder ("gain_plus12_out");
            if (expectOneOutput (render (input, up, upOut, 60000), upOut, "+12 dB gain should succeed and produce output"))
            {
                expectGreaterThan (CLITestHelpers::getPeakLevel (outputsOf (upOut)[0]), inputPeak + inputPeak,
                                   "+12 dB should noticeably amplify");

                const auto down = writePreset ("gain_minus12", -12.0f);
                const auto downOut = caseFolder ("gain_minus12_out");
                if (expectOneOutput (render (input, down, downOut, 60000), downOut, "-12 dB gain should succeed and produce output"))
                    expectLessThan (CLITestHelpers::getPeakLevel (outputsOf (downOut)[0]), 0.5f * inputPeak,
                                    "-12 dB should noticeably attenuate");
            }
        }

        // Hostile and edge inputs at 0 dB: whatever the run decides, an
        // output it writes holds only finite samples.
        struct Hostile
        {
            const char* test;
            const char* name;
            int samples;
            float value;     ///< the constant, or the sine's amplitude when sine
            bool sine;
            int timeoutMs;
            const char* finiteMessage;
        };
        const Hostile hostile[] = {
            { "NaN input does not propagate NaN to output", "nan", 44100, std::numeric_limits<float>::quiet_NaN(), false, 60000,
              "NaN/Inf must not appear in output buffer" },
            { "Denormal input does not crash or hang", "denormal", 44100, 1.0e-39f, false, 30000,
              "Denormal input produced non-finite output" },
            { "Full-scale input does not exceed +1.0 (with 0 dB gain)", "fullscale", 44100, 1.0f, true, 60000,
              "Full-scale input produced non-finite output" },
            { "One-sample input renders cleanly", "onesample", 1, 1.0f, false, 60000,
              "One-sample input produced non-finite output" },
        };
        for (auto& h : hostile)
        {
            beginTest (h.test);
            const juce::String prefix = juce::String ("gain_") + h.name;
            const auto preset = writePreset (prefix, 0.0f);

            juce::AudioBuffer<float> buffer (2, h.samples);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < h.samples; ++i)
                    buffer.setSample (ch, i, h.sine ? h.value * std::sin (juce::MathConstants<float>::twoPi * 440.0f * (float) i / 44100.0f)
                                                    : h.value);
            const auto input = caseFolder (prefix + "_in").getChildFile (juce::String (h.name) + "_input.wav");
            expect (CLITestHelpers::writeAudioFile (input, buffer, 44100.0, 24), "the input should be written");

            const auto out = caseFolder (prefix + "_out");
            const auto r = render (input, preset, out, h.timeoutMs);
            if (h.timeoutMs != 60000 || h.samples == 1)
                expect (! r.timedOut, h.samples == 1 ? "One-sample render timed out" : "Denormal render timed out (CPU melt?)");

            if (! r.succeeded() || outputsOf (out).size() != 1)
                continue;
            const auto written = outputsOf (out)[0];
            if (h.sine)
                expectLessThan (CLITestHelpers::getPeakLevel (written), 1.0001f, "Full-scale through 0 dB exceeded +1.0");
            if (auto read = CLITestHelpers::readAudioFile (written))
                expect (allSamplesFinite (*read), h.finiteMessage);
        }
    }

    void roundTrip()
    {
        beginTest ("Round-trip via preset save/load preserves parameters");
        {
            const auto file = writePreset ("gain_roundtrip", 6.0f);
            expect (file.existsAsFile(), "Preset file missing after save");
            if (file.existsAsFile())
            {
                auto graph = presetfixtures::makeGraph();
                PresetInfo info;
                const auto loaded = PresetSerializer::loadPreset (file, graph.get(), info);
                expect (loaded.wasOk(), "loadPreset failed: " + loaded.getErrorMessage());
                expectGreaterOrEqual (graph->getNodeRegistry().getNodeCount(), 3, "Should have Input + Gain + Output");

                SorvelNodes::SorvelGainNode* gain = nullptr;
                for (uint32_t id = 1; id <= 256 && gain == nullptr; ++id)
                    gain = dynamic_cast<SorvelNodes::SorvelGainNode*> (graph->getAudioNode (id));
                expect (gain != nullptr, "Loaded graph missing a SorvelGainNode");
                if (gain != nullptr)
                    expectWithinAbsoluteError (gain->getParameterValue ("gainDb"), 6.0f, 0.01f);
            }
        }
    }

    juce::File root;

    juce::File caseFolder (const juce::String& name)
    {
        auto folder = root.getChildFile (name + "_" + juce::Uuid().toString());
        folder.createDirectory();
        return folder;
    }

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

    static CliRunResult render (const juce::File& input, const juce::File& preset, const juce::File& out, int timeoutMs)
    {
        return CLITestHelpers::runSorvel ({ "--batch-process", "--input", input.getFullPathName(), "--preset",
                                            preset.getFullPathName(), "--output-dir", out.getFullPathName() },
                                          timeoutMs);
    }

    static juce::Array<juce::File> outputsOf (const juce::File& folder)
    {
        return folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    }

    /** The run succeeded with exactly one WAV written; one expectation for
        the run, one for the count. */
    bool expectOneOutput (const CliRunResult& r, const juce::File& out, const juce::String& message)
    {
        const auto count = outputsOf (out).size();
        expect (r.succeeded() && count >= 1,
                message + ": " + (r.succeeded() ? juce::String (count) + " *.wav files" : r.describeFailure()));
        if (! r.succeeded() || count < 1)
        {
            CLITestHelpers::logSubprocessOutput (*this, r);
            return false;
        }
        expectEquals (count, 1, "Expected one output file");
        return count == 1;
    }

    static bool allSamplesFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return false;
        return true;
    }
};

static GainNodeCLITests gainNodeCLITests;

} // namespace sorvel::tests
