#include "BatchResults.h"

namespace sorvel
{

int computeCliExitCode (const ProcessingResults& r, bool reportWriteFailed)
{
    if (r.terminationCause == TerminationCause::ConfigError || r.totalFiles == 0)
        return 2;
    if (r.terminationCause == TerminationCause::Cancelled)
        return 130;
    if (r.terminationCause == TerminationCause::Fatal || reportWriteFailed || r.terminationCause == TerminationCause::FailFast
        || r.failedFiles > 0 || r.successfulFiles < 0)
        return 1;
    if (r.skippedFiles < 0 || r.cancelledFiles < 0 || r.totalFiles < 0)
        return 1;
    const auto finished = r.finishedFiles();
    return (finished == 0 || finished == r.totalFiles) ? 0 : 1;
}

} // namespace sorvel
