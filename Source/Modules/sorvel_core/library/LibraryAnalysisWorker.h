#pragma once

#include "LibraryWorkerClaims.h"
#include <juce_core/juce_core.h>
#include <mutex>
#include <functional>
#include <memory>

namespace sorvel::library
{

using AnalysisState = LibraryPassState;

/** One report of an analysis pass; the counters count this pass's rows. */
struct AnalysisProgress
{
    AnalysisState state = AnalysisState::Running;
    juce::int64 filesAnalyzed = 0;  ///< 'complete' rows written so far
    juce::int64 filesFailed = 0;    ///< 'failed' rows written so far
};

/** Measures integrated loudness, true peak and RMS of the indexed files of one
    root into audio_analysis, one pass at a time, as a job on the owner's pool.

    A pass claims 32 files at a time whose analysis is missing, pending or
    stale (other version, size or mtime), measures each existing one
    (measureFileLoudness) and writes the batch in one transaction as
    'complete' or 'failed' rows. Files that are not available ('missing',
    'cloud_stub') and quarantined files are never claimed. A cancelled pass
    ends Paused; any later pass carries on where it stopped.

    Threads: the owner calls everything from one thread except requestCancel
    (any thread, the callback included). The callback runs on the pool's
    thread. The database must outlive the worker. */
class LibraryAnalysisWorker
{
public:
    using ProgressCallback = std::function<void (const AnalysisProgress&)>;

    LibraryAnalysisWorker (LibraryDatabase& database, juce::ThreadPool& pool, ProgressCallback onProgress);

    /** Stops a running pass; when the pool has not let it go within 10 s it
        logs, asserts and keeps waiting, because the job uses the database. */
    ~LibraryAnalysisWorker();

    /** Queues a pass over an active root; failures are returned here and
        never reach the callback. */
    juce::Result startAnalysis (juce::int64 rootId);

    /** The running pass ends Paused at its next check. Any thread. */
    void requestCancel();

    /** True while the pool holds the pass's job (queued or running). */
    bool isRunning() const;

    class AnalysisJob;

private:
    void stopAndReleaseJob();

    LibraryDatabase& database;
    juce::ThreadPool& pool;
    ProgressCallback onProgress;
    mutable std::mutex jobLock; // guards the job pointer against requestCancel from other threads
    std::unique_ptr<AnalysisJob> job;

    JUCE_DECLARE_NON_COPYABLE (LibraryAnalysisWorker)
};

} // namespace sorvel::library
