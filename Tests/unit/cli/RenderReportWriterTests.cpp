#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestSignalFiles.h"

#include <sorvel_core/cli/RenderReportWriter.h>

namespace
{

using sorvel::RenderReportWriter;

RenderReportWriter::FileResult renderReportEntry (const juce::String& input, const juce::String& status, const juce::String& error = {})
{
    RenderReportWriter::FileResult r;
    r.input = input;
    r.status = status;
    r.error = error;
    return r;
}

/** The JSON render report of --render-report: its shape, the file it
    writes, its counts, and an exit code that follows the termination cause
    also when no file result was recorded. */
class RenderReportWriterTests : public sorvel::tests::SorvelUnitTest
{
public:
    RenderReportWriterTests() : SorvelUnitTest ("RenderReportWriter", "CLI") {}

    void runTest() override
    {
        beginTest ("RenderReportWriter creates valid JSON");
        {
            RenderReportWriter w;
            w.setSessionInfo ("test_session", "TestPreset");
            w.setStartTime (juce::Time (1000));
            RenderReportWriter::FileResult r;
            r.input = "/path/to/input.wav";
            r.output = "/path/to/output.wav";
            r.status = "success";
            r.durationMs = 1500;
            r.inputSize = 1024000;
            r.outputSize = 1020000;
            r.peakLevelDb = -3.2f;
            w.addFileResult (r);
            w.setEndTime (juce::Time (3500));
            auto json = w.toJson();
            expect (json.isObject(), "Should produce valid JSON object");
            for (auto* key : { "session", "summary", "parameterOverrides", "files" })
                expect (json.hasProperty (key), key);
            expectEquals ((int) json["session"]["durationMs"], 2500);
            expectEquals (json["session"]["sorvelVersion"].toString(), juce::String ("unknown"));
            const auto entry = json["files"][0];
            expectEquals ((juce::int64) entry["inputSize"], (juce::int64) 1024000);
            expect (! entry.hasProperty ("error") && ! entry.hasProperty ("warnings"), "empty error and warnings are left out");
            expectWithinAbsoluteError ((double) entry["peakLevelDb"], -3.2, 1e-6);
        }

        beginTest ("RenderReportWriter writes to file");
        {
            const auto file = ::createTestTempFileName ("report", "json");
            RenderReportWriter w;
            w.setSessionInfo ("file_test", "MyPreset");
            w.setStartTime (juce::Time::getCurrentTime());
            w.setEndTime (juce::Time::getCurrentTime());
            expect (w.writeToFile (file), "Should write successfully");
            expect (file.existsAsFile(), "File should exist");
            expect (file.getSize() > 10, "File should have content");
            expect (juce::JSON::parse (file.loadFileAsString()).isObject(), "Should be valid JSON");
            expectEquals (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*.tmp"), 0, "no staging file is left");

            const auto blocked = file.getChildFile ("report.json"); // the parent is a regular file
            expect (! w.writeToFile (blocked), "a report whose folder is a file cannot be written");
            file.deleteFile();
        }

        beginTest ("RenderReportWriter tracks success and failure counts");
        {
            RenderReportWriter w;
            w.setSessionInfo ("count_test", "TestPreset");
            w.addFileResult (renderReportEntry ("/input1.wav", "success"));
            w.addFileResult (renderReportEntry ("/input2.wav", "success"));
            w.addFileResult (renderReportEntry ("/input3.wav", "failed", "Test error"));
            expectEquals (w.getTotalFiles(), 3);
            expectEquals (w.getSuccessCount(), 2);
            expectEquals (w.getFailureCount(), 1);
            expectEquals (w.toJson()["files"][2]["error"].toString(), juce::String ("Test error"));
        }

        beginTest ("RenderReportWriter exitCode: cancelled batch with zero recorded files -> 130");
        {
            RenderReportWriter w;
            w.setSessionInfo ("cancel_zero_files", "TestPreset");
            w.setTotalFiles (5);
            w.setCancelledCount (5);
            w.setTerminationCause (RenderReportWriter::TerminationCause::Cancelled);
            expectEquals (w.getTotalFiles(), 5, "setTotalFiles must override the (zero) per-entry derived count");
            expectEquals (w.getExitCode(), 130, "A cancelled batch with zero recorded results must report exit 130, not 2");
            auto json = w.toJson();
            expectEquals ((int) json["summary"]["totalFiles"], 5, "summary.totalFiles must reflect the pinned total");
            expectEquals ((int) json["summary"]["exitCode"], 130, "summary.exitCode must match getExitCode()");
        }

        beginTest ("RenderReportWriter exitCode: clean dry-run with zero recorded files -> 0");
        {
            RenderReportWriter w;
            w.setSessionInfo ("dry_run", "TestPreset");
            w.setTotalFiles (3);
            expectEquals (w.getExitCode(), 0, "A clean dry run (totalFiles>0, zero entries, Completed) must report exit 0, not 2");
        }

        beginTest ("RenderReportWriter exitCode: the rules as one table");
        {
            struct ExitCase { int cause; int total; std::vector<const char*> statuses; int cancelled; int expected; };
            const ExitCase cases[] = {
                { 0, -1, {}, 0, 2 },                                 // nothing set: an empty run
                { 4, 3, { "success" }, 0, 2 },                       // configuration error
                { 1, 0, {}, 0, 2 },                                  // cancelled, but nothing to do
                { 2, 3, { "success" }, 0, 1 },                       // fail-fast
                { 3, 3, { "success" }, 0, 1 },                       // fatal
                { 0, 3, { "success", "success", "failed" }, 0, 1 },
                { 0, 3, { "success", "skipped", "success" }, 0, 0 },
                { 0, 3, { "Success", "Success", "Success" }, 0, 1 }, // other spellings count nowhere
                { 0, 4, { "success", "success" }, 2, 0 },            // cancelled files complete the total
                { 0, 4, { "success", "success" }, 1, 1 },            // entries do not account for the total
            };
            for (size_t i = 0; i < std::size (cases); ++i)
            {
                const auto& c = cases[i];
                RenderReportWriter w;
                w.setTerminationCause (c.cause);
                w.setTotalFiles (c.total);
                w.setCancelledFiles (c.cancelled);
                for (auto* s : c.statuses)
                    w.addFileResult (renderReportEntry ("/in.wav", s));
                expectEquals (w.getExitCode(), c.expected, "case " + juce::String ((int) i));
            }
        }

        beginTest ("RenderReportWriter includes parameter overrides");
        {
            RenderReportWriter w;
            w.setSessionInfo ("override_test", "TestPreset");
            w.addParameterOverride (1, "gain", "0.5");
            w.addParameterOverride (2, "frequency", "1000");
            w.setStartTime (juce::Time::getCurrentTime());
            w.setEndTime (juce::Time::getCurrentTime());
            auto overrides = w.toJson()["parameterOverrides"];
            expect (overrides.isArray());
            expectEquals (overrides.size(), 2);
            expectEquals ((int) overrides[1]["nodeId"], 2);
            expectEquals (overrides[1]["param"].toString(), juce::String ("frequency"));
        }
    }
};

RenderReportWriterTests renderReportWriterTests;

} // namespace
