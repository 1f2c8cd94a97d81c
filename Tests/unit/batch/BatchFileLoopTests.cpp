#include "BatchTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestEngineManager.h"

#include <sorvel_core/utils/ConsoleInterrupt.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <sorvel_engine_bridge/batch/FileProcessingJob.h>

#include <atomic>
#include <mutex>
#include <set>

namespace sorvel::tests
{

/** The file loops of a batch, sequential and on the thread pool, around a
    replaced per-file step: counts, error lines and collector entries,
    fail-fast, cancellation part-way, progress records, a throwing user
    callback; and the job context that counts the jobs. The batches run in
    headless test mode (no render contexts), over real WAV files and a real
    preset. */
class BatchFileLoopTests : public SorvelUnitTest
{
public:
    BatchFileLoopTests() : SorvelUnitTest ("Headless Batch File Loop", "Batch") {}

    using Options = HeadlessBatchProcessor::ProcessingOptions;

    struct Outcome { RenderResult result; const char* error; };

    struct Run
    {
        ProcessingResults results;
        std::set<juce::String> processed;
        int progressRecords = 0;
        juce::StringArray progressErrors;
    };

    /** One batch over files named f0.wav, f1.wav, ... whose outcome (by name) the table gives. */
    Run runBatch (audioengine::Engine& engine, const std::vector<Outcome>& outcomes, int maxThreads, bool failFast,
                  std::function<void (HeadlessBatchProcessor&, const juce::String&)> onFile = {},
                  bool throwingCallback = false)
    {
        ScopedTestFolder folder ("BatchFileLoop");
        const auto input = folder.child ("in");
        input.createDirectory();
        for (size_t i = 0; i < outcomes.size(); ++i)
            batchfixtures::writeShortWav (input, "f" + juce::String ((int) i) + ".wav");

        Options options;
        options.inputPath = input;
        options.presetFile = batchfixtures::writeTwoNodePreset (folder.child ("p.sorvelfx"));
        options.headlessTestMode = true;
        options.maxThreads = maxThreads;
        options.failFast = failFast;

        Run run;
        std::mutex lock;
        options.progressCallback = [&] (const ProgressDispatcher::ProgressInfo& info)
        {
            {
                std::lock_guard<std::mutex> g (lock);
                ++run.progressRecords;
                if (info.isError)
                    run.progressErrors.add (info.errorMessage);
            }
            if (throwingCallback)
                throw std::runtime_error ("callback failure");
        };

        HeadlessBatchProcessor processor (engine, nullptr, nullptr);
        processor.setFileProcessorForTesting ([&] (const juce::File& file, const Options&, uint32_t outputId, juce::String& error)
        {
            expectEquals ((int) outputId, 0, "Every selected output is asked for");
            const auto index = file.getFileNameWithoutExtension().substring (1).getIntValue();
            {
                std::lock_guard<std::mutex> g (lock);
                run.processed.insert (file.getFileName());
            }
            if (onFile)
                onFile (processor, file.getFileName());
            error = outcomes[(size_t) index].error;
            return outcomes[(size_t) index].result;
        });
        run.results = processor.executeProcessing (options);
        return run;
    }

    void runTest() override
    {
        auto* engine = TestEngineManager::getSharedEngine();
        beginTest ("engine");
        expect (engine != nullptr, "The shared test engine should exist");
        if (engine == nullptr)
            return;
        resetConsoleInterruptForTesting();

        const std::vector<Outcome> mixed { { RenderResult::Success, "" }, { RenderResult::Failed, "disk full" },
                                           { RenderResult::Skipped, "" }, { RenderResult::Cancelled, "stopped" },
                                           { RenderResult::Success, "" } };

        for (int threads : { 1, 4 })
        {
            beginTest ("Every outcome is counted, reported and collected (" + juce::String (threads) + " worker(s))");
            auto run = runBatch (*engine, mixed, threads, false);
            const auto& r = run.results;
            expectEquals (r.totalFiles, 5);
            expectEquals (r.successfulFiles, 2);
            expectEquals (r.failedFiles, 1);
            expectEquals (r.skippedFiles, 1);
            expectEquals (r.cancelledFiles, 1);
            expectEquals ((int) r.terminationCause, (int) TerminationCause::Completed, "a failure keeps the run Completed");
            expect (r.errors.contains ("Failed to process f1.wav: disk full"), r.errors.joinIntoString (" | "));
            expect (r.errors.contains ("Cancelled: f3.wav: stopped"), r.errors.joinIntoString (" | "));
            expectEquals (r.errorCollector->getErrorCountByCategory ("Unknown"), 2);
            expectEquals ((int) run.processed.size(), 5);
            expectEquals (run.progressRecords, 5, "one progress record per file");
            expect (run.progressErrors.contains ("disk full") && run.progressErrors.contains ("stopped"));
            expectEquals (computeCliExitCode (r, false), 1);
        }

        beginTest ("Fail-fast, sequential: the second of five fails, three are skipped");
        {
            std::vector<Outcome> outcomes (5, { RenderResult::Success, "" });
            outcomes[1] = { RenderResult::Failed, "bad" };
            auto run = runBatch (*engine, outcomes, 1, true);
            const auto& r = run.results;
            expectEquals ((int) r.terminationCause, (int) TerminationCause::FailFast);
            expectEquals (r.successfulFiles, 1);
            expectEquals (r.failedFiles, 1);
            expectEquals (r.skippedFiles, 3);
            expectEquals (r.cancelledFiles, 0);
            expectEquals ((int) run.processed.size(), 2, "no file after the failure is reached");
            expectEquals (computeCliExitCode (r, false), 1);
        }

        beginTest ("Fail-fast, thread pool: the first failure stops the run");
        {
            std::vector<Outcome> outcomes (6, { RenderResult::Success, "" });
            outcomes[0] = { RenderResult::Failed, "bad" };
            auto run = runBatch (*engine, outcomes, 2, true);
            expectEquals ((int) run.results.terminationCause, (int) TerminationCause::FailFast);
            expect (run.results.failedFiles >= 1);
            expectEquals (run.results.cancelledFiles, 0);
        }

        beginTest ("A cancelled file alone never triggers fail-fast");
        {
            std::vector<Outcome> outcomes (3, { RenderResult::Success, "" });
            outcomes[0] = { RenderResult::Cancelled, "stopped" };
            auto run = runBatch (*engine, outcomes, 1, true);
            expectEquals ((int) run.processed.size(), 3);
            expect (run.results.terminationCause != TerminationCause::FailFast);
        }

        for (int threads : { 1, 3 })
        {
            beginTest ("Cancelled after two of five files: Cancelled, the rest back-filled, exit 130 ("
                       + juce::String (threads) + " worker(s))");
            std::atomic<int> seen { 0 };
            auto run = runBatch (*engine, std::vector<Outcome> (5, { RenderResult::Success, "" }), threads, false,
                                 [&seen, threads] (HeadlessBatchProcessor& p, const juce::String&)
                                 {
                                     if (++seen == (threads == 1 ? 2 : 1))
                                         p.cancelProcessing();
                                 });
            const auto& r = run.results;
            expectEquals ((int) r.terminationCause, (int) TerminationCause::Cancelled);
            expectEquals (r.failedFiles, 0);
            expectEquals (r.successfulFiles + r.cancelledFiles + r.skippedFiles, 5, "every file accounted for");
            expect (r.cancelledFiles >= 1);
            if (threads == 1)
                expectEquals (r.successfulFiles, 2);
            expectEquals (computeCliExitCode (r, false), 130);
        }

        beginTest ("A user progress callback that throws does not stop the batch");
        {
            auto run = runBatch (*engine, std::vector<Outcome> (3, { RenderResult::Success, "" }), 1, false, {}, true);
            expectEquals (run.results.successfulFiles, 3);
            expectEquals ((int) run.results.terminationCause, (int) TerminationCause::Completed);
            expectEquals (computeCliExitCode (run.results, false), 0);
        }

        beginTest ("Headless test mode without a replaced step: a 24-bit passthrough copy, never over an existing file");
        {
            ScopedTestFolder folder ("BatchFileLoopSeam");
            const auto input = folder.child ("in");
            input.createDirectory();
            batchfixtures::writeShortWav (input, "only.wav");
            Options options;
            options.inputPath = input;
            options.presetFile = batchfixtures::writeTwoNodePreset (folder.child ("p.sorvelfx"));
            options.headlessTestMode = true;
            const auto copy = input.getChildFile ("only_processed.wav");
            {
                HeadlessBatchProcessor processor (*engine, nullptr, nullptr);
                auto r = processor.executeProcessing (options);
                expectEquals (r.successfulFiles, 1, r.errors.joinIntoString ("|"));
            }
            auto reader = createReaderForFile (copy);
            expect (reader != nullptr, "no copy at " + copy.getFullPathName());
            if (reader != nullptr)
            {
                expectEquals ((int) reader->bitsPerSample, 24);
                expectEquals ((int) reader->numChannels, 2);
                expectEquals ((int) reader->lengthInSamples, 4800);
            }
            reader.reset();

            copy.replaceWithText ("earlier copy");
            {
                HeadlessBatchProcessor processor (*engine, nullptr, nullptr);
                auto r = processor.executeProcessing (options);
                expectEquals (r.skippedFiles, 1, "an existing copy is skipped without --overwrite-outputs");
            }
            expectEquals (copy.loadFileAsString(), juce::String ("earlier copy"));
        }

        beginTest ("Job context: registration, cancellation and waiting");
        {
            auto context = std::make_shared<JobContext>();
            expect (context->waitForJobs (0), "no job: nothing to wait for");
            {
                JobContext::ScopedJob job (context);
                expect (job.isValid());
                expectEquals (context->outstandingJobs(), 1);
                expect (! context->waitForJobs (0), "a job is registered");
                expect (! context->waitForJobs (5), "a bounded wait ends false while the job is registered");
            }
            expect (context->waitForJobs (-1), "the unbounded wait ends once the job ended");
            context->cancel();
            JobContext::ScopedJob late (context);
            expect (! late.isValid(), "a job made after cancel is not valid");
            expectEquals (context->outstandingJobs(), 0);
        }

        beginTest ("A job on a cancelled run context is not registered and counts nothing");
        {
            auto run = std::make_shared<HeadlessBatchProcessor::BatchRunContext>();
            run->jobContext = std::make_shared<JobContext>();
            run->requestStop();
            FileProcessingJob job (run, juce::File ("/tmp/none.wav"), Options());
            expect (! job.isRegistered());
            expectEquals (run->jobContext->outstandingJobs(), 0);
        }

        beginTest ("A job whose step throws counts a failure with the exception text");
        {
            auto run = std::make_shared<HeadlessBatchProcessor::BatchRunContext>();
            run->jobContext = std::make_shared<JobContext>();
            run->results.totalFiles = 1;
            run->processFile = [] (const juce::File&, const Options&, uint32_t, juce::String&) -> RenderResult
            {
                throw std::runtime_error ("boom");
            };
            FileProcessingJob job (run, juce::File ("/tmp/x.wav"), Options());
            expect (job.isRegistered());
            job.runJob();
            expectEquals (run->results.failedFiles, 1);
            expectEquals (run->results.errors[0], juce::String ("Failed to process x.wav: Thread-safe processing exception: boom"));
            expectEquals (run->jobContext->outstandingJobs(), 0, "the registration ended");
        }
    }
};

static BatchFileLoopTests batchFileLoopTests;

} // namespace sorvel::tests
