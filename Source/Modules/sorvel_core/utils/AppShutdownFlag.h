#pragma once

/** The process-wide shutting-down flag. The application's shutdown (and its
    answer to a system quit request) sets it first; user-interface callbacks
    and asynchronous listener dispatch check it and do nothing once it is set.
    Written on the message thread, read from any thread; a reader may see the
    change a moment late. */
namespace sorvel
{

bool isAppShuttingDown() noexcept;

void markAppShuttingDown() noexcept;

/** Clears the flag (built-in suites, between cases). */
void resetAppShuttingDown() noexcept;

} // namespace sorvel
