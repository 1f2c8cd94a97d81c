// The convolution reverb through the real executable in batch mode: a
// preset carrying its IR as "irData" renders a real WAV file with the echo
// in place, the same file rendered twice gives the same bytes, and the
// preset reads back into a graph with its IR.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLIConvolutionPresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/convolution/SorvelConvolutionReverbNode.h>

namespace sorvel::tests
{

class ConvolutionReverbNodeCLITests : public SorvelUnitTest
{
public:
    ConvolutionReverbNodeCLITests() : SorvelUnitTest ("Convolution Reverb Node CLI Tests", "Integration/CLI") {}

    void runTest() override
    {
        root = CLITestHelpers::createTestOutputDirectory ("convolution_node_cli");

        beginTest ("A preset carries its IR");
        juce::AudioBuffer<float> ir (2, 2000);
        ir.clear();
        ir.setSample (0, 1000, 0.5f);
        ir.setSample (1, 1000, 0.5f);
        const auto preset = CLITestHelpers::createConvolutionReverbPreset (folder ("preset"), "conv.sorvelfx", ir, 48000.0, 1.0f);
        expect (preset.existsAsFile(), "Preset save failed");

        if (CLITestHelpers::isRenderPathConnected())
            renderCases (preset);
        else
            markSkipped ("Convolution renders", "the per-file render path is not connected in this build");

        beginTest ("The preset reads back with its IR");
        {
            auto graph = presetfixtures::makeGraph();
            PresetInfo info;
            const auto loaded = PresetSerializer::loadPreset (preset, graph.get(), info);
            expect (loaded.wasOk(), "loadPreset failed: " + loaded.getErrorMessage());

            SorvelNodes::SorvelConvolutionReverbNode* node = nullptr;
            for (uint32_t id = 1; id <= 256 && node == nullptr; ++id)
                node = dynamic_cast<SorvelNodes::SorvelConvolutionReverbNode*> (graph->getAudioNode (id));

            expect (node != nullptr, "Loaded graph missing a convolution reverb");
            if (node != nullptr)
            {
                expectEquals (node->getCurrentIRName(), juce::String ("Custom IR"));
                expect (! node->getIRData().isEmpty());
            }
        }

        root.deleteRecursively();
    }

private:
    void renderCases (const juce::File& preset)
    {
        const auto input = CLITestHelpers::createTestWavFile (folder ("in"), "input.wav", 1000.0, 0.5f, 1.0, 48000.0, 2, 24);

        beginTest ("A click-free sine returns 1000 samples later at half level");
        const auto first = folder ("out1");
        const auto r1 = render (input, preset, first);
        const auto outputs1 = first.findChildFiles (juce::File::findFiles, false, "*.wav");
        expect (r1.succeeded() && outputs1.size() == 1, r1.describeFailure());

        if (! r1.succeeded() || outputs1.size() != 1)
        {
            CLITestHelpers::logSubprocessOutput (*this, r1);
            return;
        }

        const auto in = CLITestHelpers::readAudioFile (input);
        const auto out = CLITestHelpers::readAudioFile (outputs1[0]);
        expect (in.has_value() && out.has_value());

        if (in && out)
        {
            expectEquals (out->getNumSamples(), in->getNumSamples(), "equal length");
            expectLessThan (out->getMagnitude (0, 0, 990), 1.0e-4f, "nothing before the echo");
            for (int n : { 5000, 20000, 40000 })
                expectWithinAbsoluteError (out->getSample (0, n), 0.5f * in->getSample (0, n - 1000), 2.0e-3f);
        }

        beginTest ("The same render twice gives bit-identical files");
        const auto second = folder ("out2");
        const auto r2 = render (input, preset, second);
        const auto outputs2 = second.findChildFiles (juce::File::findFiles, false, "*.wav");
        expect (r2.succeeded() && outputs2.size() == 1, r2.describeFailure());

        if (outputs2.size() == 1)
        {
            const auto a = CLITestHelpers::readAudioFile (outputs1[0]);
            const auto b = CLITestHelpers::readAudioFile (outputs2[0]);
            bool same = a && b && a->getNumChannels() == b->getNumChannels() && a->getNumSamples() == b->getNumSamples();

            for (int c = 0; same && c < a->getNumChannels(); ++c)
                same = std::memcmp (a->getReadPointer (c), b->getReadPointer (c), sizeof (float) * (size_t) a->getNumSamples()) == 0;

            expect (same, "the two renders differ");
        }
    }

    static CliRunResult render (const juce::File& input, const juce::File& preset, const juce::File& out)
    {
        return CLITestHelpers::runSorvel ({ "--batch-process", "--input", input.getFullPathName(), "--preset",
                                            preset.getFullPathName(), "--output-dir", out.getFullPathName() },
                                          60000);
    }

    juce::File folder (const juce::String& name)
    {
        auto f = root.getChildFile (name);
        f.createDirectory();
        return f;
    }

    juce::File root;
};

static ConvolutionReverbNodeCLITests convolutionReverbNodeCLITests;

} // namespace sorvel::tests
