#include "StandaloneBatchLog.h"
#include "ConsoleOutput.h"
#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_core/utils/CrashHandler.h>
#include <sorvel_core/utils/CriticalFileLogger.h>
#include <sorvel_core/utils/SharedDirectoryCreation.h>
#include <memory>
#include <mutex>

namespace sorvel::app
{

namespace
{
std::mutex batchLogMutex;
std::unique_ptr<sorvel::logging::CriticalFileLogger> batchLogger;
juce::File batchLogFile;

/** Makes a logger on the file the batch log and the current logger; the
    earlier one (if any) stops being current before it is deleted. */
sorvel::logging::CriticalFileLogger& installBatchLogger (const juce::File& file)
{
    const std::lock_guard<std::mutex> guard (batchLogMutex);
    auto fresh = sorvel::logging::makeCriticalFileLogger (file, "Batch Processing", 0);
    juce::Logger::setCurrentLogger (fresh.get());
    batchLogger = std::move (fresh);
    batchLogFile = file;
    return *batchLogger;
}

void writeBatchLogStart (sorvel::logging::CriticalFileLogger& logger, const juce::File& file)
{
    logger.writeSessionLine ("=== Standalone Batch Processing Started ===");
    logger.writeSessionLine ("Log file: " + file.getFullPathName());
    if (sorvel::CrashHandler::isInstalled())
        logger.writeSessionLine (sorvel::CrashHandler::describeRecordDestination());
}
} // namespace

int StandaloneBatchLog::openRequested (const juce::File& logFile, const juce::StringArray& parseWarnings)
{
    const auto parent = logFile.getParentDirectory();
    if (! parent.isDirectory())
        if (auto made = sorvel::createDirectoryShared (parent); made.failed())
        {
            printErrorLine ("ERROR: Could not create log-file parent dir '" + parent.getFullPathName() + "': " + made.getErrorMessage());
            return 2;
        }

    {
        juce::FileOutputStream probe (logFile, 16384);
        if (probe.failedToOpen())
        {
            printErrorLine ("ERROR: Could not create log file; Could not open requested log file '" + logFile.getFullPathName()
                            + "': " + probe.getStatus().getErrorMessage());
            return 2;
        }
    }

    auto& logger = installBatchLogger (logFile);
    writeBatchLogStart (logger, logFile);
    logger.writeSessionLine ("(User-specified via --log-file)");
    for (auto& w : parseWarnings)
        logger.logMessage ("WARNING: " + w);
    return 0;
}

juce::File StandaloneBatchLog::defaultLogFile (const juce::File& appDataFolder, const juce::File& workingFolder, juce::Time now)
{
    auto folder = appDataFolder.getChildFile ("Logs").getChildFile ("batch_logs");
    // Several batch processes may start at once and make the same folders.
    if (! folder.isDirectory() && sorvel::createDirectoryShared (folder).failed())
    {
        folder = workingFolder.getChildFile ("batch_logs");
        sorvel::createDirectoryShared (folder); // a failure shows when the file is opened
    }
    return folder.getChildFile ("batch_process_" + now.formatted ("%Y%m%d_%H%M%S") + ".log");
}

juce::File StandaloneBatchLog::openDefault (const juce::File& appDataFolder, const juce::File& workingFolder)
{
    const auto file = defaultLogFile (appDataFolder, workingFolder, juce::Time::getCurrentTime());
    if (! file.getParentDirectory().isDirectory())
        return {};

    auto& logger = installBatchLogger (file);
    writeBatchLogStart (logger, file);
    return file;
}

juce::File StandaloneBatchLog::openDefault()
{
    return openDefault (sorvel::getAppDataFolder(), juce::File::getCurrentWorkingDirectory());
}

juce::File StandaloneBatchLog::getFile()
{
    const std::lock_guard<std::mutex> guard (batchLogMutex);
    return batchLogFile;
}

void StandaloneBatchLog::detach()
{
    const std::lock_guard<std::mutex> guard (batchLogMutex);
    if (batchLogger != nullptr && juce::Logger::getCurrentLogger() == batchLogger.get())
        juce::Logger::setCurrentLogger (nullptr);
}

void StandaloneBatchLog::close()
{
    detach();
    const std::lock_guard<std::mutex> guard (batchLogMutex);
    batchLogger.reset();
    batchLogFile = juce::File();
}

} // namespace sorvel::app
