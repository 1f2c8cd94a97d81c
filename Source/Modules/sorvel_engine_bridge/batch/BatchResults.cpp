#include "BatchResults.h"

#include <sorvel_core/cli/BatchExitCode.h>

namespace sorvel
{

int computeCliExitCode (const ProcessingResults& r, bool reportWriteFailed)
{
    return computeBatchExitCode ((int) r.terminationCause, r.totalFiles, r.successfulFiles, r.failedFiles, r.skippedFiles,
                                 r.cancelledFiles, reportWriteFailed);
}

} // namespace sorvel
