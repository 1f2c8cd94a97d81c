#include "BatchExitCode.h"

namespace sorvel
{

int computeBatchExitCode (int cause, int total, int successful, int failed, int skipped, int cancelled,
                          bool reportWriteFailed) noexcept
{
    constexpr int cancelledCause = 1, failFastCause = 2, fatalCause = 3, configErrorCause = 4;

    if (cause == configErrorCause || total == 0)
        return 2;
    if (cause == cancelledCause)
        return 130;
    if (cause == fatalCause || reportWriteFailed || cause == failFastCause || failed > 0)
        return 1;
    if (total < 0 || successful < 0 || failed < 0 || skipped < 0 || cancelled < 0)
        return 1;

    // Skipped files count as success: a re-run whose outputs all exist is fine.
    const int finished = successful + failed + skipped + cancelled;
    return (finished == 0 || finished == total) ? 0 : 1;
}

} // namespace sorvel
