#pragma once

#include "CrashInfo.h"
#include <atomic>

namespace sorvel
{

/** Leaves evidence when the process dies: a short text record in this
    process's pending-crash marker, written by the fault handlers (SIGSEGV,
    SIGBUS, SIGILL, SIGFPE, SIGABRT, std::terminate) without allocating. The
    record is "SORVEL_CRASH", then "key:value" lines: exception, signal, pid,
    time, version, arch, crashaddr, faultaddr, sigcode, thread, threadname,
    uptime, module, modulebase, framecount and the frames. There is no
    minidump on this platform; the text record is all there is.

    A marker another run left behind is never erased: install keeps it as
    ".crash_pending.<pid of its record>" before taking a fresh one, and a
    process that finds ".crash_pending" held by a live process takes
    ".crash_pending.<own pid>". The next start reads every pending record
    through CrashReportStore::findPendingCrashMarkers. */
class CrashHandler
{
public:
    /** Installs the handlers and takes the marker, once; later calls return
        at once. A marker that cannot be opened is logged as a warning
        (faults then leave no record). */
    static void install();

    /** The name the start-up code uses for install. */
    static void initialize() { install(); }

    /** Orderly end: restores the default handlers, deletes this process's
        own marker (only its own) and allows a later install. */
    static void uninstall();

    /** The name the start-up code uses for uninstall. */
    static void shutdown() { uninstall(); }

    static bool isInstalled() noexcept;

    /** The log line saying where a fault's record goes (and that there is
        no minidump); install writes it when a logger is current, a run's own
        log writes it when it opens. */
    static juce::String describeRecordDestination();

    /** True when ".crash_pending" exists and its text begins with
        "SORVEL_CRASH"; an empty marker is not pending. */
    static bool hasPendingCrashMarker();

    /** ".crash_pending" parsed (the default record when missing, empty or
        foreign). */
    static CrashInfo parseCrashMarker();

    /** Removes ".crash_pending". When it is the marker this process holds,
        it is emptied instead, so later records of the session still land
        in it. A missing marker is no error. */
    static void deleteCrashMarker();

    /** The process-wide crash entry flag: a crash path writes only when it
        changes it from 0 to 1. */
    static std::atomic<int>* getCrashHandlerEntryFlag() noexcept;

    /** Exception code names; any other code reads "Exception 0x" and eight
        upper-case hexadecimal digits. */
    static juce::String getExceptionCodeName (std::uint32_t code);

    /** "SIGILL", "SIGABRT", "SIGFPE", "SIGBUS", "SIGSEGV", else "Signal <n>". */
    static juce::String getSignalName (int signalNumber);

    /** The text of a signal's sub-code ("address not mapped"), or empty. */
    static juce::String getSignalCodeDescription (int signalNumber, int signalCode);

    /** The pseudo exception code of an abort or a terminate call. */
    static constexpr std::uint32_t abortCode = 0x2FFFFFFEu;
};

} // namespace sorvel
