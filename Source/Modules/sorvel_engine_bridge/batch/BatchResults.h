#pragma once

#include <sorvel_core/cli/BatchProcessingErrorCollector.h>

#include <memory>

namespace sorvel
{

/** Why a batch run ended; the command line turns it into its exit code. */
enum class TerminationCause : int
{
    Completed = 0,
    Cancelled = 1,
    FailFast = 2,
    Fatal = 3,
    ConfigError = 4
};

/** The outcome of one input file. */
enum class RenderResult : int
{
    Success = 0,
    Failed = 1,
    Skipped = 2,
    Cancelled = 3
};

/** What executeProcessing returns: the counts of one run, why it ended, one
    line per problem and the categorised errors for the error report.
    Moved, never copied. */
struct ProcessingResults
{
    ProcessingResults() = default;
    ProcessingResults (ProcessingResults&&) = default;
    ProcessingResults& operator= (ProcessingResults&&) = default;

    int totalFiles = 0;
    int successfulFiles = 0;
    int failedFiles = 0;
    int skippedFiles = 0;      ///< counts as success for the exit code
    int cancelledFiles = 0;
    TerminationCause terminationCause = TerminationCause::Completed;
    juce::StringArray errors;
    double processingTimeSeconds = 0.0;
    std::unique_ptr<BatchProcessingErrorCollector> errorCollector = std::make_unique<BatchProcessingErrorCollector>();

    /** The four outcome counts added up. */
    int finishedFiles() const noexcept { return successfulFiles + failedFiles + skippedFiles + cancelledFiles; }
};

/** The exit code of a batch run: computeBatchExitCode (sorvel_core/cli/BatchExitCode.h)
    on the results' cause and counts. */
int computeCliExitCode (const ProcessingResults& results, bool reportWriteFailed);

} // namespace sorvel
