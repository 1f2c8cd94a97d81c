// The command-line suites' own helpers: the runner's verdicts and time-out
// report, display quoting, the test WAV writer and readers, and the preset
// files they hand to the executable.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLIPresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>

#include <cmath>
#include <limits>

namespace sorvel::tests
{

class CLITestHelpersTests : public SorvelUnitTest
{
public:
    CLITestHelpersTests() : SorvelUnitTest ("CLI Test Helpers", "Helpers") {}

    LeakExpectations getLeakExpectations() const override { return { 4, 8 }; }

    void runTest() override
    {
        const auto folder = CLITestHelpers::createTestOutputDirectory ("cli_helpers");

        runner();
        audioFiles (folder);
        presetFiles (folder);

        folder.deleteRecursively();
    }

private:
    void runner()
    {
        beginTest ("runSorvel: --help succeeds, an unknown option fails cleanly with 2");
        {
            const auto help = CLITestHelpers::runSorvel ({ "--help" }, 30000);
            expect (help.succeeded(), help.describeFailure());
            expect (help.standardOutput.containsIgnoreCase ("usage"));

            const auto bad = CLITestHelpers::runSorvel ({ "--no-such-option-at-all" }, 30000);
            expectEquals (bad.exitCode, 2);
            expect (bad.failedCleanly(), bad.describeFailure());
            expect (! bad.succeeded());
            expect (bad.standardError.contains ("ERROR: "), bad.output);
        }

        beginTest ("A run past its time limit is interrupted and reported");
        {
            const auto r = CLITestHelpers::runProgram ("sh", { "-c", "echo begun; exec sleep 600" }, 300, {});
            expect (r.timedOut);
            expect (r.output.startsWith ("[CLITestHelpers] Command timed out after 300ms\n"), r.output);
            expect (r.output.contains ("[CLITestHelpers] Graceful interrupt sent: yes\n[CLITestHelpers] Exited after interrupt: yes\n"), r.output);
            expect (r.output.contains ("[CLITestHelpers] Force kill sent: no\n"), r.output);
            expect (r.output.endsWith ("Captured child output follows:\nbegun\n"), r.output);
            expectEquals (r.exitCode, 128 + 2, "ended by SIGINT");
            expect (! r.succeeded() && ! r.failedCleanly());
        }

        beginTest ("Verdicts: signal codes, crash and assertion text");
        {
            struct Row { int code; const char* output; bool succeeded, failedCleanly; };
            const Row rows[] = {
                { 0, "all fine", true, false },
                { 1, "Failed:           1", false, true },
                { 130, "cancelled", false, true },
                { 139, "", false, false },
                { 0, "SORVEL_CRASH", false, false },
                { 0, "JUCE Assertion failure in x.cpp:12", false, false },
                { 2, "FATAL ERROR: Unknown exception during batch processing", false, false },
            };
            for (auto& r : rows)
            {
                CliRunResult result;
                result.exitCode = r.code;
                result.output = r.output;
                expect (result.succeeded() == r.succeeded, juce::String ("succeeded: ") + r.output);
                expect (result.failedCleanly() == r.failedCleanly, juce::String ("failedCleanly: ") + r.output);
            }
            CliRunResult never;
            never.launchFailed = true;
            expect (! never.succeeded() && ! never.failedCleanly());
        }

        beginTest ("quoteArgument");
        {
            const std::pair<const char*, const char*> rows[] = {
                { "", "\"\"" }, { "plain", "plain" }, { "a b", "\"a b\"" }, { "say \"hi\"", "\"say \\\"hi\\\"\"" },
                { "it's", "\"it's\"" }, { "C:\\x y", "\"C:\\\\x y\"" }, { "tab\there", "\"tab\there\"" },
            };
            for (auto& [in, out] : rows)
                expectEquals (CLITestHelpers::quoteArgument (in), juce::String (out));
        }

        beginTest ("buildBatchArguments keeps the order and appends the extras");
        expectEquals (CLITestHelpers::buildBatchArguments (juce::File ("/i/a b.wav"), juce::File ("/p.sorvelfx"), juce::File ("/o"), { "--verbose" })
                          .joinIntoString ("|"),
                      juce::String ("--batch-process|--input|/i/a b.wav|--preset|/p.sorvelfx|--output-dir|/o|--max-threads|1|--verbose"));
    }

    void audioFiles (const juce::File& folder)
    {
        beginTest ("createTestWavFile writes a 24-bit 48 kHz sine that reads back within quantisation");
        {
            const auto file = CLITestHelpers::createTestWavFile (folder.getChildFile ("in"), "c.wav", 997.0, 0.5f, 0.37);
            const auto facts = CLITestHelpers::readAudioFileFacts (file);
            expect (facts.readable);
            expectEquals (facts.sampleRate, 48000.0);
            expectEquals (facts.channels, 2);
            expectEquals ((int) facts.lengthInSamples, 17760);
            expectEquals (facts.bitsPerSample, 24);
            expect (! facts.usesFloatingPointData);

            const auto buffer = CLITestHelpers::readAudioFile (file);
            expect (buffer.has_value());
            const double step = 997.0 * 2.0 * juce::MathConstants<double>::pi / 48000.0;
            float worst = 0.0f;
            for (int i : { 0, 1, 100, 4567, 17759 })
                for (int c = 0; c < 2; ++c)
                    worst = std::max (worst, std::abs (buffer->getSample (c, i) - 0.5f * (float) std::sin (i * step)));
            expectLessThan (worst, 1.0e-6f);
            expectWithinAbsoluteError (CLITestHelpers::getPeakLevel (file), 0.5f, 1.0e-3f);
        }

        beginTest ("Comparisons: identical, scaled, differently shaped, unreadable");
        {
            const auto a = CLITestHelpers::createTestWavFile (folder, "a.wav", 997.0, 0.5f, 0.1);
            juce::AudioBuffer<float> halved = *CLITestHelpers::readAudioFile (a);
            halved.applyGain (0.5f);
            const auto half = folder.getChildFile ("half.wav");
            expect (CLITestHelpers::writeAudioFile (half, halved, 48000.0, 32));
            expect (CLITestHelpers::readAudioFileFacts (half).usesFloatingPointData);

            expectEquals (CLITestHelpers::getMaxSampleDifference (a, a), 0.0f);
            expectLessThan (CLITestHelpers::getMaxDeviationFromGain (a, half, 0.5f), 1.0e-7f);
            expectGreaterThan (CLITestHelpers::getMaxDeviationFromGain (a, half, 0.6f), 0.01f);

            const auto shorter = CLITestHelpers::createTestWavFile (folder, "short.wav", 997.0, 0.5f, 0.05);
            const auto text = folder.getChildFile ("bad.wav");
            text.replaceWithText ("not audio");
            expectEquals (CLITestHelpers::getMaxSampleDifference (a, shorter), std::numeric_limits<float>::max());
            expectEquals (CLITestHelpers::getMaxSampleDifference (a, text), std::numeric_limits<float>::max());
            expectEquals (CLITestHelpers::getPeakLevel (text), -1.0f);
            expect (! CLITestHelpers::readAudioFileFacts (text).readable);
        }
    }

    void presetFiles (const juce::File& folder)
    {
        beginTest ("createGainPreset saves Input → Gain → Output in stereo with the output's settings");
        {
            const auto file = CLITestHelpers::createGainPreset (folder, -6.0f, "g.sorvelfx");
            expect (file.existsAsFile());

            auto graph = presetfixtures::makeGraph();
            PresetInfo info;
            LoadResult result;
            const auto loaded = PresetSerializer::loadCompletePreset (file, graph.get(), info, nullptr, &result);
            expect (loaded.wasOk(), loaded.getErrorMessage());
            expectEquals ((int) graph->getAllNodeIds().size(), 3);
            expectEquals ((int) graph->getConnections().size(), 4);

            SorvelNodes::SorvelAudioNode* gain = nullptr;
            SorvelNodes::SorvelOutputNode* output = nullptr;
            for (auto id : graph->getAllNodeIds())
            {
                if (auto* o = dynamic_cast<SorvelNodes::SorvelOutputNode*> (graph->getNode (id)))
                    output = o;
                else if (auto* n = dynamic_cast<SorvelNodes::SorvelAudioNode*> (graph->getNode (id)); n != nullptr && graph->getNodeInfo (id)->nodeType == "Gain")
                    gain = n;
            }
            expect (gain != nullptr && output != nullptr);
            if (gain != nullptr)
                expectWithinAbsoluteError (gain->getParameterValue ("gainDb"), -6.0f, 1.0e-6f);
            if (output != nullptr)
            {
                const auto settings = output->getRenderSettings();
                expect (settings.bitDepth == SorvelNodes::RenderSettings::BitDepthOption::Depth_32Float);
                expectEquals (settings.filenameTemplate, juce::String ("$filename_gain"));
                expectEquals ((int) graph->getActiveOutputNodeId(), (int) output->getNodeId());
            }
        }

        beginTest ("createUnconnectedGainPreset has the nodes and no connection");
        {
            const auto file = CLITestHelpers::createUnconnectedGainPreset (folder, "none.sorvelfx");
            expect (file.existsAsFile());
            const auto text = file.loadFileAsString();
            expect (text.contains ("\"Gain\"") && text.contains ("\"Output\""));
            auto graph = presetfixtures::makeGraph();
            PresetInfo info;
            LoadResult result;
            PresetSerializer::loadCompletePreset (file, graph.get(), info, nullptr, &result);
            expectEquals ((int) graph->getConnections().size(), 0);
        }
    }
};

static CLITestHelpersTests cliTestHelpersTests;

} // namespace sorvel::tests
