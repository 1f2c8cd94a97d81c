#include "ConsoleInterrupt.h"
#include <atomic>

namespace sorvel
{

static std::atomic<bool> consoleInterruptRequested { false };
static_assert (std::atomic<bool>::is_always_lock_free, "the interrupt flag is set from signal handlers");

bool isConsoleInterruptRequested() noexcept    { return consoleInterruptRequested.load (std::memory_order_acquire); }
void requestConsoleInterrupt() noexcept        { consoleInterruptRequested.store (true, std::memory_order_release); }
void resetConsoleInterruptForTesting() noexcept { consoleInterruptRequested.store (false, std::memory_order_release); }

} // namespace sorvel
