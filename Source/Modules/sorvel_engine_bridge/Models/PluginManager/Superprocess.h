#pragma once

#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>
#include <sys/types.h>

namespace sorvel
{

/**
    The parent side of the out-of-process scan: starts the scanner child when
    none runs, sends it one request at a time, waits for the reply with a
    time-out and returns XML text: the child's "plugins" document, or an
    "error" element with a message.

    Every child it ends, it ends for good: it learns the child's process id at
    launch and finishes each child with SIGKILL and waitpid (the framework's
    own kill only closes the pipe, and nothing reaps). While a request waits,
    the child is also watched directly, so its death is taken as a crash at
    once instead of at the connection's time-out. A child's death during a
    request leaves the crash marker "last_scan_info.txt" in the logs folder
    and counts; children it closes itself never count. After crashLimit
    crashes it refuses to start children until resetCounters.

    Threads: scanPlugin on one scanning thread; the framework reports replies
    and lost connections on its connection thread or the closing thread.
*/
class Superprocess : public juce::ChildProcessCoordinator
{
public:
    static constexpr int maxLaunchAttempts = 3;
    static constexpr int connectionTimeoutMs = 5000;
    static constexpr int crashLimit = 5;

    /** logsFolder: where the crash marker goes; empty = the product's "logs". */
    explicit Superprocess (juce::File logsFolder = {});
    /** Ends the child (and a waiting request) before the members go. */
    ~Superprocess() override;

    /** One request; blocks the caller at most timeoutMs. */
    juce::String scanPlugin (const juce::String& fileOrIdentifier, const juce::String& formatName, int timeoutMs);

    bool launchScannerProcess();
    bool sendScanRequest (const juce::String& fileOrIdentifier, const juce::String& formatName);
    /** Ends the child now; a waiting request wakes and ends as cancelled
        (an "error" element with an empty message). */
    void killScannerProcess();
    /** Ends an idle child (end of a scan run). */
    void shutdownIdleScannerProcess();
    void resetCounters();

    /** Writes to the log, and to standard error in headless runs. */
    static void reportError (const juce::String& message);

    /** The child's reply: a ScanResult or ScanError message (connection thread). */
    void handleMessageFromWorker (const juce::MemoryBlock& message) override;
    /** The connection ended: a crash unless this object closed it itself. */
    void handleConnectionLost() override;

    /** A check the waiting request consults: true ends the wait at once as
        cancelled (the owner's thread was asked to stop). Set before use. */
    void setCancelCheck (std::function<bool()> check) { cancelCheck = std::move (check); }

    int getCrashCount() const noexcept { return crashCount; }
    /** The running child's process id, 0 when none. */
    pid_t getChildProcessId() const noexcept { return childPid; }
    juce::File getLogsFolder() const;

private:
    struct ScanOutcome
    {
        bool success = false;
        juce::String error, xml;
    };

    /** Waits for the reply, watching the child meanwhile; true when a
        reply, a crash or a kill was recorded. */
    bool waitForScanResult (int timeoutMs);
    /** Records the child's death during a request, once per child. */
    void recordChildLoss();
    /** Closes the connection and ends the child for good (not a crash). */
    void endChild();

    static juce::String errorReply (const juce::String& message);

    const juce::File logsFolderOverride;
    std::function<bool()> cancelCheck;

    juce::String currentFile, currentFormat;
    std::atomic<bool> scanInProgress { false };
    juce::WaitableEvent resultReady;
    ScanOutcome result;
    juce::CriticalSection resultLock;
    std::atomic<bool> childLaunched { false };
    std::atomic<int> launchAttempts { 0 };
    std::atomic<int> crashCount { 0 };

    /** Serialises launching and ending, so the pid always belongs to the
        connection that is open. */
    juce::CriticalSection childLock;
    std::atomic<pid_t> childPid { 0 };
    /** Set while this object closes the connection itself. */
    std::atomic<bool> closingOurselves { false };
    /** The current child's loss was recorded (by the watch or the framework). */
    std::atomic<bool> lossRecorded { false };

    JUCE_DECLARE_NON_COPYABLE (Superprocess)
};

} // namespace sorvel
