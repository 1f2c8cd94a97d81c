#include "StandaloneBatchProcess.h"
#include "ConsoleOutput.h"
#include "ProcessEnd.h"
#include "StandaloneBatchLog.h"
#include <sorvel_core/cli/CommandLineParser.h>
#include <sorvel_core/cli/CommandLinePaths.h>
#include <sorvel_core/cli/RenderReportWriter.h>
#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_core/utils/AppVersion.h>
#include <sorvel_core/utils/AsyncPluginDeleter.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/PathResolution.h>
#include <sorvel_core/utils/ProcessEnvironment.h>
#include <sorvel_core/utils/SorvelAppServicesImpl.h>
#include <sorvel_core/utils/SharedDirectoryCreation.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/TraceSwitches.h>
#include <sorvel_engine_bridge/Audio/EngineStartup.h>
#include <sorvel_engine_bridge/batch/HeadlessBatchProcessor.h>
#include <juce_events/juce_events.h>
#include <exception>

namespace sorvel::app
{

namespace
{
constexpr const char* aggregateOnlyWarning
    = "aggregate-only: per-file detail unavailable in --batch-process; use --auto-render for full per-file metadata";

void batchLogLine (const juce::String& text)
{
    juce::Logger::writeToLog (text);
}

/** An "ERROR: " line on standard error and, when asked, in the log. */
int refuseBatch (const juce::String& message, bool alsoLog)
{
    printErrorLine ("ERROR: " + message);
    if (alsoLog)
        batchLogLine ("ERROR: " + message);
    return 2;
}

/** The command line's part of a run, checked before anything starts. */
struct StandaloneBatchRequest
{
    sorvel::CommandLineParser parser;
    sorvel::BatchProcessingOptions options;
    juce::File logFile;        ///< --log-file resolved; empty when not given
    juce::File reportFile;     ///< --render-report checked; empty when not given
    bool logOpened = false;
};

/** Parses and checks the command line in the order its refusals must come;
    0, or 2 after the refusal's lines. */
int prepareStandaloneBatchRequest (const juce::StringArray& tokens, StandaloneBatchRequest& request)
{
    auto& parser = request.parser;
    const auto parsed = parser.parse (tokens);

    if (parser.getOptions().containsKey ("log-file"))
    {
        auto checked = parser.resolveAndRequirePath (parser.getOptionValue ("log-file"));
        if (checked.error.isNotEmpty())
            return refuseBatch (checked.error, false);
        request.logFile = checked.file;
    }

    for (auto& w : parsed.warnings)
        printErrorLine ("WARNING: " + w);

    if (! parsed.success)
        return refuseBatch (parsed.errorMessage, false);

    if (parser.hasFlag ("auto-play") || ! parser.getAudioFiles().isEmpty())
    {
        printErrorLine ("ERROR: Cannot mix GUI arguments (--auto-play, --load-audio) with batch processing.");
        printErrorLine ("Batch mode runs without GUI - use --input and --preset instead.");
        return 2;
    }

    // With input and preset named the run is likely to go ahead: its log
    // then also holds the refusals of the checks below.
    if (request.logFile != juce::File() && parser.getInputPath().isNotEmpty() && parser.getPresetArgument().isNotEmpty())
    {
        if (auto code = StandaloneBatchLog::openRequested (request.logFile, parsed.warnings); code != 0)
            return code;
        request.logOpened = true;
    }

    if (auto checked = parser.validate(); ! checked.isValid)
    {
        printErrorLine ("ERROR: " + checked.errorMessage);
        printErrorLine ("Run with --help for usage information.");
        batchLogLine ("ERROR: " + checked.errorMessage);
        return 2;
    }

    if (parser.getOptions().containsKey ("render-report"))
    {
        auto checked = sorvel::requireNormalizedAbsolutePath (parser.getOptionValue ("render-report"));
        if (checked.error.isNotEmpty())
            return refuseBatch (checked.error, true);
        request.reportFile = checked.file;
    }

    auto built = sorvel::parseProcessingOptions (parser);
    if (! built.valid)
        return refuseBatch (built.errorMessage, true);
    request.options = std::move (built.options);
    return 0;
}

/** The render report of a command-line run: the counts only, one entry per
    counted file in the order success, failed, skipped (the batch path has
    no per-file detail). True when it was written. */
bool writeStandaloneRenderReport (const StandaloneBatchRequest& request, const sorvel::ProcessingResults& results,
                                  juce::Time start, juce::Time end)
{
    const auto& parser = request.parser;
    sorvel::RenderReportWriter report;
    report.setSessionInfo (parser.getOptionValue ("session-name"), parser.getOptionValue ("preset"));
    report.setSorvelVersion (sorvel::getVersionString());
    report.setStartTime (start);
    report.setEndTime (end);
    report.setTotalFiles (results.totalFiles);
    report.setCancelledFiles (results.cancelledFiles);
    report.setTerminationCause ((int) results.terminationCause);

    int failedSeen = 0;
    auto addEntries = [&] (int count, const char* status)
    {
        for (int i = 0; i < count; ++i)
        {
            sorvel::RenderReportWriter::FileResult entry;
            entry.input = parser.getOptionValue ("input");
            entry.output = parser.getOptionValue ("output-dir");
            entry.status = status;
            entry.warnings.add (aggregateOnlyWarning);
            if (juce::String (status) == "failed" && failedSeen < results.errors.size())
                entry.error = results.errors[failedSeen++];
            report.addFileResult (entry);
        }
    };
    addEntries (results.successfulFiles, "success");
    addEntries (results.failedFiles, "failed");
    addEntries (results.skippedFiles, "skipped");

    const auto typed = parser.getOptionValue ("render-report");
    const auto parent = request.reportFile.getParentDirectory();
    if (! parent.isDirectory())
        if (auto made = sorvel::createDirectoryShared (parent); made.failed())
            printErrorLine ("WARNING: Could not create --render-report parent dir '" + parent.getFullPathName() + "': "
                            + made.getErrorMessage());

    if (! report.writeToFile (request.reportFile))
    {
        printErrorLine ("WARNING: Failed to write --render-report to " + typed);
        return false;
    }
    batchLogLine ("Render report written: " + typed);
    return true;
}

void printBatchSummary (const sorvel::ProcessingResults& results, double seconds)
{
    printLine ("\n=== Batch Processing Results ===");
    printLine ("Total files:      " + juce::String (results.totalFiles));
    printLine ("Successful:       " + juce::String (results.successfulFiles));
    printLine ("Failed:           " + juce::String (results.failedFiles));
    printLine ("Processing time:  " + juce::String (seconds, 2) + "s");
}

/** Steps from the engine start to the exit code; every exception escapes
    to the caller. Never returns on the normal road. */
[[noreturn]] void renderStandaloneBatch (StandaloneBatchRequest& request)
{
    batchLogLine ("Initializing infrastructure for standalone batch processing...");

    sorvel::EngineInitOptions engineOptions;
    engineOptions.applicationName = "Sorvel";
    engineOptions.headless = true;
    engineOptions.loadPluginCache = true;
    engineOptions.printPluginCacheWarning = true;
    // Nothing below is torn down: the process ends right after the summary.
    auto* engine = new sorvel::EngineInitResult (sorvel::initialiseAudioEngine (engineOptions));

    batchLogLine ("Creating HeadlessBatchProcessor...");
    auto* services = new SorvelAppServicesImpl();
    auto* processor = new sorvel::HeadlessBatchProcessor (*engine->engine, engine->pluginManager, services);
    processor->resolvePresetByName (request.options);

    batchLogLine ("Arguments parsed successfully, starting processing...");
    const auto start = juce::Time::getCurrentTime();
    auto results = processor->executeProcessing (request.options);
    const auto end = juce::Time::getCurrentTime();

    if (results.totalFiles == 0)
        batchLogLine ("ERROR: Batch processing completed with no input files");
    else if (results.failedFiles > 0 || sorvel::isVerboseLoggingEnabled())
        batchLogLine ("Batch processing complete: " + juce::String (results.totalFiles) + " total, "
                 + juce::String (results.successfulFiles) + " successful, " + juce::String (results.failedFiles) + " failed");

    printBatchSummary (results, (double) (end.toMilliseconds() - start.toMilliseconds()) / 1000.0);

    if (! results.errors.isEmpty())
    {
        printErrorLine ("\nErrors encountered:");
        for (auto& e : results.errors)
        {
            printErrorLine ("  - " + e);
            logBatchError (e);
        }
    }

    bool reportFailed = false;
    if (request.reportFile != juce::File())
        reportFailed = ! writeStandaloneRenderReport (request, results, start, end);

    const int code = sorvel::computeCliExitCode (results, reportFailed);

    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
    {
        try
        {
            mm->runDispatchLoopUntil (50);
        }
        catch (...)
        {
            batchLogLine ("Warning: Exception during pre-_Exit MM drain (ignored — about to exit)");
        }
    }

    batchLogLine ("=== Standalone Batch Processing Complete (exit code: " + juce::String (code) + ") ===");
    endProcessNow (code);
}

/** The fatal road: the plug-ins queued for deletion are destroyed now,
    while the process is still whole. */
void drainPluginDeleterAfterFatal()
{
    try
    {
        sorvel::AsyncPluginDeleter::drainNow();
    }
    catch (...)
    {
        batchLogLine ("Warning: Exception during emergency plugin-deleter drain");
    }
}
} // namespace

juce::String formatBatchErrorLine (const juce::String& error)
{
    const auto text = error.trim();
    if (text.isEmpty())
        return "ERROR: <empty error message>";

    const auto upper = text.toUpperCase();
    for (auto* prefix : { "ERROR", "WARNING", "WARN", "CRITICAL", "FATAL", "FAILED", "FAILURE" })
        if (upper.startsWith (prefix))
            return text;
    return "ERROR: " + text;
}

void logBatchError (const juce::String& error)
{
    batchLogLine (formatBatchErrorLine (error));
}

int runStandaloneBatchProcess (const juce::StringArray& tokens)
{
    // The data folder is decided by the environment as the user started us;
    // the headless switches below must not move the default log elsewhere.
    // The sandbox choice is pinned the same way, so presets, the plug-in
    // list and caches stay the user's own.
    sorvel::pinWorkspaceSandboxDecision();
    const auto appDataFolder = sorvel::getAppDataFolder();
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();

    sorvel::setProcessEnvironmentVariable ("SORVEL_HEADLESS", "1");
    sorvel::setProcessEnvironmentVariable ("SORVEL_HEADLESS_REQUESTED", "1");

    StandaloneBatchRequest request;
    if (auto code = prepareStandaloneBatchRequest (tokens, request); code != 0)
        return code;

    sorvel::globalLogLevel = request.parser.hasFlag ("verbose") ? 3 : 2;

    printLine ("\n=== Sorvel Standalone Batch Processing ===");
    printLine ("Running without GUI (true headless mode)");

    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto messageThread = std::make_unique<sorvel::threading::HeadlessMessageThread> (
        sorvel::threading::HeadlessMessageThread::WorkerThreadFactory(), 5000);

    if (request.logFile != juce::File())
    {
        if (! request.logOpened)
            if (auto code = StandaloneBatchLog::openRequested (request.logFile, {}); code != 0)
                return code;
    }
    else
    {
        StandaloneBatchLog::openDefault (appDataFolder, workingFolder);
    }

    try
    {
        messageThread.release(); // lives until the process ends
        renderStandaloneBatch (request);
    }
    catch (const std::exception& e)
    {
        batchLogLine ("ERROR: FATAL: " + juce::String (e.what()));
        printErrorLine ("FATAL ERROR: " + juce::String (e.what()));
    }
    catch (...)
    {
        batchLogLine ("ERROR: FATAL: Unknown exception");
        printErrorLine ("FATAL ERROR: Unknown exception during batch processing");
    }

    drainPluginDeleterAfterFatal();
    return 2;
}

} // namespace sorvel::app
