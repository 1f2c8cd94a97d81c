// A batch sets up its processing from a preset and renders, started as a
// user starts it: the real executable in batch mode over real WAV files.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLIPresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <cmath>

namespace sorvel::tests
{

class PrepareInfrastructureTests : public SorvelUnitTest
{
public:
    PrepareInfrastructureTests() : SorvelUnitTest ("PrepareInfrastructure Tests", "Integration/Batch") {}

    void runTest() override
    {
        if (CLITestHelpers::isRenderPathConnected())
            renderCases();
        else
            markSkipped ("Batch renders through the prepared infrastructure", "the per-file render path is not connected in this build");

        beginTest ("Error reporting with invalid preset");
        {
            Artifact a ("infra_invalid");
            const auto input = wav (a, "test.wav", 440.0);
            const auto preset = a.folder.getChildFile ("bad.sorvelfx");
            preset.replaceWithText ("{ this is not valid json }", false, false, nullptr);
            const auto r = run (input, preset, a);
            expect (r.exitCode != 0, "Invalid preset should fail with non-zero exit code");
            expect (a.output.findChildFiles (juce::File::findFiles, false, "*").isEmpty(),
                    "Invalid preset should not produce output files");
        }
    }

private:
    void renderCases()
    {
        beginTest ("Successful initialization via valid config");
        {
            Artifact a ("infra_success");
            const auto input = wav (a, "test.wav", 440.0);
            const auto preset = CLITestHelpers::createGainPreset (a.folder, -3.0f, "gain.sorvelfx", "same", "$filename");
            const auto r = run (input, preset, a);
            expect (r.succeeded(), "Valid config should initialize and process successfully: " + r.describeFailure());
            if (r.succeeded())
            {
                const auto out = a.output.getChildFile ("test.wav");
                expect (out.existsAsFile(), "Output should exist after successful pipeline");
                if (out.existsAsFile())
                {
                    expect (CLITestHelpers::readAudioFileFacts (out).readable, "Output should be valid audio");
                    expect (isGainApplied (input, out, -3.0f), "Pipeline should apply -3dB gain correctly");
                }
            }
        }

        beginTest ("Idempotent re-call: batch with multiple files");
        {
            Artifact a ("infra_idempotent");
            wav (a, "file1.wav", 440.0);
            wav (a, "file2.wav", 660.0);
            wav (a, "file3.wav", 880.0);
            const auto preset = CLITestHelpers::createGainPreset (a.folder, -6.0f, "gain.sorvelfx", "same", "$filename");
            const auto r = run (a.input, preset, a);
            expect (r.succeeded(), "Multi-file batch should succeed: " + r.describeFailure());
            if (r.succeeded())
            {
                const auto outputs = a.output.findChildFiles (juce::File::findFiles, false, "*.wav");
                expect (outputs.size() > 2, "Should process all 3 files (got " + juce::String (outputs.size()) + ")");
                for (auto& o : outputs)
                    expect (CLITestHelpers::readAudioFileFacts (o).readable, "Each output should be valid: " + o.getFileName());
                for (auto& in : a.input.findChildFiles (juce::File::findFiles, false, "*.wav"))
                    if (auto out = a.output.getChildFile (in.getFileName()); out.existsAsFile())
                        expect (isGainApplied (in, out, -6.0f), "Batch file should have -6dB gain: " + in.getFileName());
            }
        }

        beginTest ("Infrastructure init with complex preset (multi-output)");
        {
            Artifact a ("infra_complex");
            const auto input = wav (a, "test.wav", 440.0);
            const auto preset = CLITestHelpers::createMultiOutputPreset (a.folder, "multioutput.sorvelfx");
            const auto r = run (input, preset, a);
            expect (r.succeeded(), "Complex preset should initialize: " + r.describeFailure());
            if (r.succeeded())
            {
                const auto count = a.output.findChildFiles (juce::File::findFiles, false, "*").size();
                expect (count > 1, "Multi-output should produce at least 2 files (got " + juce::String (count) + ")");
            }
        }
    }

    /** A case's folder with "input" and an empty "output"; gone at the end
        unless SORVEL_KEEP_TEST_ARTIFACTS is set. */
    struct Artifact
    {
        explicit Artifact (const juce::String& name)
            : folder (CLITestHelpers::createTestOutputDirectory (name)),
              input (folder.getChildFile ("input")),
              output (folder.getChildFile ("output"))
        {
            input.createDirectory();
            output.createDirectory();
        }

        ~Artifact()
        {
            if (juce::SystemStats::getEnvironmentVariable ("SORVEL_KEEP_TEST_ARTIFACTS", {}).isEmpty())
                folder.deleteRecursively();
        }

        juce::File folder, input, output;
    };

    static juce::File wav (const Artifact& a, const juce::String& name, double hz)
    {
        return CLITestHelpers::createTestWavFile (a.input, name, hz, 0.5f, 1.0, 44100.0, 2, 16);
    }

    static CliRunResult run (const juce::File& input, const juce::File& preset, const Artifact& a)
    {
        return CLITestHelpers::runSorvel ({ "--batch-process", "--input", input.getFullPathName(), "--preset",
                                            preset.getFullPathName(), "--output-dir", a.output.getFullPathName() },
                                          120000);
    }

    /** The output's peak against the input's, in dB, within 0.5 dB of gainDb. */
    static bool isGainApplied (const juce::File& input, const juce::File& output, float gainDb)
    {
        const auto in = CLITestHelpers::getPeakLevel (input), out = CLITestHelpers::getPeakLevel (output);
        if (in <= 0.0f || out <= 0.0f)
            return false;
        return std::abs (20.0f * std::log10 (out / in) - gainDb) <= 0.5f;
    }
};

static PrepareInfrastructureTests prepareInfrastructureTests;

} // namespace sorvel::tests
