#pragma once

#include "LibraryDatabase.h"
#include <juce_core/juce_core.h>
#include <functional>
#include <memory>
#include <mutex>

namespace sorvel::library
{

enum class ScanPhase : juce::int32 { Preparing = 0, Walking = 1, Finishing = 2 };

/** Running, then exactly one of the three terminal states per scan that started. */
enum class ScanState : juce::int32 { Running = 0, Paused = 1, Complete = 2, Failed = 3 };

/** One progress report of a scan. The three totals are running totals of the
    root across scans (durable in scan_progress); skipped files and cloud stubs
    count this scan only. */
struct ScanProgress
{
    ScanPhase phase = ScanPhase::Preparing;
    juce::int64 rootId = 0;
    juce::int64 filesDiscovered = 0;
    juce::int64 filesIndexed = 0;
    juce::int64 filesQuarantined = 0;
    juce::int64 filesSkipped = 0;
    juce::int64 cloudStubs = 0;
    juce::String lastPath;          ///< relative path of the last file that produced a row
    juce::int64 scanGeneration = 0;
    ScanState state = ScanState::Running;
};

/** Brings the audio_files rows of one library root in line with what lies on
    disk, one scan at a time, as a job on the owner's thread pool.

    A scan walks the root, skips files unchanged since they were last indexed,
    indexes the others and commits them in batches of up to 2000, each batch one
    write transaction. A scan that walks to the end marks vanished files as
    'missing' and records itself complete. Scan state is durable in
    scan_progress: a cancelled, failed or killed scan leaves a consistent
    database and the next scan carries on without duplicate rows.

    Threads: the owner calls everything from one thread, except cancelScan and
    pauseScan (any thread, the progress callback included). The callback runs
    on the pool's thread and must synchronise what it touches. The database
    must outlive the indexer. */
class LibraryIndexer
{
public:
    using ProgressCallback = std::function<void (const ScanProgress&)>;

    LibraryIndexer (LibraryDatabase& database, juce::ThreadPool& pool, ProgressCallback onProgress);

    /** Stops a running scan; when the pool has not let it go within 10 s it
        logs, asserts and keeps waiting (the job uses the database). */
    ~LibraryIndexer();

    /** Registers an existing folder as a root (see LibraryDatabase::addRoot). */
    juce::Result addRoot (const juce::File& folder, const juce::String& label, juce::int64& rootId);

    /** Removes a root and, by cascade, its rows. */
    juce::Result removeRoot (juce::int64 rootId);

    /** Queues a scan of the root; fails when the database is not open or a scan runs. */
    juce::Result startScan (juce::int64 rootId);

    /** The same, with the resumable quarantine bookkeeping: a file quarantined
        before is re-attempted (its row bumped, or deleted once it indexes). */
    juce::Result startResumableScan (juce::int64 rootId);

    /** Asks the running scan to stop at its next check; it ends Paused ("cancelled"). Any thread. */
    void cancelScan();

    /** The same as cancelScan. */
    void pauseScan();

    /** True while the pool holds the scan job (queued or running). */
    bool isScanRunning() const;

    /** Removes the job from the pool (interrupting it) and releases it. */
    void stopScan();

    class ScanJob;

private:
    juce::Result beginScan (juce::int64 rootId, bool resumable);

    LibraryDatabase& database;
    juce::ThreadPool& pool;
    ProgressCallback onProgress;
    mutable std::mutex jobLock; // guards the job pointer against cancelScan from other threads
    std::unique_ptr<ScanJob> job;

    JUCE_DECLARE_NON_COPYABLE (LibraryIndexer)
};

} // namespace sorvel::library
