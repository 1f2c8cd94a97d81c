// The distortion node through the real executable in batch mode: one-node
// presets rendered over real WAV files; the output checked for length,
// range, finiteness and harmonics, and the preset read back into a graph.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLISingleEffectPresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/distortion/SorvelDistortionNode.h>

#include <cmath>

namespace sorvel::tests
{

class DistortionNodeCLITests : public SorvelUnitTest
{
public:
    DistortionNodeCLITests() : SorvelUnitTest ("Distortion Node CLI Tests", "Integration/CLI") {}

    void runTest() override
    {
        root = CLITestHelpers::createTestOutputDirectory ("distortion_node_cli");

        if (CLITestHelpers::isRenderPathConnected())
            renderCases();
        else
            markSkipped ("Distortion renders", "the per-file render path is not connected in this build");

        roundTrip();
        root.deleteRecursively();
    }

private:
    struct RenderCase
    {
        const char* test;
        const char* name;
        std::vector<std::pair<juce::String, float>> parameters;
        double frequency;
        bool checkThirdHarmonic;
    };

    void renderCases()
    {
        const RenderCase cases[] = {
            { "Hard Clip, drive 10, 8x: full length, within ±1, finite", "hardclip",
              { { "mode", 1.0f }, { "drive", 10.0f }, { "oversamplingQuality", 3.0f }, { "tone", 16000.0f } }, 1000.0, false },
            { "Soft Clip, drive 3, Auto: full length, within ±1, a strong 3rd harmonic", "softclip",
              { { "mode", 0.0f }, { "drive", 3.0f }, { "oversamplingQuality", 4.0f } }, 1000.0, true },
            { "Foldback at half mix (linear-phase oversampling, delayed dry path): full length", "foldback_mix",
              { { "mode", 2.0f }, { "drive", 4.0f }, { "mix", 0.5f } }, 440.0, false },
        };

        for (auto& c : cases)
        {
            beginTest (c.test);
            const auto folder = caseFolder (c.name);
            const auto preset = CLITestHelpers::createSingleEffectPreset (folder, "Distortion", c.parameters, juce::String (c.name) + ".sorvelfx");
            expect (preset.existsAsFile(), "Preset save failed");

            const auto input = CLITestHelpers::createTestWavFile (caseFolder (juce::String (c.name) + "_in"), "input.wav", c.frequency, 1.0f, 1.0,
                                                                  48000.0, 2, 24);
            const auto out = caseFolder (juce::String (c.name) + "_out");
            const auto r = CLITestHelpers::runSorvel ({ "--batch-process", "--input", input.getFullPathName(), "--preset",
                                                        preset.getFullPathName(), "--output-dir", out.getFullPathName() },
                                                      60000);
            const auto outputs = out.findChildFiles (juce::File::findFiles, false, "*.wav");
            expect (r.succeeded() && outputs.size() == 1, "the render should write one file: " + r.describeFailure());
            if (! r.succeeded() || outputs.size() != 1)
            {
                CLITestHelpers::logSubprocessOutput (*this, r);
                continue;
            }

            const auto in = CLITestHelpers::readAudioFile (input);
            const auto written = CLITestHelpers::readAudioFile (outputs[0]);
            expect (in.has_value() && written.has_value());
            if (! in || ! written)
                continue;

            expectEquals (written->getNumSamples(), in->getNumSamples(), "the output keeps the input's length");
            bool finite = true;
            float peak = 0.0f;
            for (int ch = 0; ch < written->getNumChannels(); ++ch)
                for (int i = 0; i < written->getNumSamples(); ++i)
                {
                    finite = finite && std::isfinite (written->getSample (ch, i));
                    peak = std::max (peak, std::abs (written->getSample (ch, i)));
                }
            expect (finite);
            expectLessOrEqual (peak, 1.0f);
            expectGreaterThan (peak, 0.1f, "the output is not silent");

            if (c.checkThirdHarmonic)
                expectGreaterThan (20.0 * std::log10 (amplitudeAt (*written, 3.0 * c.frequency) / amplitudeAt (*written, c.frequency)), -40.0);
        }
    }

    void roundTrip()
    {
        beginTest ("Round-trip via preset save/load preserves parameters");
        const auto file = CLITestHelpers::createSingleEffectPreset (caseFolder ("roundtrip"), "Distortion",
                                                                    { { "mode", 2.0f }, { "drive", 7.0f }, { "tone", 3000.0f } },
                                                                    "distortion_roundtrip.sorvelfx");
        expect (file.existsAsFile(), "Preset file missing after save");
        if (! file.existsAsFile())
            return;

        auto graph = presetfixtures::makeGraph();
        PresetInfo info;
        const auto loaded = PresetSerializer::loadPreset (file, graph.get(), info);
        expect (loaded.wasOk(), "loadPreset failed: " + loaded.getErrorMessage());

        SorvelNodes::SorvelDistortionNode* node = nullptr;
        for (uint32_t id = 1; id <= 256 && node == nullptr; ++id)
            node = dynamic_cast<SorvelNodes::SorvelDistortionNode*> (graph->getAudioNode (id));
        expect (node != nullptr, "Loaded graph missing a SorvelDistortionNode");
        if (node == nullptr)
            return;

        expectEquals (node->getMode(), 2);
        expectWithinAbsoluteError (node->getDrive(), 7.0f, 0.01f);
        expectWithinAbsoluteError (node->getTone(), 3000.0f, 1.0f);
    }

    /** Amplitude of f in channel 0 over the file's second half (correlation). */
    static double amplitudeAt (const juce::AudioBuffer<float>& b, double f)
    {
        const int from = b.getNumSamples() / 2;
        double re = 0.0, im = 0.0;
        for (int i = from; i < b.getNumSamples(); ++i)
        {
            const double p = juce::MathConstants<double>::twoPi * f * i / 48000.0;
            re += b.getSample (0, i) * std::cos (p);
            im += b.getSample (0, i) * std::sin (p);
        }
        return 2.0 * std::sqrt (re * re + im * im) / (double) (b.getNumSamples() - from) + 1.0e-30;
    }

    juce::File caseFolder (const juce::String& name)
    {
        auto folder = root.getChildFile (name + "_" + juce::Uuid().toString());
        folder.createDirectory();
        return folder;
    }

    juce::File root;
};

static DistortionNodeCLITests distortionNodeCLITests;

} // namespace sorvel::tests
