#include "LibraryAnalysisWorker.h"
#include "FileLoudnessMeasurement.h"
#include "LibraryBindText.h"
#include "LibraryLog.h"
#include "LibraryQueuedPass.h"
#include "PoolJobRelease.h"
#include <sorvel_core/utils/AppShutdownFlag.h>

namespace sorvel::library
{
namespace
{
constexpr const char* kAnalysisComponent = "LibraryAnalysisWorker";
constexpr const char* kAnalysisVersion = "1";
constexpr const char* kAnalysisClaimLimit = "32";

constexpr const char* kAnalysisClaimSql =
    "SELECT af.id, af.relative_path, af.file_size, af.mtime FROM audio_files af "
    "LEFT JOIN audio_analysis aa ON aa.file_id = af.id "
    "WHERE af.root_id = ? AND af.id > ? AND af.availability='ok' AND (aa.file_id IS NULL OR aa.analysis_status='pending' "
    "OR aa.analysis_version != ? OR aa.analyzed_mtime != af.mtime OR aa.analyzed_file_size != af.file_size) "
    "ORDER BY af.id LIMIT ?";

constexpr const char* kAnalysisInsertHead =
    "INSERT INTO audio_analysis (file_id, analysis_version, analyzed_file_size, analyzed_mtime, lufs_integrated, "
    "true_peak_dbfs, rms_dbfs, analysis_status, analysis_error, computed_at) ";

constexpr const char* kAnalysisCompleteTail =
    "VALUES (?,?,?,?,?,?,?,?,?,?) ON CONFLICT(file_id) DO UPDATE SET analysis_version=excluded.analysis_version, "
    "analyzed_content_hash=NULL, analyzed_file_size=excluded.analyzed_file_size, analyzed_mtime=excluded.analyzed_mtime, "
    "lufs_integrated=excluded.lufs_integrated, true_peak_dbfs=excluded.true_peak_dbfs, rms_dbfs=excluded.rms_dbfs, "
    "analysis_status=excluded.analysis_status, analysis_error=excluded.analysis_error, computed_at=excluded.computed_at";

constexpr const char* kAnalysisFailedTail =
    "VALUES (?,?,?,?,NULL,NULL,NULL,'failed',?,?) ON CONFLICT(file_id) DO UPDATE SET analysis_version=excluded.analysis_version, "
    "analyzed_content_hash=NULL, analyzed_file_size=excluded.analyzed_file_size, analyzed_mtime=excluded.analyzed_mtime, "
    "lufs_integrated=NULL, true_peak_dbfs=NULL, rms_dbfs=NULL, analysis_status='failed', "
    "analysis_error=excluded.analysis_error, computed_at=excluded.computed_at";
} // namespace

//==============================================================================
/** One analysis pass over one root. */
class LibraryAnalysisWorker::AnalysisJob : public juce::ThreadPoolJob
{
public:
    AnalysisJob (LibraryDatabase& database, juce::int64 root, ProgressCallback callback)
        : juce::ThreadPoolJob (kAnalysisComponent), db (database), rootId (root), onProgress (std::move (callback))
    {
    }

    JobStatus runJob() override
    {
        analyze();
        return jobHasFinished;
    }

    void requestCancel() { cancelRequested.exchange (true); }

private:
    using AnalysisPass = LibraryQueuedPass<FileMeasurement>;

    bool shouldStop() { return cancelRequested.load() || shouldExit() || isAppShuttingDown(); }

    void analyze()
    {
        AnalysisPass pass;
        pass.shouldStop = [this] { return shouldStop(); };
        pass.claim = [this] (juce::int64 lastId, std::vector<ClaimedFile>& claimed)
        {
            return queryClaimedFiles (db, kAnalysisClaimSql,
                                      { integerBindText (rootId), integerBindText (lastId), kAnalysisVersion, kAnalysisClaimLimit },
                                      claimed);
        };
        pass.handleFile = [this] (const juce::File& file) { return measureFileLoudness (file, [this] { return shouldStop(); }); };
        pass.writeBatch = [this] (const AnalysisPass::Batch& batch) { return flushBatch (batch); };
        pass.report = [this] (LibraryPassState state) { report (state); };
        pass.run (db, rootId, kAnalysisComponent);
    }

    juce::Result flushBatch (const AnalysisPass::Batch& batch)
    {
        const auto computedAt = integerBindText (libraryNowMs());
        std::vector<juce::StringArray> complete, failed;
        for (auto& p : batch)
        {
            const auto& c = p.claimed;
            const auto& m = p.outcome;
            if (m.ok)
                complete.push_back ({ integerBindText (c.fileId), kAnalysisVersion, integerBindText (c.fileSize), integerBindText (c.mtime),
                                      doubleBindText (m.lufsIntegrated), doubleBindText (m.truePeakDbfs), doubleBindText (m.rmsDbfs),
                                      "complete", "", computedAt });
            else
                failed.push_back ({ integerBindText (c.fileId), kAnalysisVersion, integerBindText (c.fileSize), integerBindText (c.mtime),
                                    clippedWorkerError (m.error), computedAt });
        }

        const auto written = db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn)
        {
            if (! complete.empty())
                if (auto r = txn.execBatch (juce::String (kAnalysisInsertHead) + kAnalysisCompleteTail, complete); r.failed())
                    return r;
            if (! failed.empty())
                if (auto r = txn.execBatch (juce::String (kAnalysisInsertHead) + kAnalysisFailedTail, failed); r.failed())
                    return r;
            return juce::Result::ok();
        });

        if (written.wasOk())
        {
            filesAnalyzed += (juce::int64) complete.size();
            filesFailed += (juce::int64) failed.size();
        }
        return written;
    }

    void report (AnalysisState state)
    {
        if (onProgress != nullptr)
            onProgress ({ state, filesAnalyzed, filesFailed });
    }

    LibraryDatabase& db;
    const juce::int64 rootId;
    ProgressCallback onProgress;
    std::atomic<bool> cancelRequested { false };
    juce::int64 filesAnalyzed = 0;
    juce::int64 filesFailed = 0;
};

//==============================================================================
LibraryAnalysisWorker::LibraryAnalysisWorker (LibraryDatabase& databaseToUse, juce::ThreadPool& poolToUse, ProgressCallback callback)
    : database (databaseToUse), pool (poolToUse), onProgress (std::move (callback))
{
}

LibraryAnalysisWorker::~LibraryAnalysisWorker()
{
    stopAndReleaseJob();
    onProgress = nullptr;
}

juce::Result LibraryAnalysisWorker::startAnalysis (juce::int64 rootId)
{
    {
        std::lock_guard<std::mutex> guard (jobLock);
        if (job != nullptr)
        {
            if (pool.contains (job.get()))
                return juce::Result::fail ("LibraryAnalysisWorker: an analysis is already running");
            job.reset();
        }
    }

    if (auto checked = checkPassCanStart (database, kAnalysisComponent, rootId); checked.failed())
        return checked;

    std::lock_guard<std::mutex> guard (jobLock);
    job = std::make_unique<AnalysisJob> (database, rootId, onProgress);
    pool.addJob (job.get(), false);
    return juce::Result::ok();
}

void LibraryAnalysisWorker::requestCancel()
{
    std::lock_guard<std::mutex> guard (jobLock);
    if (job != nullptr)
        job->requestCancel();
}

bool LibraryAnalysisWorker::isRunning() const
{
    std::lock_guard<std::mutex> guard (jobLock);
    return job != nullptr && pool.contains (job.get());
}

void LibraryAnalysisWorker::stopAndReleaseJob()
{
    AnalysisJob* current = nullptr;
    {
        std::lock_guard<std::mutex> guard (jobLock);
        current = job.get();
    }
    if (current == nullptr)
        return;

    // Not under jobLock: the callback may call requestCancel while we wait.
    removePoolJobAndWait (pool, *current, kAnalysisComponent,
                          "removeJob did not confirm removal within the timeout (teardown bug; waiting for the job to end, "
                          "since it still holds LibraryDatabase&)");

    std::lock_guard<std::mutex> guard (jobLock);
    job.reset();
}

} // namespace sorvel::library
