#include "PluginScannerSubprocess.h"
#include "PluginArchitectureCheck.h"
#include "PluginIdentifierRules.h"
#include "ScannerMessages.h"
#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_core/utils/PathResolution.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace sorvel
{

namespace
{
    constexpr int scannerChildFatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

    /** Appends text to buffer at pos; never past the end. */
    int scannerChildAppend (char* buffer, int bufferSize, int pos, const char* text) noexcept
    {
        while (*text != 0 && pos < bufferSize)
            buffer[pos++] = *text++;
        return pos;
    }

    const char* scannerChildSignalName (int signalNumber) noexcept
    {
        switch (signalNumber)
        {
            case SIGSEGV: return "SIGSEGV";
            case SIGBUS:  return "SIGBUS";
            case SIGILL:  return "SIGILL";
            case SIGFPE:  return "SIGFPE";
            case SIGABRT: return "SIGABRT";
            default:      return "unknown";
        }
    }

    /** Runs on the faulting thread with the heap possibly broken: a stack
        buffer, one write, then the default action of the signal. */
    void scannerChildCrashHandler (int signalNumber)
    {
        char line[96];
        const auto length = PluginScannerSubprocess::formatSignalCrashLine (signalNumber, line, (int) sizeof (line));
        [[maybe_unused]] const auto written = ::write (STDERR_FILENO, line, (size_t) length);
        ::signal (signalNumber, SIG_DFL);
        ::raise (signalNumber);
    }

    std::atomic<bool> scannerChildSetUp { false };
}

//==============================================================================
int PluginScannerSubprocess::formatSignalCrashLine (int signalNumber, char* buffer, int bufferSize) noexcept
{
    char digits[12];
    int numDigits = 0;
    auto value = (unsigned int) (signalNumber < 0 ? 0 : signalNumber);

    do
    {
        digits[numDigits++] = (char) ('0' + value % 10);
        value /= 10;
    } while (value != 0 && numDigits < (int) sizeof (digits));

    int pos = scannerChildAppend (buffer, bufferSize, 0, "SORVEL_SUBPROCESS_CRASH: signal=");

    while (numDigits > 0 && pos < bufferSize)
        buffer[pos++] = digits[--numDigits];

    pos = scannerChildAppend (buffer, bufferSize, pos, " (");
    pos = scannerChildAppend (buffer, bufferSize, pos, scannerChildSignalName (signalNumber));
    return scannerChildAppend (buffer, bufferSize, pos, ")\n");
}

int PluginScannerSubprocess::formatExceptionCrashLine (juce::uint32 code, char* buffer, int bufferSize) noexcept
{
    int pos = scannerChildAppend (buffer, bufferSize, 0, "SORVEL_SUBPROCESS_CRASH: Windows exception code=0x");

    for (int shift = 28; shift >= 0 && pos < bufferSize; shift -= 4)
        buffer[pos++] = "0123456789ABCDEF"[(code >> shift) & 0xF];

    return scannerChildAppend (buffer, bufferSize, pos, "\n");
}

void PluginScannerSubprocess::installCrashFilter()
{
    for (auto s : scannerChildFatalSignals)
    {
        struct sigaction action {};
        action.sa_handler = scannerChildCrashHandler;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction (s, &action, nullptr);
    }
}

void PluginScannerSubprocess::removeCrashFilter()
{
    for (auto s : scannerChildFatalSignals)
        ::signal (s, SIG_DFL);
}

//==============================================================================
void PluginScannerSubprocess::handleConnectionLost()
{
    logLine (LogLevelInfo, "PluginScannerSubprocess", "Connection to the parent ended; leaving");
    ::_exit (0);
}

void PluginScannerSubprocess::handleMessageFromCoordinator (const juce::MemoryBlock& message)
{
    int type = 0;
    juce::String payload;

    if (! parseMessage (message, type, payload) || type != ScanRequest)
        return;

    const auto request = juce::JSON::parse (payload);
    auto* object = request.getDynamicObject();

    if (object == nullptr || request.isArray())
        return;

    const auto file = object->getProperty ("file").toString();
    const auto format = object->getProperty ("format").toString();

    if (file.isEmpty() || format.isEmpty())
    {
        sendScanError ("Invalid scan request");
        return;
    }

    scanAndReply (file, format);
}

std::unique_ptr<juce::AudioPluginFormat> PluginScannerSubprocess::createFormatForName (const juce::String& name)
{
    if (name == "VST3")
        return std::make_unique<juce::VST3PluginFormat>();

    return {};
}

void PluginScannerSubprocess::scanAndReply (const juce::String& file, const juce::String& formatName)
{
    currentScanFile = file;
    auto format = createFormatForName (formatName);

    if (format == nullptr)
    {
        sendScanError ("Unknown plugin format: " + formatName);
        currentScanFile.clear();
        return;
    }

    try
    {
        SORVEL_TRACE ("SORVEL_PLUGIN_SCAN_TRACE", "PluginScannerSubprocess", "About to scan " + file);

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, file);

        if (found.isEmpty())
        {
            juce::String reason;

            if (classifyPluginIdentifier (file) == 0)
                reason = checkPluginArchitecture (resolvePathToFile (file));

            sendScanError (reason.isNotEmpty() ? reason : juce::String ("No plugins found in file"));
        }
        else
        {
            sendScanResult (found);
        }
    }
    catch (const std::exception& e)
    {
        sendScanError ("Exception during scan: " + juce::String (e.what()));
    }
    catch (...)
    {
        sendScanError ("Unknown exception during scan");
    }

    format.reset();
    currentScanFile.clear();
}

void PluginScannerSubprocess::sendScanError (const juce::String& text)
{
    sendReply (createScanMessage (ScanError, text));
}

void PluginScannerSubprocess::sendScanResult (const juce::OwnedArray<juce::PluginDescription>& found)
{
    juce::XmlElement plugins ("plugins");

    for (auto* description : found)
        plugins.addChildElement (description->createXml().release());

    sendReply (createScanMessage (ScanResult, plugins.toString()));
}

//==============================================================================
bool isRunningAsPluginScannerChild()
{
    return scannerChildSetUp.load();
}

bool isPluginScannerChildCommandLine (const juce::StringArray& arguments)
{
    const auto prefix = juce::String ("--") + PluginScannerSubprocess::processIdentifier + ":";

    for (auto& a : arguments)
        if (a.startsWith (prefix))
            return true;

    return false;
}

int runPluginScannerChild (const juce::String& commandLine)
{
    const auto logs = getAppDataFolder().getChildFile ("logs");
    logs.createDirectory();

    const auto logFile = logs.getChildFile ("plugin_scanner_subprocess_"
                                            + juce::Time::getCurrentTime().formatted ("%Y%m%d_%H%M%S")
                                            + "_" + juce::String ((int) ::getpid()) + ".log");

    // The file logger first: it may rewrite the file it opens, and the
    // streams below must point at the file that stays.
    static std::unique_ptr<juce::FileLogger> logger;
    logger = std::make_unique<juce::FileLogger> (logFile, "Plugin Scanner Subprocess", 1024 * 1024);
    juce::Logger::setCurrentLogger (logger.get());

    // Both standard streams go to the log: the parent reads neither, a chatty
    // plug-in must not fill a pipe, and the crash line has to survive.
    const int fd = ::open (logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    if (fd >= 0)
    {
        ::dup2 (fd, STDOUT_FILENO);
        ::dup2 (fd, STDERR_FILENO);
        ::close (fd);
    }

    logLine (LogLevelInfo, "PluginScannerSubprocess", "Running as plugin scanner subprocess");

    if (scannerChildSetUp.exchange (true))
    {
        logLine (LogLevelError, "PluginScannerSubprocess", "CRITICAL ERROR: Recursive subprocess spawn detected! Exiting immediately.");
        return 1;
    }

    PluginScannerSubprocess::installCrashFilter();
    juce::ScopedJuceInitialiser_GUI framework;
    auto child = std::make_unique<PluginScannerSubprocess>();

    if (! child->initialiseFromCommandLine (commandLine, PluginScannerSubprocess::processIdentifier))
    {
        logLine (LogLevelError, "PluginScannerSubprocess",
                 "ERROR: Plugin scanner subprocess failed to connect; exe="
                   + juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName()
                   + "; uniqueId=" + PluginScannerSubprocess::processIdentifier
                   + "; commandLine='" + commandLine + "'; likely pipe-name extraction or parent IPC setup failed");
        juce::Logger::setCurrentLogger (nullptr);
        return 1;
    }

    // Only the message loop from here: the framework's kill message is
    // delivered through it, and the connection's own end leaves by _exit.
    juce::MessageManager::getInstance()->runDispatchLoop();
    ::_exit (0);
}

} // namespace sorvel
