#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdint>

/** Fault and interrupt handling of the process: the signal handlers that
    write the crash record into the pending-crash marker, the marker file this
    process holds, the console-interrupt signals and the stack capture of a
    stuck thread.

    Everything a handler does after a fault works in a damaged process: no
    allocation, no lock, texts built in fixed buffers on the stack, the marker
    opened and locked in advance and written with plain write calls. */
namespace sorvel::platform
{

/** Takes this process's pending-crash marker. markerFile is the shared
    ".crash_pending"; the marker is opened, locked with flock for the life of
    the process and emptied. A non-empty marker that nobody holds is a crashed
    run's record: it is first renamed ".crash_pending.<pid of its record>"
    (".<n>" appended while taken), never truncated. When a live process holds
    ".crash_pending", this process takes ".crash_pending.<own pid>" instead.
    Returns the file now held, or an empty file when none could be opened.
    A second call while a marker is held returns that marker. */
juce::File acquirePendingCrashMarker (const juce::File& markerFile);

/** This process's id. */
int currentProcessId() noexcept;

/** The marker file this process holds, or an empty file. */
juce::File getHeldCrashMarker();

/** True when file is the marker this process holds (same path). */
bool isHeldCrashMarker (const juce::File& file);

/** Empties the held marker (the file stays, so later records of the session
    still land in it). */
void truncateHeldCrashMarker();

/** Clean exit: deletes the held marker file, unless another live process
    holds the file now at that path, and releases it. Nothing else is
    deleted. */
void releasePendingCrashMarker();

/** The process-wide crash entry flag: every crash path writes only when it
    changes it from 0 to 1, so one record is written per process. */
std::atomic<int>& crashEntryFlag() noexcept;

/** Installs the fault handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE with
    SA_ONSTACK, SIGABRT) and the terminate handler. versionText is copied
    into fixed storage for the record's "version:" line. The calling thread
    gets an alternate signal stack, so a stack overflow there still reaches
    the handler. A record is written only while a marker is held. */
void installFaultHandlers (const char* versionText);

/** Restores the default actions and the previous terminate handler, and
    resets the crash entry flag. */
void uninstallFaultHandlers();

/** SIGINT, SIGTERM and SIGHUP call onInterrupt (which must be
    async-signal-safe); SIGPIPE is ignored. Idempotent. */
void installInterruptHandlers (void (*onInterrupt)() noexcept);

/** Blocks the calling thread until isInterrupted returns true, waking only
    for delivered signals (no polling, no lost wake-up). The interrupt
    handlers must be installed. */
void waitForInterruptSignal (bool (*isInterrupted)() noexcept);

/** Remembers the calling thread as the one captureStashedThreadStack
    samples (the message thread, stashed by its watchdog). */
void stashThreadForStackCapture();

/** True once a thread was stashed. */
bool hasStashedThreadForStackCapture() noexcept;

/** Samples the stashed thread's call stack: up to maxFrames instruction
    addresses, innermost first. Returns the number of frames, or -1 when no
    thread is stashed and -2 when the signal could not be delivered or the
    thread did not answer within 200 ms. Not reentrant: one capture at a
    time (the watchdog's thread). */
int captureStashedThreadStack (std::uint64_t* frames, int maxFrames);

} // namespace sorvel::platform
