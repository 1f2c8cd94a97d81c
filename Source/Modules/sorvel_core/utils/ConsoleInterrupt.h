#pragma once

/** The process-wide console interrupt flag. The standalone batch path's
    signal handlers (SIGINT, SIGTERM, SIGHUP) set it; every batch loop, job
    and render asks it through the batch's cancellation test and ends with
    exit code 130. Setting it is async-signal-safe (a lock-free atomic store).
    A run never clears it: once the user has asked to stop, the process
    stops. */
namespace sorvel
{

bool isConsoleInterruptRequested() noexcept;

/** Sets the flag; safe to call from a signal handler. */
void requestConsoleInterrupt() noexcept;

/** Clears the flag (built-in suites only, between cases). */
void resetConsoleInterruptForTesting() noexcept;

} // namespace sorvel
