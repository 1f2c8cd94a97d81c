#include "private/LibraryIndexerScanJob.h"
#include "CloudStubDetector.h"
#include "LibraryBindText.h"
#include "LenientUtf8.h"
#include "LibraryLog.h"
#include "PoolJobRelease.h"
#include <sorvel_core/utils/AppShutdownFlag.h>
#include <sorvel_core/utils/AudioFileExtensions.h>
#include <filesystem>

namespace sorvel::library
{
namespace
{
constexpr const char* kIndexerComponent = "LibraryIndexer";
constexpr int kEntriesBetweenStopChecks = 64;
constexpr size_t kBatchThreshold = 2000;
constexpr size_t kPathsPerMissingUpdate = 500;
constexpr juce::int64 kCurrentMetadataReaderVersion = 1;

} // namespace

//==============================================================================
// LibraryIndexer

LibraryIndexer::LibraryIndexer (LibraryDatabase& databaseToUse, juce::ThreadPool& poolToUse, ProgressCallback callback)
    : database (databaseToUse), pool (poolToUse), onProgress (std::move (callback))
{
}

LibraryIndexer::~LibraryIndexer()
{
    stopScan();
    onProgress = nullptr;
}

juce::Result LibraryIndexer::addRoot (const juce::File& folder, const juce::String& label, juce::int64& rootId)
{
    if (! folder.isDirectory())
        return juce::Result::fail ("root path is not an existing directory: " + folder.getFullPathName());

    return database.addRoot (folder, label, rootId);
}

juce::Result LibraryIndexer::removeRoot (juce::int64 rootId)
{
    return database.removeRoot (rootId);
}

juce::Result LibraryIndexer::startScan (juce::int64 rootId)           { return beginScan (rootId, false); }
juce::Result LibraryIndexer::startResumableScan (juce::int64 rootId)  { return beginScan (rootId, true); }

juce::Result LibraryIndexer::beginScan (juce::int64 rootId, bool resumable)
{
    if (! database.isOpen())
        return juce::Result::fail ("LibraryIndexer: database is not open (the app shell must open() it first)");

    std::lock_guard<std::mutex> guard (jobLock);
    if (job != nullptr)
    {
        if (pool.contains (job.get()))
            return juce::Result::fail ("LibraryIndexer: a scan is already running");
        job.reset();
    }

    job = std::make_unique<ScanJob> (database, rootId, resumable, onProgress);
    pool.addJob (job.get(), false);
    return juce::Result::ok();
}

void LibraryIndexer::cancelScan()
{
    std::lock_guard<std::mutex> guard (jobLock);
    if (job != nullptr)
        job->requestCancel();
}

void LibraryIndexer::pauseScan()
{
    cancelScan();
}

bool LibraryIndexer::isScanRunning() const
{
    std::lock_guard<std::mutex> guard (jobLock);
    return job != nullptr && pool.contains (job.get());
}

void LibraryIndexer::stopScan()
{
    ScanJob* current = nullptr;
    {
        std::lock_guard<std::mutex> guard (jobLock);
        current = job.get();
    }
    if (current == nullptr)
        return;

    // Not under jobLock: the job's callback may call cancelScan while we wait.
    // A stuck job is waited for, never abandoned: it runs on our database.
    removePoolJobAndWait (pool, *current, kIndexerComponent,
                          "removeJob did not confirm removal within the timeout (teardown bug; waiting for the scan job "
                          "to end, since it still holds LibraryDatabase&)");

    std::lock_guard<std::mutex> guard (jobLock);
    job.reset();
}

//==============================================================================
// ScanJob: lifecycle and walk

LibraryIndexer::ScanJob::ScanJob (LibraryDatabase& database, juce::int64 root, bool isResumable, ProgressCallback callback)
    : juce::ThreadPoolJob ("LibraryIndexerScan"),
      db (database), rootId (root), resumable (isResumable), onProgress (std::move (callback))
{
}

bool LibraryIndexer::ScanJob::shouldStop()
{
    return cancelRequested.load() || shouldExit() || isAppShuttingDown();
}

void LibraryIndexer::ScanJob::report (ScanPhase phase, ScanState state)
{
    if (onProgress == nullptr)
        return;

    ScanProgress p;
    p.phase = phase;
    p.rootId = rootId;
    p.filesDiscovered = filesDiscovered;
    p.filesIndexed = filesIndexed;
    p.filesQuarantined = filesQuarantined;
    p.filesSkipped = filesSkipped;
    p.cloudStubs = cloudStubs;
    p.lastPath = lastPath;
    p.scanGeneration = scanGeneration;
    p.state = state;
    onProgress (p);
}

juce::ThreadPoolJob::JobStatus LibraryIndexer::ScanJob::runJob()
{
    juce::File root;
    if (! resolveRoot (root))
    {
        report (ScanPhase::Finishing, ScanState::Failed);
        return jobHasFinished;
    }

    probeAndMarkRunning (root);
    if (shouldStop())
    {
        writePaused ("cancelled");
        return jobHasFinished;
    }

    loadSkipSet();
    if (shouldStop())
    {
        writePaused ("cancelled");
        return jobHasFinished;
    }

    report (ScanPhase::Preparing, ScanState::Running);

    if (! walkRoot (root))
        return jobHasFinished;

    markDeletedAsMissing (root);

    if (shouldStop())
        writePaused ("cancelled");
    else
        finalizeComplete();

    return jobHasFinished;
}

bool LibraryIndexer::ScanJob::resolveRoot (juce::File& root)
{
    juce::String path;
    const auto r = db.queryRows ("SELECT root_path FROM library_roots WHERE id = ? AND is_active = 1", { integerBindText (rootId) },
                                 [&path] (const juce::StringArray& row) { path = row[0]; return false; });

    if (r.failed() || path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File (path).isDirectory())
    {
        writeFailed ("root_unreachable");
        return false;
    }

    root = juce::File (path);
    return true;
}

void LibraryIndexer::ScanJob::probeAndMarkRunning (const juce::File& root)
{
    juce::String writeability ("read_only");
    const auto probe = root.getChildFile ("sorvel-probe-" + integerBindText (libraryNowMs()) + ".tmp");
    if (probe.create().wasOk())
    {
        writeability = "writable";
        probe.deleteFile();
    }

    db.queryRows ("SELECT scan_generation, files_discovered, files_indexed, files_quarantined FROM scan_progress WHERE root_id = ?",
                  { integerBindText (rootId) }, [this] (const juce::StringArray& row)
                  {
                      if (row.size() < 4)
                          return true;
                      priorGeneration = row[0].getLargeIntValue();
                      priorDiscovered = row[1].getLargeIntValue();
                      priorIndexed = row[2].getLargeIntValue();
                      priorQuarantinedCount = row[3].getLargeIntValue();
                      return false;
                  });

    scanGeneration = priorGeneration + 1;

    const auto result = db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn)
    {
        const auto now = integerBindText (libraryNowMs());
        auto r = txn.execBatch ("UPDATE library_roots SET writeability_state = ?, last_probe_at = ?, last_reachable_path = ? WHERE id = ?",
                                { { writeability, now, root.getFullPathName(), integerBindText (rootId) } });
        if (r.failed())
            return r;

        return txn.execBatch ("INSERT INTO scan_progress (root_id, scan_generation, status, started_at, updated_at, files_discovered, "
                              "files_indexed, files_quarantined) VALUES (?, ?, 'running', ?, ?, ?, ?, ?) "
                              "ON CONFLICT(root_id) DO UPDATE SET scan_generation=excluded.scan_generation, status='running', "
                              "updated_at=excluded.updated_at",
                              { { integerBindText (rootId), integerBindText (scanGeneration), now, now, integerBindText (priorDiscovered),
                                  integerBindText (priorIndexed), integerBindText (priorQuarantinedCount) } });
    });

    if (result.failed())
        throttledErrorLog (kIndexerComponent, "mark-running-failed", "probeAndMarkRunning failed: " + result.getErrorMessage());

    filesDiscovered = priorDiscovered;
    filesIndexed = priorIndexed;
    filesQuarantined = priorQuarantinedCount;
}

void LibraryIndexer::ScanJob::loadSkipSet()
{
    db.queryRows ("SELECT relative_path, mtime, file_size, availability, metadata_reader_version FROM audio_files WHERE root_id = ?",
                  { integerBindText (rootId) }, [this] (const juce::StringArray& row)
                  {
                      if (row.size() >= 5)
                          knownFiles[row[0]] = { row[1].getLargeIntValue(), row[2].getLargeIntValue(), row[3], row[4].getLargeIntValue() };
                      return true;
                  });

    db.queryRows ("SELECT full_path FROM scan_quarantine WHERE root_id = ?", { integerBindText (rootId) },
                  [this] (const juce::StringArray& row)
                  {
                      if (row.size() >= 1)
                          (resumable ? priorQuarantined : quarantinedThisRun).insert (row[0]);
                      return true;
                  });
}

bool LibraryIndexer::ScanJob::walkRoot (const juce::File& root)
{
    report (ScanPhase::Walking, ScanState::Running);

    readableExtensions = buildReadableAudioExtensionList();
    juce::int64 entries = 0;

    // Each folder is entered once, however many links lead to it: a link back
    // to a folder above, or two links into the same folder, cannot make the
    // walk go round or multiply. Iterative, so deep trees use no stack.
    std::set<std::string> enteredFolders;
    std::vector<juce::File> folders { root };

    while (! folders.empty())
    {
        const auto folder = folders.back();
        folders.pop_back();

        std::error_code ec;
        const auto identity = std::filesystem::canonical (folder.getFullPathName().toStdString(), ec);
        if (ec || ! enteredFolders.insert (identity.string()).second)
            continue;

        std::vector<juce::File> subfolders;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        {
            if (++entries % kEntriesBetweenStopChecks == 0 && shouldStop())
            {
                flushAndPause();
                return false;
            }

            if (entry.isDirectory())
                subfolders.push_back (entry.getFile());
            else if (! visitFile (root, entry.getFile()))
                return false;
        }

        folders.insert (folders.end(), subfolders.rbegin(), subfolders.rend());
    }

    return maybeCommitBatch (true);
}

bool LibraryIndexer::ScanJob::visitFile (const juce::File& root, const juce::File& file)
{
    // The framework keeps a name's bytes, but a name that is not UTF-8 can be
    // neither stored as text nor searched: such an audio file is quarantined
    // under its path with U+FFFD in place of the stray bytes.
    const auto* pathBytes = file.getFullPathName().toRawUTF8();
    if (! juce::CharPointer_UTF8::isValidString (pathBytes, std::numeric_limits<int>::max()))
    {
        const juce::File readable (decodeUtf8Leniently (pathBytes, std::strlen (pathBytes)));
        if (readableExtensions.contains (readable.getFileExtension().toLowerCase()))
            quarantineFile (readable, "name_not_utf8", "the path is not UTF-8, so it cannot be stored or searched as text");
        return maybeCommitBatch (false);
    }

    if (! readableExtensions.contains (file.getFileExtension().toLowerCase()))
        return true;

    const auto relativePath = file.getRelativePathFrom (root).replaceCharacter ('\\', '/');
    seen.insert (relativePath);

    if (auto known = knownFiles.find (relativePath); known != knownFiles.end())
    {
        const auto& k = known->second;
        if (k.availability == "ok"
            && k.mtime == file.getLastModificationTime().toMilliseconds()
            && k.fileSize == file.getSize()
            && k.metadataReaderVersion >= kCurrentMetadataReaderVersion
            && ! isCloudPlaceholderFile (file))
        {
            ++filesSkipped;
            return true;
        }
    }

    processFile (file, relativePath);
    return maybeCommitBatch (false);
}

juce::Result LibraryIndexer::ScanJob::commitPending (juce::int64& discovered, juce::int64& indexed, juce::int64& quarantined)
{
    const auto rows = (juce::int64) pendingRows.size();
    discovered = filesDiscovered + rows;
    indexed = filesIndexed + rows;
    quarantined = filesQuarantined + countNewQuarantines();
    const auto lastMtime = pendingRows.empty() ? (juce::int64) 0 : pendingRows.back().mtime;
    const auto d = discovered, i = indexed, q = quarantined;

    return db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn)
    {
        return commitBatchClosure (txn, d, i, q, lastPath, lastMtime);
    });
}

void LibraryIndexer::ScanJob::clearPending()
{
    pendingRows.clear();
    pendingQuarantine.clear();
    pendingUnquarantine.clear();
}

bool LibraryIndexer::ScanJob::maybeCommitBatch (bool force)
{
    const auto pending = pendingRows.size() + pendingQuarantine.size();
    if (pending == 0 || (! force && pending < kBatchThreshold))
        return true;

    juce::int64 discovered = 0, indexed = 0, quarantined = 0;
    const auto result = commitPending (discovered, indexed, quarantined);

    if (result.failed())
    {
        const auto error = result.getErrorMessage();
        if (error.contains ("disk is full") || error.contains ("database or disk is full") || error.contains ("[ext=13]"))
        {
            writePaused ("disk_full");
        }
        else
        {
            throttledErrorLog (kIndexerComponent, "batch-commit-failed", "batch commit failed: " + error);
            writePaused ("batch_commit_failed");
        }
        return false;
    }

    filesDiscovered = discovered;
    filesIndexed = indexed;
    filesQuarantined = quarantined;
    clearPending();
    report (ScanPhase::Walking, ScanState::Running);

    if (shouldStop())
    {
        flushAndPause();
        return false;
    }
    return true;
}

void LibraryIndexer::ScanJob::flushAndPause()
{
    if (! pendingRows.empty() || ! pendingQuarantine.empty() || ! pendingUnquarantine.empty())
    {
        juce::int64 discovered = 0, indexed = 0, quarantined = 0;
        if (commitPending (discovered, indexed, quarantined).wasOk())
        {
            filesDiscovered = discovered;
            filesIndexed = indexed;
            filesQuarantined = quarantined;
            clearPending();
        }
    }

    writePaused ("cancelled");
}

void LibraryIndexer::ScanJob::writePaused (const juce::String& reason)
{
    db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn)
    {
        return txn.execBatch ("UPDATE scan_progress SET status='paused', last_error = ?, updated_at = ? WHERE root_id = ?",
                              { { reason, integerBindText (libraryNowMs()), integerBindText (rootId) } });
    });
    report (ScanPhase::Finishing, ScanState::Paused);
}

void LibraryIndexer::ScanJob::writeFailed (const juce::String& reason)
{
    db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn)
    {
        const auto now = integerBindText (libraryNowMs());
        return txn.execBatch ("INSERT INTO scan_progress (root_id, status, started_at, updated_at, last_error) VALUES (?, 'failed', ?, ?, ?) "
                              "ON CONFLICT(root_id) DO UPDATE SET status='failed', last_error=excluded.last_error, updated_at=excluded.updated_at",
                              { { integerBindText (rootId), now, now, reason } });
    });
}

void LibraryIndexer::ScanJob::markDeletedAsMissing (const juce::File& root)
{
    juce::StringArray gone;
    for (const auto& [relativePath, known] : knownFiles)
        if (seen.count (relativePath) == 0 && known.availability != "missing" && ! root.getChildFile (relativePath).existsAsFile())
            gone.add (relativePath);

    if (gone.isEmpty())
        return;

    const auto result = db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn)
    {
        for (int start = 0; start < gone.size(); start += (int) kPathsPerMissingUpdate)
        {
            const int count = juce::jmin ((int) kPathsPerMissingUpdate, gone.size() - start);
            juce::StringArray binds { integerBindText (rootId) };
            juce::StringArray marks;
            for (int i = 0; i < count; ++i)
            {
                binds.add (gone[start + i]);
                marks.add ("?");
            }

            auto r = txn.execBatch ("UPDATE audio_files SET availability='missing' WHERE root_id = ? AND relative_path IN ("
                                        + marks.joinIntoString (",") + ")", { binds });
            if (r.failed())
                return r;
        }
        return juce::Result::ok();
    });

    if (result.failed())
        throttledErrorLog (kIndexerComponent, "mark-missing-failed", "markDeletedAsMissing failed: " + result.getErrorMessage());
}

void LibraryIndexer::ScanJob::finalizeComplete()
{
    report (ScanPhase::Finishing, ScanState::Running);

    const auto result = db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn)
    {
        auto r = txn.execBatch ("UPDATE scan_progress SET status='complete', updated_at = ?, files_discovered = ?, files_indexed = ?, "
                                "files_quarantined = ? WHERE root_id = ?",
                                { { integerBindText (libraryNowMs()), integerBindText (filesDiscovered), integerBindText (filesIndexed),
                                    integerBindText (filesQuarantined), integerBindText (rootId) } });
        if (r.failed())
            return r;
        return writeCapabilityRollup (txn);
    });

    if (result.failed())
        throttledErrorLog (kIndexerComponent, "finalize-complete-failed", "finalizeComplete failed: " + result.getErrorMessage());

    report (ScanPhase::Finishing, ScanState::Complete);
}

} // namespace sorvel::library
