#include "AppShutdownFlag.h"
#include <atomic>

namespace sorvel
{

static std::atomic<bool> appShuttingDown { false };

bool isAppShuttingDown() noexcept        { return appShuttingDown.load (std::memory_order_relaxed); }
void markAppShuttingDown() noexcept      { appShuttingDown.store (true, std::memory_order_relaxed); }
void resetAppShuttingDown() noexcept     { appShuttingDown.store (false, std::memory_order_relaxed); }

} // namespace sorvel
