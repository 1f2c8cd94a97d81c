#include "CrashHandler.h"
#include "AppVersion.h"
#include "CrashReportStore.h"
#include <sorvel_core/platform/Crash.h>
#include <mutex>

namespace sorvel
{

namespace
{
std::atomic<bool> crashHandlerInstalled { false };
std::mutex crashHandlerInstallMutex;
} // namespace

void CrashHandler::install()
{
    const std::lock_guard<std::mutex> guard (crashHandlerInstallMutex);
    if (crashHandlerInstalled.load())
        return;

    const auto marker = platform::acquirePendingCrashMarker (CrashReportStore::getPendingMarkerFile());
    platform::installFaultHandlers (getVersionString().toRawUTF8());
    crashHandlerInstalled.store (true);

    if (marker == juce::File())
        juce::Logger::writeToLog ("WARNING: CrashHandler failed to pre-open marker file");
    else if (juce::Logger::getCurrentLogger() != nullptr) // a plain run's console stays as it was
        juce::Logger::writeToLog (describeRecordDestination());
}

juce::String CrashHandler::describeRecordDestination()
{
    const auto marker = platform::getHeldCrashMarker();
    if (marker == juce::File())
        return "CrashHandler: no crash marker is held; a fault leaves no record";
    return "CrashHandler: a fault leaves a text crash record in " + marker.getFullPathName() + " (no minidump on this platform)";
}

void CrashHandler::uninstall()
{
    const std::lock_guard<std::mutex> guard (crashHandlerInstallMutex);
    if (! crashHandlerInstalled.load())
        return;

    platform::uninstallFaultHandlers();
    platform::releasePendingCrashMarker();
    crashHandlerInstalled.store (false);
}

bool CrashHandler::isInstalled() noexcept
{
    return crashHandlerInstalled.load();
}

bool CrashHandler::hasPendingCrashMarker()
{
    const auto marker = CrashReportStore::getPendingMarkerFile();
    return marker.existsAsFile() && marker.loadFileAsString().startsWith ("SORVEL_CRASH");
}

CrashInfo CrashHandler::parseCrashMarker()
{
    const auto marker = CrashReportStore::getPendingMarkerFile();
    return CrashInfo::parse (marker.existsAsFile() ? marker.loadFileAsString() : juce::String());
}

void CrashHandler::deleteCrashMarker()
{
    const auto marker = CrashReportStore::getPendingMarkerFile();
    if (platform::isHeldCrashMarker (marker) && marker.existsAsFile())
    {
        platform::truncateHeldCrashMarker();
        return;
    }
    marker.deleteFile();
}

std::atomic<int>* CrashHandler::getCrashHandlerEntryFlag() noexcept
{
    return &platform::crashEntryFlag();
}

juce::String CrashHandler::getExceptionCodeName (std::uint32_t code)
{
    switch (code)
    {
        case 0x2FFFFFFCu: return "Invalid CRT parameter (_invalid_parameter)";
        case 0x2FFFFFFDu: return "Pure virtual function call (_purecall)";
        case 0x2FFFFFFEu: return "abort() / SIGABRT";
        case 0xC0000005u: return "EXCEPTION_ACCESS_VIOLATION";
        case 0xC000001Du: return "EXCEPTION_ILLEGAL_INSTRUCTION";
        case 0xC0000025u: return "STATUS_NONCONTINUABLE_EXCEPTION";
        case 0xC0000094u: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case 0xC00000FDu: return "EXCEPTION_STACK_OVERFLOW";
        case 0xC0000374u: return "STATUS_HEAP_CORRUPTION";
        case 0xC0000409u: return "STATUS_STACK_BUFFER_OVERRUN";
        default: break;
    }
    return "Exception 0x" + juce::String::toHexString ((juce::int64) code).toUpperCase().paddedLeft ('0', 8);
}

juce::String CrashHandler::getSignalName (int signalNumber)
{
    switch (signalNumber)
    {
        case 4:  return "SIGILL";
        case 6:  return "SIGABRT";
        case 8:  return "SIGFPE";
        case 7:  // SIGBUS here; 10 is its number in records of other systems
        case 10: return "SIGBUS";
        case 11: return "SIGSEGV";
        default: break;
    }
    return "Signal " + juce::String (signalNumber);
}

juce::String CrashHandler::getSignalCodeDescription (int signalNumber, int signalCode)
{
    struct Row { int signalNumber, code; const char* text; };
    static constexpr Row rows[] = {
        { 11, 1, "address not mapped" },        { 11, 2, "invalid permissions" },
        { 10, 1, "invalid address alignment" }, { 10, 2, "nonexistent physical address" },
        { 10, 3, "object-specific hardware error" },
        { 7, 1, "invalid address alignment" },  { 7, 2, "nonexistent physical address" },
        { 7, 3, "object-specific hardware error" },
        { 8, 1, "integer divide by zero" },     { 8, 3, "float divide by zero" },
        { 8, 7, "invalid float operation" },
        { 4, 1, "illegal opcode" },             { 4, 5, "privileged opcode" },
    };
    for (auto& r : rows)
        if (r.signalNumber == signalNumber && r.code == signalCode)
            return r.text;
    return {};
}

} // namespace sorvel
