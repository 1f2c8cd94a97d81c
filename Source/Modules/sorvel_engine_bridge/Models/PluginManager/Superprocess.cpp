#include "Superprocess.h"
#include "PluginScannerSubprocess.h"
#include "ScannerMessages.h"
#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <csignal>
#include <iostream>
#include <mutex>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvel
{

namespace
{
    /** Children are found by their argument among this process's children,
        so launches of every coordinator in the process take turns, and a
        child once claimed is nobody else's. */
    std::mutex& superprocessLaunchLock()
    {
        static std::mutex lock;
        return lock;
    }

    std::set<pid_t>& superprocessClaimedChildren()
    {
        static std::set<pid_t> claimed;
        return claimed;
    }

    pid_t superprocessParentOf (const juce::String& statText)
    {
        // "pid (comm) state ppid ...": comm may hold blanks and brackets.
        const auto afterName = statText.fromLastOccurrenceOf (")", false, false).trim();
        auto fields = juce::StringArray::fromTokens (afterName, " ", {});
        return fields.size() > 1 ? (pid_t) fields[1].getIntValue() : 0;
    }

    /** A process's arguments: /proc/<pid>/cmdline holds them zero-separated. */
    juce::StringArray superprocessArguments (const juce::File& processFolder)
    {
        juce::MemoryBlock cmdline;
        processFolder.getChildFile ("cmdline").loadFileAsData (cmdline);

        juce::StringArray args;
        const auto* data = static_cast<const char*> (cmdline.getData());
        size_t start = 0;

        for (size_t i = 0; i < cmdline.getSize(); ++i)
        {
            if (data[i] == 0)
            {
                args.add (juce::String::fromUTF8 (data + start, (int) (i - start)));
                start = i + 1;
            }
        }

        return args;
    }

    /** The unclaimed child of this process started as a scanner child; 0 when none. Caller holds the launch lock. */
    pid_t superprocessFindNewChild()
    {
        const auto self = ::getpid();
        const auto prefix = juce::String ("--") + PluginScannerSubprocess::processIdentifier + ":";

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto pid = (pid_t) entry.getFile().getFileName().getIntValue();

            if (pid <= 0 || superprocessClaimedChildren().count (pid) != 0)
                continue;

            if (superprocessParentOf (entry.getFile().getChildFile ("stat").loadFileAsString()) != self)
                continue;

            const auto args = superprocessArguments (entry.getFile());
            if (args.size() > 1 && args[1].startsWith (prefix))
                return pid;
        }

        return 0;
    }

    bool superprocessTraceOrHeadless()
    {
        return juce::SystemStats::getEnvironmentVariable ("SORVEL_HEADLESS", {}).isNotEmpty();
    }
}

//==============================================================================
Superprocess::Superprocess (juce::File logsFolder)
    : logsFolderOverride (std::move (logsFolder)),
      resultReady (false)
{
}

Superprocess::~Superprocess()
{
    scanInProgress = false;
    endChild();
    resultReady.signal();
}

juce::File Superprocess::getLogsFolder() const
{
    return logsFolderOverride != juce::File() ? logsFolderOverride
                                              : getAppDataFolder().getChildFile ("logs");
}

void Superprocess::reportError (const juce::String& message)
{
    logLine (LogLevelError, "Superprocess", message);

    if (superprocessTraceOrHeadless())
        std::cerr << message << std::endl;
}

juce::String Superprocess::errorReply (const juce::String& message)
{
    juce::XmlElement error ("error");
    error.setAttribute ("message", message);
    return error.toString();
}

//==============================================================================
juce::String Superprocess::scanPlugin (const juce::String& fileOrIdentifier, const juce::String& formatName, int timeoutMs)
{
    bool expected = false;
    if (! scanInProgress.compare_exchange_strong (expected, true))
        return R"(<?xml version="1.0"?><error message="Scan already in progress"/>)";

    resultReady.reset();

    if (! launchScannerProcess())
    {
        scanInProgress = false;
        return R"(<?xml version="1.0"?><error message="Failed to launch scanner subprocess"/>)";
    }

    {
        const juce::ScopedLock sl (resultLock);
        currentFile = fileOrIdentifier;
        currentFormat = formatName;
        result = {};
    }

    if (! sendScanRequest (fileOrIdentifier, formatName))
    {
        {
            const juce::ScopedLock sl (resultLock);
            currentFile.clear();
            currentFormat.clear();
        }
        scanInProgress = false;
        endChild();
        return R"(<?xml version="1.0"?><error message="Failed to send scan request"/>)";
    }

    ScanOutcome outcome;

    if (waitForScanResult (timeoutMs))
    {
        const juce::ScopedLock sl (resultLock);
        outcome = result;
    }
    else
    {
        outcome.error = "Scan timeout after " + juce::String (timeoutMs / 1000) + " seconds";
    }

    {
        const juce::ScopedLock sl (resultLock);
        currentFile.clear();
        currentFormat.clear();
    }

    scanInProgress = false;

    if (outcome.success)
        return outcome.xml;

    endChild();
    return errorReply (outcome.error);
}

bool Superprocess::waitForScanResult (int timeoutMs)
{
    // The connection notices a dead child only at its own time-out, so the
    // child is watched directly: its end is the crash, at once.
    constexpr int watchIntervalMs = 20;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0)
            return false;

        if (resultReady.wait (juce::jmin (watchIntervalMs, (int) left + 1)))
            return true;

        if (! scanInProgress || (cancelCheck && cancelCheck()))
            return true;   // killed or stopped meanwhile: whatever result holds

        bool died = false;
        {
            const juce::ScopedLock sl (childLock);
            const auto pid = childPid.load();
            int status = 0;

            if (pid > 0 && ::waitpid (pid, &status, WNOHANG) == pid)
            {
                const std::lock_guard<std::mutex> claimed (superprocessLaunchLock());
                superprocessClaimedChildren().erase (pid);
                childPid = 0;
                died = true;

                if (WIFSIGNALED (status))
                    logLine (LogLevelWarn, "Superprocess", "Scanner child ended by signal " + juce::String (WTERMSIG (status)));
            }
        }

        if (died)
        {
            recordChildLoss();
            return true;
        }
    }
}

bool Superprocess::launchScannerProcess()
{
    if (isRunningAsPluginScannerChild())
    {
        reportError ("CRITICAL ERROR: Attempted to spawn subprocess from within a subprocess!");
        return false;
    }

    if (childLaunched)
        return true;

    if (crashCount >= crashLimit)
        return false;

    // A child that died idle is still to be reaped before the next one.
    if (childPid != 0)
        endChild();

    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    while (launchAttempts < maxLaunchAttempts)
    {
        ++launchAttempts;

        const juce::ScopedLock sl (childLock);
        const std::lock_guard<std::mutex> launch (superprocessLaunchLock());

        if (launchWorkerProcess (executable, PluginScannerSubprocess::processIdentifier,
                                 connectionTimeoutMs, juce::ChildProcess::wantStdOut))
        {
            const auto pid = superprocessFindNewChild();
            superprocessClaimedChildren().insert (pid);
            childPid = pid;
            lossRecorded = false;
            childLaunched = true;
            return true;
        }

        // A child that started but never connected must not live on.
        if (auto orphan = superprocessFindNewChild(); orphan > 0)
        {
            ::kill (orphan, SIGKILL);
            ::waitpid (orphan, nullptr, 0);
        }
    }

    reportError ("ERROR: All " + juce::String (maxLaunchAttempts) + " subprocess launch attempts failed."
                 + " exe=" + executable.getFullPathName() + " exists=" + (executable.existsAsFile() ? "yes" : "no"));
    return false;
}

bool Superprocess::sendScanRequest (const juce::String& fileOrIdentifier, const juce::String& formatName)
{
    auto* request = new juce::DynamicObject();
    request->setProperty ("file", fileOrIdentifier);
    request->setProperty ("format", formatName);
    const auto json = juce::JSON::toString (juce::var (request), false, 15);

    const juce::ScopedLock sl (childLock);
    return childLaunched && sendMessageToWorker (createScanMessage (ScanRequest, json));
}

void Superprocess::endChild()
{
    const juce::ScopedLock sl (childLock);

    // Our own close is told apart from a crash, also when the framework
    // reports it on its connection thread before killWorkerProcess returns.
    closingOurselves = true;

    if (const auto pid = childPid.load(); pid > 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);

        const std::lock_guard<std::mutex> claimed (superprocessLaunchLock());
        superprocessClaimedChildren().erase (pid);
        childPid = 0;
    }

    killWorkerProcess();
    closingOurselves = false;
    childLaunched = false;
}

void Superprocess::killScannerProcess()
{
    scanInProgress = false;
    endChild();
    resultReady.signal();
}

void Superprocess::shutdownIdleScannerProcess()
{
    if (! scanInProgress && (childLaunched || childPid != 0))
        endChild();
}

void Superprocess::resetCounters()
{
    launchAttempts = 0;
    crashCount = 0;
}

//==============================================================================
void Superprocess::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    int type = 0;
    juce::String text;

    if (! parseMessage (message, type, text))
        return;

    if (type != ScanResult && type != ScanError)
        return;

    {
        const juce::ScopedLock sl (resultLock);

        if (type == ScanResult)
        {
            result.success = true;
            result.xml = text;
        }
        else
        {
            result.success = false;
            result.error = text;
        }

        currentFile.clear();
        currentFormat.clear();
    }

    resultReady.signal();
}

void Superprocess::handleConnectionLost()
{
    if (closingOurselves)
    {
        childLaunched = false;
        launchAttempts = 0;
        return;
    }

    recordChildLoss();
}

void Superprocess::recordChildLoss()
{
    if (lossRecorded.exchange (true))
        return;

    childLaunched = false;

    if (scanInProgress)
    {
        const juce::ScopedLock sl (resultLock);
        result.success = false;

        const auto logs = getLogsFolder();
        auto message = juce::String ("Scanner subprocess crashed");
        if (currentFile.isNotEmpty())
            message << " while scanning: " << currentFile;
        message << " (logs: " << logs.getFullPathName() << ")";

        logs.createDirectory();
        const auto marker = logs.getChildFile ("last_scan_info.txt");
        const auto text = "plugin=" + currentFile + "\r\nformat=" + currentFormat + "\r\nreason=crash\r\ntimestampMs="
                          + juce::String (juce::Time::currentTimeMillis());
        juce::TemporaryFile temp (marker);
        if (! (temp.getFile().replaceWithText (text, false, false, nullptr) && temp.overwriteTargetFileWithTemporary()))
            logLine (LogLevelError, "Superprocess", "Could not write " + marker.getFullPathName());

        result.error = message;
        resultReady.signal();
    }

    launchAttempts = 0;

    if (++crashCount >= crashLimit)
        reportError ("ERROR: Subprocess has crashed " + juce::String (crashCount.load())
                     + " times. Out-of-process scanning disabled for this session.");
}

} // namespace sorvel
