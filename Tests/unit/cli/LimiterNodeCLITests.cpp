// The limiter node through the real executable in batch mode: the ceiling
// on full-scale material, true peak on inter-sample peaks, a quiet signal
// passing unchanged and aligned (the latency compensated), and the preset
// read back into a graph.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLISingleEffectPresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelLimiterNode.h>
#include <sorvel_core/dsp/TruePeakMeter.h>

#include <cmath>

namespace sorvel::tests
{

class LimiterNodeCLITests : public SorvelUnitTest
{
public:
    LimiterNodeCLITests() : SorvelUnitTest ("Limiter Node CLI Tests", "Integration/CLI") {}

    void runTest() override
    {
        root = CLITestHelpers::createTestOutputDirectory ("limiter_node_cli");

        if (CLITestHelpers::isRenderPathConnected())
            renderCases();
        else
            markSkipped ("Limiter renders", "the per-file render path is not connected in this build");

        roundTrip();
        root.deleteRecursively();
    }

private:
    void renderCases()
    {
        beginTest ("Ceiling −0.3 dB on a 0 dBFS sine: no sample above −0.3 dBFS, full length");
        {
            const auto input = CLITestHelpers::createTestWavFile (caseFolder ("ceiling_in"), "input.wav", 1000.0, 1.0f, 1.0, 48000.0, 2, 24);
            if (auto out = render ("ceiling", { { "ceiling", -0.3f } }, input))
            {
                expectEquals (out->getNumSamples(), 48000);
                // 24-bit output: allow one quantisation step above the ceiling.
                expectLessOrEqual (out->getMagnitude (0, out->getNumSamples()), std::pow (10.0f, -0.3f / 20.0f) + 2.0f / 8388608.0f);
            }
        }

        beginTest ("A quiet signal passes unchanged and aligned: the render compensates the look-ahead");
        {
            const auto input = CLITestHelpers::createTestWavFile (caseFolder ("quiet_in"), "input.wav", 440.0, 0.25f, 0.5, 48000.0, 2, 24);
            const auto original = CLITestHelpers::readAudioFile (input);
            if (auto out = render ("quiet", {}, input); out && original)
            {
                expectEquals (out->getNumSamples(), original->getNumSamples());
                float worst = 0.0f;
                for (int i = 0; i < juce::jmin (out->getNumSamples(), original->getNumSamples()); ++i)
                    worst = std::max (worst, std::abs (out->getSample (0, i) - original->getSample (0, i)));
                expectLessThan (worst, 1.0e-4f);
            }
        }

        beginTest ("True Peak on: a 12 kHz sine sampled 45° off its peaks stays at or below 0 dBTP");
        {
            juce::AudioBuffer<float> b (2, 48000);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 48000; ++i)
                    b.setSample (c, i, std::sqrt (2.0f) * (float) std::sin (juce::MathConstants<double>::pi / 4.0
                                                                            + juce::MathConstants<double>::twoPi * 12000.0 * i / 48000.0));
            const auto input = caseFolder ("truepeak_in").getChildFile ("input.wav");
            expect (CLITestHelpers::writeAudioFile (input, b, 48000.0, 24));
            if (auto out = render ("truepeak", { { "truePeak", 1.0f }, { "knee", 0.0f } }, input))
            {
                // Measured from 0.1 s on, past the step with which the file starts.
                juce::AudioBuffer<float> steady (2, out->getNumSamples() - 4800);
                for (int c = 0; c < 2; ++c)
                    steady.copyFrom (c, 0, *out, c, 4800, steady.getNumSamples());
                sorvel::dsp::TruePeakMeter meter (2);
                meter.prepare (48000.0, steady.getNumSamples(), 2);
                meter.process (steady);
                logMessage ("output true peak " + juce::String (meter.maxPeakDb.load(), 2) + " dBTP");
                expectLessOrEqual (meter.maxPeakDb.load(), 0.0);
            }
        }
    }

    std::optional<juce::AudioBuffer<float>> render (const juce::String& name, const std::vector<std::pair<juce::String, float>>& parameters,
                                                    const juce::File& input)
    {
        const auto preset = CLITestHelpers::createSingleEffectPreset (caseFolder (name), "Limiter", parameters, name + ".sorvelfx");
        expect (preset.existsAsFile(), "Preset save failed");
        const auto out = caseFolder (name + "_out");
        const auto r = CLITestHelpers::runSorvel ({ "--batch-process", "--input", input.getFullPathName(), "--preset",
                                                    preset.getFullPathName(), "--output-dir", out.getFullPathName() },
                                                  60000);
        const auto outputs = out.findChildFiles (juce::File::findFiles, false, "*.wav");
        expect (r.succeeded() && outputs.size() == 1, "the render should write one file: " + r.describeFailure());
        if (! r.succeeded() || outputs.size() != 1)
        {
            CLITestHelpers::logSubprocessOutput (*this, r);
            return std::nullopt;
        }
        return CLITestHelpers::readAudioFile (outputs[0]);
    }

    void roundTrip()
    {
        beginTest ("Round-trip via preset save/load preserves parameters");
        const auto file = CLITestHelpers::createSingleEffectPreset (caseFolder ("roundtrip"), "Limiter",
                                                                    { { "ceiling", -4.0f }, { "release", 120.0f }, { "truePeak", 1.0f } },
                                                                    "limiter_roundtrip.sorvelfx");
        expect (file.existsAsFile(), "Preset file missing after save");
        if (! file.existsAsFile())
            return;

        auto graph = presetfixtures::makeGraph();
        PresetInfo info;
        const auto loaded = PresetSerializer::loadPreset (file, graph.get(), info);
        expect (loaded.wasOk(), "loadPreset failed: " + loaded.getErrorMessage());

        SorvelNodes::SorvelLimiterNode* node = nullptr;
        for (uint32_t id = 1; id <= 256 && node == nullptr; ++id)
            node = dynamic_cast<SorvelNodes::SorvelLimiterNode*> (graph->getAudioNode (id));
        expect (node != nullptr, "Loaded graph missing a SorvelLimiterNode");
        if (node == nullptr)
            return;

        expectWithinAbsoluteError (node->getParameterValue ("ceiling"), -4.0f, 0.01f);
        expectWithinAbsoluteError (node->getParameterValue ("release"), 120.0f, 0.01f);
        expectEquals (node->getParameterValue ("truePeak"), 1.0f);
    }

    juce::File caseFolder (const juce::String& name)
    {
        auto folder = root.getChildFile (name + "_" + juce::Uuid().toString());
        folder.createDirectory();
        return folder;
    }

    juce::File root;
};

static LimiterNodeCLITests limiterNodeCLITests;

} // namespace sorvel::tests
