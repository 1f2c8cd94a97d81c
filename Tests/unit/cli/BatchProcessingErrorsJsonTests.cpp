#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"
#include <sorvel_core/cli/BatchProcessingErrorCollector.h>
#include <thread>
#include <vector>

namespace sorvel::tests
{

/** The batch error report: the JSON export and its file, the code read from a
    message, the code names, which codes are retryable, per-file retry counts
    and the text report. Every case builds its own collector. */
class BatchProcessingErrorsJsonTests : public SorvelUnitTest
{
public:
    BatchProcessingErrorsJsonTests() : SorvelUnitTest ("BatchProcessingErrors JSON", "CLI") {}

    using Collector = BatchProcessingErrorCollector;

    static juce::var parsed (const Collector& collector) { return juce::JSON::parse (collector.exportToJson()); }

    static const juce::Array<juce::var>& emptyList()
    {
        static const juce::Array<juce::var> none;
        return none;
    }

    static const juce::Array<juce::var>& errorsOf (const juce::var& root)
    {
        auto* list = root.getProperty ("errors", {}).getArray();
        return list != nullptr ? *list : emptyList();
    }

    void runTest() override
    {
        beginTest ("exportToJson: one line, the top-level keys in order, every member of an entry");
        {
            Collector collector;
            collector.addError (juce::File ("/path/to/source.wav"), juce::File ("/path/to/target.wav"), "File not found",
                                "File System");
            const auto text = collector.exportToJson();
            expect (text.isNotEmpty() && ! text.containsAnyOf ("\r\n"), "one line of JSON");

            const auto root = juce::JSON::parse (text);
            expect (root.isObject(), "Should parse as a valid JSON object");
            if (auto* object = root.getDynamicObject())
            {
                juce::StringArray keys;
                for (auto& member : object->getProperties())
                    keys.add (member.name.toString());
                expectEquals (keys.joinIntoString (","), juce::String ("version,generatedAt,totalErrors,summary,errors"));
            }
            expectEquals (root["version"].toString(), juce::String ("1.0"));
            expectEquals (root["totalErrors"].toString(), juce::String ("1"));
            expect (juce::Time::fromISO8601 (root["generatedAt"].toString()).toMilliseconds() > 0, "generatedAt is a time");

            const auto& errors = errorsOf (root);
            expectEquals (errors.size(), 1, "Should have 1 error");
            const auto first = errors.isEmpty() ? juce::var() : errors.getFirst();
            for (auto* member : { "sourceFile", "targetFile", "message", "category", "errorCode", "errorCodeName",
                                  "timestamp", "threadId", "retryCount", "isRetryable" })
                expect (first.hasProperty (member), juce::String ("Error should have ") + member);
            expectEquals (first["sourceFile"].toString(), juce::File ("/path/to/source.wav").getFullPathName());
            expectEquals (first["targetFile"].toString(), juce::File ("/path/to/target.wav").getFullPathName());
            expectEquals ((int) first["errorCode"], 100);
            expectEquals (first["errorCodeName"].toString(), juce::String ("FILE_NOT_FOUND"));
            expect (! (bool) first["isRetryable"]);

            Collector noTarget;
            noTarget.addError (juce::File ("/test/file.wav"), "Test error message", "Unknown");
            expect (! errorsOf (parsed (noTarget)).getFirst().hasProperty ("targetFile"), "no target, no targetFile member");
        }

        beginTest ("exportToJson: several errors, the summary keyed without spaces, an empty collector");
        {
            Collector collector;
            collector.addError (juce::File ("/f1.wav"), "File not found", "File System");
            collector.addError (juce::File ("/f2.wav"), "Permission denied", "File System");
            collector.addError (juce::File ("/f3.wav"), "Invalid format", "Format");
            const auto root = parsed (collector);
            expectEquals (errorsOf (root).size(), 3, "Should have 3 errors");
            expectEquals (root["totalErrors"].toString(), juce::String ("3"));
            expect (root["summary"].isObject(), "Summary should be an object");
            expectEquals ((int) root["summary"]["FileSystem"], 2, "FileSystem should have 2 errors");
            expectEquals ((int) root["summary"]["Format"], 1, "Format should have 1 error");
            expect (! root["summary"].hasProperty ("File System"));

            Collector empty;
            const auto none = parsed (empty);
            expect (none.isObject(), "Should still be valid JSON");
            expectEquals ((int) none["totalErrors"], 0);
            expect (none["errors"].isArray() && errorsOf (none).isEmpty(), "Errors array should be empty");
            expect (none["summary"].isObject() && none["summary"].getDynamicObject()->getProperties().isEmpty());
            expectEquals (none["version"].toString(), juce::String ("1.0"));
        }

        beginTest ("categorizeErrorCode, categorizeError and the code names: the first matching rule wins");
        {
            struct Row { const char* message; int code; const char* category; };
            const Row rows[] = {
                { "File not found: /path/to/file.wav", 100, "File System" },
                { "The file does not exist", 100, "File System" },
                { "Permission denied for file", 104, "File System" },
                { "Permission denied", 104, "Unknown" },
                { "Access denied to directory", 104, "Unknown" },
                { "Output directory not found", 100, "Unknown" },
                { "invalid directory", 103, "Unknown" },
                { "Unsupported format: OGG", 200, "Format" },
                { "Invalid sample rate: 999", 201, "Format" },
                { "Invalid bit depth specified", 202, "Format" },
                { "Render timeout after 30 seconds", 302, "Processing" },
                { "Out of memory during processing", 303, "Processing" },
                { "Node graph error: invalid connection", 301, "Processing" },
                { "Disk full while writing", 105, "File System" },
                { "Preset missing", 401, "Unknown" },
                { "Something random happened", 0, "Unknown" },
            };
            for (auto& row : rows)
            {
                expectEquals ((int) Collector::categorizeErrorCode (row.message), row.code, row.message);
                expectEquals (Collector::categorizeError (row.message), juce::String (row.category), row.message);
            }

            const std::pair<int, const char*> names[] = { { 100, "FILE_NOT_FOUND" }, { 104, "PERMISSION_DENIED" },
                                                          { 200, "UNSUPPORTED_FORMAT" }, { 302, "RENDER_TIMEOUT" },
                                                          { 502, "VALUE_OUT_OF_RANGE" }, { 0, "UNKNOWN" }, { 999, "UNKNOWN" } };
            for (auto& [code, name] : names)
                expectEquals (Collector::errorCodeToString ((Collector::ErrorCode) code), juce::String (name));

            for (int code : { 101, 102, 105, 302, 303 })
                expect (Collector::isRetryableError ((Collector::ErrorCode) code), juce::String (code) + " should be retryable");
            for (int code : { 0, 100, 104, 200, 301, 401, 500 })
                expect (! Collector::isRetryableError ((Collector::ErrorCode) code), juce::String (code) + " should NOT be retryable");
        }

        beginTest ("A given category is kept; an empty one is read from the message");
        {
            Collector collector;
            collector.addError (juce::File ("/a.wav"), "File not found: /a.wav", "Unknown");
            collector.addError (juce::File ("/b.wav"), "File not found: /b.wav", "");
            const auto all = collector.getAllErrors();
            expectEquals (all[0].category, juce::String ("Unknown"));
            expectEquals (all[1].category, juce::String ("File System"));
            expectEquals (collector.getCategories().joinIntoString ("|"), juce::String ("File System|Unknown"));
        }

        beginTest ("Retry counts belong to the source file and reach the JSON and the text report");
        {
            Collector collector;
            const juce::File retried ("/test/retry.wav");
            collector.addError (retried, "Render timeout", "Processing");
            collector.addError (retried, "Render timeout again", "Processing");
            collector.addError (juce::File ("/retry2.wav"), "File not found", "File System");
            expectEquals (collector.getRetryCount (retried), 0, "Initial retry count should be 0");
            collector.incrementRetryCount (retried);
            expectEquals (collector.getRetryCount (retried), 1, "Retry count should be 1 after increment");
            collector.incrementRetryCount (retried);
            expectEquals (collector.getRetryCount (retried), 2, "Retry count should be 2 after second increment");
            expectEquals (collector.getRetryCount (juce::File ("/retry2.wav")), 0);
            expectEquals (collector.getRetryableErrors().size(), 2);

            const auto first = errorsOf (parsed (collector)).getFirst();
            expectEquals ((int) first["retryCount"], 2, "Retry count should be 2 in JSON");
            expect ((bool) first["isRetryable"], "isRetryable should be true in JSON");

            const auto report = collector.generateReport();
            expect (report.startsWith ("=== Batch Processing Error Report ===\n"));
            expect (report.contains ("Total errors: 3\n"));
            expect (report.contains ("--- Processing Errors (2) ---\n"));
            const int firstRetry = report.indexOf ("(retries: 2)");
            expect (firstRetry >= 0 && report.lastIndexOf ("(retries: 2)") != firstRetry,
                    "both entries of the retried file show their count");
            expect (report.contains ("[RENDER_TIMEOUT] File: retry.wav\n  Error: Render timeout (retries: 2)"));

            const auto summary = collector.getSummary();
            expect (summary.contains ("Errors by category:\n  File System: 1\n  Processing: 2\n"));
            expect (summary.endsWith ("\nAffected files: 2"));

            collector.clear();
            expectEquals (collector.getSummary(), juce::String ("No errors occurred during processing."));
            expectEquals (collector.generateReport(), juce::String ("No errors to report."));
        }

        beginTest ("exportToJsonFile and exportToFile write whole files through a rename and leave no temporary");
        {
            auto folder = TestPaths::createUniqueSandboxDirectory ("BatchErrorsJson");
            Collector collector;
            collector.addError (juce::File ("/test.wav"), "Test error", "Unknown");

            const auto jsonFile = folder.getChildFile ("nested").getChildFile ("test_errors.json");
            collector.exportToJsonFile (jsonFile);
            expect (jsonFile.existsAsFile(), "JSON file should be created");
            expect (juce::JSON::parse (jsonFile.loadFileAsString()).isObject(), "File contents should be valid JSON");

            const auto logFile = folder.getChildFile ("errors.log");
            logFile.replaceWithText ("old content");
            collector.exportToFile (logFile);
            const auto text = logFile.loadFileAsString();
            expect (text.startsWith ("=== Batch Processing Error Report ===\r\n"), "CR LF line ends, old content replaced");

            // A parent that is a file: nothing is written, the run goes on.
            const auto blocker = folder.getChildFile ("blocker");
            blocker.replaceWithText ("x");
            collector.exportToJsonFile (blocker.getChildFile ("e.json"));
            expect (! blocker.getChildFile ("e.json").exists());

            juce::Array<juce::File> leftovers;
            folder.findChildFiles (leftovers, juce::File::findFiles, true, "*.tmp");
            expectEquals (leftovers.size(), 0, "no temporary sibling is left behind");
            folder.deleteRecursively();
        }

        beginTest ("Concurrent adds are all kept and counted");
        {
            Collector collector;
            constexpr int threads = 4, perThread = 50;
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t)
                workers.emplace_back ([&collector, t]
                {
                    for (int i = 0; i < perThread; ++i)
                        collector.addError (juce::File ("/w" + juce::String (t) + ".wav"), "Render failed", "");
                });
            for (int i = 0; i < 20; ++i)
                expect (juce::JSON::parse (collector.exportToJson()).isObject());
            for (auto& worker : workers)
                worker.join();
            expectEquals (collector.getErrorCount(), threads * perThread);
            expectEquals (collector.getAllErrors().size(), threads * perThread);
            expectEquals (collector.getAffectedFiles().size(), threads);
            for (auto& entry : collector.getAllErrors())
                expect (entry.threadId < 10000u);
        }
    }
};

static BatchProcessingErrorsJsonTests batchProcessingErrorsJsonTests;

} // namespace sorvel::tests
