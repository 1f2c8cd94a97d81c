#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/cli/ConsoleProgressReporter.h>
#include <sorvel_engine_bridge/batch/HeadlessBatchProcessor.h>

#include <sstream>

namespace sorvel::tests
{

/** The console side of a batch, written into string streams: the colour
    rule, the display modes, the progress line, the summary and the
    durations. */
class ConsoleProgressReporterTests : public SorvelUnitTest
{
public:
    ConsoleProgressReporterTests() : SorvelUnitTest ("Console Progress Reporter", "CLI") {}

    using Mode = ConsoleProgressReporter::DisplayMode;

    void runTest() override
    {
        beginTest ("Colour only on a terminal with a usable TERM and without NO_COLOR");
        {
            struct Row { bool tty; const char* term; const char* noColour; bool colour; };
            const Row rows[] = {
                { true, "xterm-256color", nullptr, true }, { false, "xterm", nullptr, false }, { true, nullptr, nullptr, false },
                { true, "", nullptr, false }, { true, "dumb", nullptr, false }, { true, "xterm", "", false },
                { true, "xterm", "1", false },
            };
            for (const auto& r : rows)
                expect (shouldUseConsoleColour (r.tty, r.term, r.noColour) == r.colour,
                              juce::String (r.term != nullptr ? r.term : "(unset)") + (r.tty ? " tty" : " pipe"));
        }

        beginTest ("Silent prints nothing, not even failures, and still counts");
        {
            std::ostringstream out, err;
            ConsoleProgressReporter r (Mode::Silent, out, err, false);
            r.setTotalFiles (2);
            r.startBatch();
            r.processingStarted (juce::File ("/a/x.wav"));
            r.processingFailed (juce::File ("/a/x.wav"), "bad");
            r.processingCompleted (juce::File ("/a/y.wav"), juce::File ("/o/y.wav"));
            r.printSummary();
            expect (out.str().empty() && err.str().empty());
            expectEquals (r.getFailed(), 1);
            expectEquals (r.getSucceeded(), 1);
        }

        beginTest ("Verbose: file lines, failures on standard error, colour only when asked");
        {
            for (bool colour : { false, true })
            {
                std::ostringstream out, err;
                ConsoleProgressReporter r (Mode::Verbose, out, err, colour);
                r.setTotalFiles (2);
                r.startBatch();
                r.processingStarted (juce::File ("/a/x.wav"));
                r.processingCompleted (juce::File ("/a/x.wav"), juce::File ("/o/x_out.wav"));
                r.processingStarted (juce::File ("/a/y.wav"));
                r.processingFailed (juce::File ("/a/y.wav"), "disk full");
                const auto o = juce::String (out.str());
                const auto e = juce::String (err.str());
                expect (o.contains ("Starting batch processing of 2 files..."));
                expect (o.contains ("[1/2] Processing: x.wav"));
                expect (o.contains ("[OK] Completed: x.wav"));
                expect (o.contains ("  Output: /o/x_out.wav"));
                expect (e.contains ("[FAIL] Failed: y.wav"));
                expect (e.contains ("  Error: disk full"));
                expect ((o.containsChar ((juce::juce_wchar) 0x1b) || e.containsChar ((juce::juce_wchar) 0x1b)) == colour,
                              "escape sequences exactly when colour is on");
            }
        }

        beginTest ("Progress line: 0 draws '>' first, 1 draws 30 '=', small changes draw nothing");
        {
            std::ostringstream out, err;
            ConsoleProgressReporter r (Mode::ProgressBar, out, err, false);
            r.setTotalFiles (1);
            r.startBatch();
            r.processingStarted (juce::File ("/a/drums.wav"));
            expect (juce::String (out.str()).contains ("Processing [1/1] [>                             ] 0% drums.wav | Overall: 0%"),
                    out.str());
            const auto before = out.str().size();
            r.processingProgress (juce::File ("/a/drums.wav"), 0.005f);
            expectEquals ((int) out.str().size(), (int) before, "a change below 0.01 draws nothing");
            r.processingProgress (juce::File ("/a/drums.wav"), 1.0f);
            expect (juce::String (out.str()).contains ("[" + juce::String::repeatedString ("=", 30) + "] 100% drums.wav"));
        }

        beginTest ("Summary lines; no [OK] or rate without successes, no Failed line without failures");
        {
            ConsoleProgressReporter r (Mode::Verbose, std::cout, std::cerr, false);
            r.setTotalFiles (3);
            std::ostringstream a, b;
            r.writeSummary (a, false, 2, 1, 4.0);
            const auto s = juce::String (a.str());
            expect (s.contains ("Batch processing completed:\n  Total files: 3\n  Successful: 2 [OK]\n  Failed: 1 [FAIL]\n  Total time: 4.0s\n  Processing rate: 0.50 files/sec\n"), s);
            r.writeSummary (b, false, 0, 0, 1.0);
            const auto t = juce::String (b.str());
            expect (! t.contains ("[OK]") && ! t.contains ("Processing rate") && ! t.contains ("Failed:"), t);
        }

        beginTest ("Durations and sizes");
        {
            struct Row { double seconds; const char* text; };
            const Row rows[] = { { 5.34, "5.3s" }, { 59.96, "60.0s" }, { 60.0, "1m 0s" }, { 125.0, "2m 5s" }, { 3600.0, "1h 0m" },
                                 { 3840.0, "1h 4m" } };
            for (const auto& row : rows)
                expectEquals (ConsoleProgressReporter::formatDuration (row.seconds), juce::String (row.text));
            expectEquals (ConsoleProgressReporter::formatFileSize (1536), juce::String ("1.50 KB"));
            expectEquals (ConsoleProgressReporter::formatFileSize (12), juce::String ("12.00 B"));
        }

        beginTest ("Without a reporter a run ends with one summary line");
        {
            ProcessingResults results;
            results.successfulFiles = 3;
            results.failedFiles = 1;
            results.skippedFiles = 1;
            results.processingTimeSeconds = 2.46;
            expectEquals (HeadlessBatchProcessor::formatProcessingSummary (results),
                          juce::String ("Processing complete: 3 successful, 1 failed, 1 skipped, 2.5 seconds total"));
            results.skippedFiles = 0;
            expectEquals (HeadlessBatchProcessor::formatProcessingSummary (results),
                          juce::String ("Processing complete: 3 successful, 1 failed, 2.5 seconds total"));
        }
    }
};

static ConsoleProgressReporterTests consoleProgressReporterTests;

} // namespace sorvel::tests
