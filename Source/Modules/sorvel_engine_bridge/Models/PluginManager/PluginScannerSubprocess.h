#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace sorvel
{

/**
    The scanner child: a second process of the same executable that scans one
    plug-in file per request, so that a plug-in which crashes or hangs while
    it is described takes only this process down. Requests arrive on the
    connection's own thread and are answered there, strictly one at a time,
    with exactly one ScanResult or ScanError (a block that does not parse,
    another message type or a payload that is not a JSON object get none).

    The process reports its own death by a fatal signal with one crash line
    on its standard error, which the start-up points at the child's log file.
*/
class PluginScannerSubprocess : public juce::ChildProcessWorker
{
public:
    /** The identifier both sides pass to the framework's connection. */
    static constexpr const char* processIdentifier = "plugin-scanner-subprocess";

    PluginScannerSubprocess() = default;
    ~PluginScannerSubprocess() override = default;

    /** Serves one request (connection thread). */
    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override;
    /** Nothing to do: requests carry everything. */
    void handleConnectionMade() override {}
    /** The parent went away or ended us: leave at once. An orderly quit would
        wait for a scan thread that may hang inside a plug-in for ever. */
    void handleConnectionLost() override;

    /** Scans one file and sends exactly one reply. */
    void scanAndReply (const juce::String& file, const juce::String& formatName);
    void sendScanError (const juce::String& text);
    void sendScanResult (const juce::OwnedArray<juce::PluginDescription>& found);

    /** A new VST3 format for "VST3" (exact case); null for any other name. */
    static std::unique_ptr<juce::AudioPluginFormat> createFormatForName (const juce::String& name);

    /** The crash handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT:
        installed by the child's start-up only (never in a process that merely
        builds this object, such as the test runner). */
    static void installCrashFilter();
    static void removeCrashFilter();

    /** The crash line for a fatal signal, "SORVEL_SUBPROCESS_CRASH: signal=11
        (SIGSEGV)" and a line feed, written into buffer without the heap or a
        formatting library (a signal handler calls it). Returns the number of
        bytes (the line is cut to the buffer's size). */
    static int formatSignalCrashLine (int signalNumber, char* buffer, int bufferSize) noexcept;
    /** The crash line of the Windows build for an exception code:
        "SORVEL_SUBPROCESS_CRASH: Windows exception code=0x" then eight
        upper-case hexadecimal digits and a line feed. Same rules as above. */
    static int formatExceptionCrashLine (juce::uint32 code, char* buffer, int bufferSize) noexcept;

protected:
    /** Hands one reply to the parent; the connection by default. */
    virtual bool sendReply (const juce::MemoryBlock& message) { return sendMessageToCoordinator (message); }

private:
    juce::String currentScanFile;
};

/** The child's whole start-up: logs to "logs/plugin_scanner_subprocess_<time>_<pid>.log"
    of the product folder (standard output and error included), refuses a
    second set-up in one process, connects to the parent named on the
    command line and then only runs the message loop. Returns the exit code
    when it cannot connect (1); otherwise the process ends from inside. */
int runPluginScannerChild (const juce::String& commandLine);

/** True in a process that became the scanner child: such a process never
    starts children of its own. */
bool isRunningAsPluginScannerChild();

/** True when the arguments start the scanner child. */
bool isPluginScannerChildCommandLine (const juce::StringArray& arguments);

} // namespace sorvel
