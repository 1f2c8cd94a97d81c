#pragma once

namespace sorvel
{

/** The one exit-code rule of a command-line batch run, tested in order:
    a configuration error (cause 4) or no input at all gives 2; a cancelled
    run (cause 1) 130; a fatal stop (3), a fail-fast stop (2), a failed
    report write or any failed file 1; a negative count (or total) 1; otherwise 0 when
    the four outcome counts add up to 0 (a dry run) or to the total, else 1.
    The cause is numbered as TerminationCause numbers it. */
int computeBatchExitCode (int terminationCause, int totalFiles, int successfulFiles, int failedFiles, int skippedFiles,
                          int cancelledFiles, bool reportWriteFailed) noexcept;

} // namespace sorvel
