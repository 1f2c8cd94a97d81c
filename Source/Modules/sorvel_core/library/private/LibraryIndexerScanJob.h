#pragma once

// The scan job of LibraryIndexer. Private to the library module.

#include <sorvel_core/library/LibraryIndexer.h>
#include <sorvel_core/library/BwfMetadataReader.h>
#include <sorvel_core/library/UcsFilenameParser.h>
#include <atomic>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace sorvel::library
{

/** One scan of one root on a pool thread. Everything but the cancel request
    belongs to that thread. */
class LibraryIndexer::ScanJob : public juce::ThreadPoolJob
{
public:
    ScanJob (LibraryDatabase& database, juce::int64 rootId, bool resumable, ProgressCallback onProgress);

    JobStatus runJob() override;

    /** Any thread. */
    void requestCancel() noexcept { cancelRequested.exchange (true); }

    /** One file waiting for the next commit. */
    struct PendingFileRow
    {
        juce::String relativePath, filename;
        juce::int64 fileSize = 0, mtime = 0;
        double durationSec = 0.0;
        juce::int32 sampleRate = 0, channels = 0, bitDepth = 0;
        juce::String format, availability;
        UcsFilenameParts ucs;
        juce::String readerDescription, readerOriginator, readerOriginatorReference;
        BwfMetadata bwf;
        bool readByReader = false;
    };

    /** One file that could not be indexed. */
    struct QuarantineEntry
    {
        juce::String fullPath, errorCategory, errorMessage;
        bool isReattempt = false;
    };

    /** A file's id and the texts the full-text rows take from other tables. */
    struct ResolvedFile
    {
        juce::int64 id = 0;
        juce::String notes, nativeTags;
    };
    using ResolvedIds = std::unordered_map<juce::String, ResolvedFile>;

    // Per-file indexing and the batch commit.
    void processFile (const juce::File& file, const juce::String& relativePath);
    void quarantineFile (const juce::File& file, const juce::String& category, const juce::String& message);
    juce::int64 countNewQuarantines() const;
    juce::Result commitBatchClosure (LibraryDatabase::WriteTxn& txn, juce::int64 discovered, juce::int64 indexed,
                                     juce::int64 quarantined, const juce::String& lastPathValue, juce::int64 lastMtime);
    juce::Result writeFtsRows (LibraryDatabase::WriteTxn& txn, const juce::String& table, const ResolvedIds& resolved);
    juce::Result writeCapabilityRollup (LibraryDatabase::WriteTxn& txn);

private:
    struct KnownFile
    {
        juce::int64 mtime = 0, fileSize = 0;
        juce::String availability;
        juce::int64 metadataReaderVersion = 0;
    };

    bool shouldStop();
    void report (ScanPhase phase, ScanState state);
    bool resolveRoot (juce::File& root);
    void probeAndMarkRunning (const juce::File& root);
    void loadSkipSet();
    bool walkRoot (const juce::File& root);
    /** Skips, or indexes and maybe commits, one file found by the walk; false ends the walk. */
    bool visitFile (const juce::File& root, const juce::File& file);
    bool maybeCommitBatch (bool force);
    juce::Result commitPending (juce::int64& discovered, juce::int64& indexed, juce::int64& quarantined);
    void clearPending();
    void flushAndPause();
    void writePaused (const juce::String& reason);
    void writeFailed (const juce::String& reason);
    void markDeletedAsMissing (const juce::File& root);
    void finalizeComplete();

    LibraryDatabase& db;
    const juce::int64 rootId;
    const bool resumable;
    const ProgressCallback onProgress;
    std::atomic<bool> cancelRequested { false };

    std::unordered_map<juce::String, KnownFile> knownFiles;
    std::set<juce::String> quarantinedThisRun;
    std::set<juce::String> priorQuarantined;
    std::set<juce::String> seen;

    std::vector<juce::String> pendingUnquarantine;
    std::vector<PendingFileRow> pendingRows;
    std::vector<QuarantineEntry> pendingQuarantine;

    juce::int64 priorGeneration = 0, priorDiscovered = 0, priorIndexed = 0, priorQuarantinedCount = 0;
    juce::int64 filesDiscovered = 0, filesIndexed = 0, filesQuarantined = 0, filesSkipped = 0, cloudStubs = 0;
    juce::int64 scanGeneration = 0;
    juce::String lastPath;
    juce::StringArray readableExtensions;
};

} // namespace sorvel::library
