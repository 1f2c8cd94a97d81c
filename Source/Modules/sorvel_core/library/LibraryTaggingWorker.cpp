#include "LibraryTaggingWorker.h"
#include "LibraryBindText.h"
#include "LibraryLog.h"
#include "LibraryQueuedPass.h"
#include "PoolJobRelease.h"
#include "TaggingExcerpt.h"
#include "UcsNameSuggester.h"
#include <cstring>
#include <sorvel_core/utils/AppShutdownFlag.h>

namespace sorvel::library
{
namespace
{
constexpr const char* kTaggingComponent = "LibraryTaggingWorker";
constexpr const char* kTaggingClaimLimit = "32";

constexpr const char* kTaggingClaimSql =
    "SELECT af.id, af.relative_path, af.file_size, af.mtime FROM audio_files af "
    "LEFT JOIN ml_tags ml ON ml.file_id = af.id "
    "WHERE af.root_id = ? AND af.id > ? AND af.availability='ok' AND (ml.file_id IS NULL OR ml.tag_status='pending' "
    "OR ml.model_version != ? OR ml.vocab_version != ? OR ml.analyzed_mtime != af.mtime OR ml.analyzed_file_size != af.file_size) "
    "ORDER BY af.id LIMIT ?";

// A suggestion the user accepted survives every re-tag; a stale embedding is
// cleared and only a new one fills the columns again.
constexpr const char* kTaggingCompleteSql =
    "INSERT INTO ml_tags (file_id, clap_keywords, analyzed_file_size, analyzed_mtime, model_version, vocab_version, tag_status, "
    "tag_error, computed_at, suggested_name, suggested_confidence, suggested_model_version, suggested_vocab_version, "
    "suggestion_status, auto_description) VALUES (?,?,?,?,?,?,'complete',NULL,?,?,?,?,?,?,?) ON CONFLICT(file_id) DO UPDATE SET "
    "clap_keywords=excluded.clap_keywords, analyzed_file_size=excluded.analyzed_file_size, analyzed_mtime=excluded.analyzed_mtime, "
    "model_version=excluded.model_version, vocab_version=excluded.vocab_version, tag_status='complete', tag_error=NULL, "
    "computed_at=excluded.computed_at, audio_embedding=NULL, embedding_dim=NULL, embedding_model_version=NULL, "
    "auto_description=excluded.auto_description, "
    "suggestion_status=CASE WHEN ml_tags.suggestion_status='accepted' THEN 'accepted' ELSE excluded.suggestion_status END, "
    "suggested_name=CASE WHEN ml_tags.suggestion_status='accepted' THEN ml_tags.suggested_name ELSE excluded.suggested_name END, "
    "suggested_confidence=CASE WHEN ml_tags.suggestion_status='accepted' THEN ml_tags.suggested_confidence ELSE excluded.suggested_confidence END, "
    "suggested_model_version=CASE WHEN ml_tags.suggestion_status='accepted' THEN ml_tags.suggested_model_version ELSE excluded.suggested_model_version END, "
    "suggested_vocab_version=CASE WHEN ml_tags.suggestion_status='accepted' THEN ml_tags.suggested_vocab_version ELSE excluded.suggested_vocab_version END";

constexpr const char* kTaggingFailedSql =
    "INSERT INTO ml_tags (file_id, clap_keywords, analyzed_file_size, analyzed_mtime, model_version, vocab_version, tag_status, "
    "tag_error, computed_at, suggestion_status) VALUES (?,'',?,?,?,?,'failed',?,?,'none') ON CONFLICT(file_id) DO UPDATE SET "
    "clap_keywords='', analyzed_file_size=excluded.analyzed_file_size, analyzed_mtime=excluded.analyzed_mtime, "
    "model_version=excluded.model_version, vocab_version=excluded.vocab_version, tag_status='failed', tag_error=excluded.tag_error, "
    "computed_at=excluded.computed_at, auto_description=NULL, audio_embedding=NULL, embedding_dim=NULL, embedding_model_version=NULL";

constexpr const char* kTaggingEmbeddingSql =
    "UPDATE ml_tags SET audio_embedding = ?, embedding_dim = ?, embedding_model_version = ? WHERE file_id = ?";

/** What tagging one file gave. */
struct TagOutcome
{
    bool ok = false;
    bool cancelled = false;
    juce::String keywordText;
    juce::String error;
    juce::String autoDescription;
    juce::String suggestedName;
    float confidence = 0.0f;
    bool hasSuggestion = false;
    juce::int32 consensus = 0;
    std::vector<float> embedding;
};

/** The embedding as stored: 32-bit floats, little-endian, 4 bytes each. */
juce::MemoryBlock taggingEmbeddingBlob (const std::vector<float>& values)
{
    juce::MemoryBlock blob (values.size() * 4);
    auto* out = static_cast<juce::uint32*> (blob.getData());
    for (size_t i = 0; i < values.size(); ++i)
    {
        juce::uint32 bits;
        std::memcpy (&bits, &values[i], 4);
        out[i] = juce::ByteOrder::swapIfBigEndian (bits);
    }
    return blob;
}
} // namespace

//==============================================================================
/** One tagging pass over one root. */
class LibraryTaggingWorker::TaggingJob : public juce::ThreadPoolJob
{
public:
    TaggingJob (LibraryDatabase& database, IAudioTagger& taggerToUse, juce::int32 vocab, juce::int32 level,
                juce::int64 root, ProgressCallback callback)
        : juce::ThreadPoolJob (kTaggingComponent), db (database), tagger (taggerToUse), vocabVersion (vocab),
          confidenceLevel (level), rootId (root), onProgress (std::move (callback))
    {
    }

    JobStatus runJob() override
    {
        tagAll();
        return jobHasFinished;
    }

private:
    using TaggingPass = LibraryQueuedPass<TagOutcome>;

    bool shouldStop() { return shouldExit() || isAppShuttingDown(); }

    void tagAll()
    {
        TaggingPass pass;
        pass.shouldStop = [this] { return shouldStop(); };
        pass.claim = [this] (juce::int64 lastId, std::vector<ClaimedFile>& claimed)
        {
            return queryClaimedFiles (db, kTaggingClaimSql,
                                      { integerBindText (rootId), integerBindText (lastId), integerBindText (tagger.modelVersion()),
                                        integerBindText (vocabVersion), kTaggingClaimLimit },
                                      claimed);
        };
        pass.handleFile = [this] (const juce::File& file) { return tagFile (file); };
        pass.writeBatch = [this] (const TaggingPass::Batch& batch) { return flushBatch (batch); };
        pass.report = [this] (LibraryPassState state)
        {
            if (onProgress != nullptr)
                onProgress ({ state, filesTagged, filesFailed });
        };
        pass.run (db, rootId, kTaggingComponent);
    }

    TagOutcome tagFile (const juce::File& file)
    {
        TagOutcome outcome;
        auto excerpt = decodeTaggingExcerpt (file, [this] { return shouldStop(); });
        if (excerpt.cancelled)
        {
            outcome.cancelled = true;
            return outcome;
        }
        if (! excerpt.ok)
        {
            outcome.error = excerpt.error;
            return outcome;
        }

        AudioTagResult result;
        try
        {
            // A throwing tagger must cost one file, not the process (this is a pool thread).
            result = tagger.tag ({ excerpt.samples.data(), (juce::int32) excerpt.samples.size(), excerpt.sampleRate });
        }
        catch (...)
        {
            outcome.error = "tagger_threw";
            return outcome;
        }

        outcome.keywordText = result.keywords.joinIntoString (" ").trim();
        outcome.embedding = std::move (result.embedding);
        outcome.autoDescription = buildAutoDescription (result.keywords, result.descriptors);
        const auto suggestion = UcsNameSuggester::suggest (result.keywords, result.scores, file.getFileName());
        outcome.suggestedName = suggestion.suggestedName;
        outcome.confidence = suggestion.confidence;
        outcome.hasSuggestion = suggestion.hasSuggestion;
        outcome.consensus = suggestion.consensus;
        outcome.ok = true;
        return outcome;
    }

    juce::Result flushBatch (const TaggingPass::Batch& batch)
    {
        const auto model = integerBindText (tagger.modelVersion());
        const auto vocab = integerBindText (vocabVersion);
        const auto computedAt = integerBindText (libraryNowMs());
        std::vector<juce::StringArray> complete, failed, nativeTags;
        std::vector<std::pair<juce::String, juce::MemoryBlock>> embeddings;

        for (auto& p : batch)
        {
            const auto& c = p.claimed;
            const auto& o = p.outcome;
            const auto id = integerBindText (c.fileId);
            if (o.ok)
            {
                const bool named = o.hasSuggestion && o.consensus >= confidenceLevel;
                const juce::String status = named ? "complete" : (o.hasSuggestion ? "low_confidence" : "none");
                complete.push_back ({ id, o.keywordText, integerBindText (c.fileSize), integerBindText (c.mtime), model, vocab, computedAt,
                                      named ? o.suggestedName : juce::String(), named ? doubleBindText ((double) o.confidence) : "0",
                                      model, vocab, status, o.autoDescription });
                auto words = o.keywordText;
                if (o.autoDescription.isNotEmpty())
                    words = words.isEmpty() ? o.autoDescription : words + " " + o.autoDescription;
                nativeTags.push_back ({ words, id });
                if (! o.embedding.empty())
                    embeddings.emplace_back (id, taggingEmbeddingBlob (o.embedding));
            }
            else
            {
                failed.push_back ({ id, integerBindText (c.fileSize), integerBindText (c.mtime), model, vocab,
                                    clippedWorkerError (o.error), computedAt });
                nativeTags.push_back ({ juce::String(), id });
            }
        }

        const auto written = db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn)
        {
            if (! complete.empty())
                if (auto r = txn.execBatch (kTaggingCompleteSql, complete); r.failed())
                    return r;
            if (! failed.empty())
                if (auto r = txn.execBatch (kTaggingFailedSql, failed); r.failed())
                    return r;
            if (! nativeTags.empty())
            {
                if (auto r = txn.execBatch ("UPDATE library_fts SET native_tags = ? WHERE rowid = ?", nativeTags); r.failed())
                    return r;
                if (auto r = txn.execBatch ("UPDATE library_substring_fts SET native_tags = ? WHERE rowid = ?", nativeTags); r.failed())
                    return r;
            }
            for (auto& [id, blob] : embeddings)
                if (auto r = txn.insertRowWithBlob (kTaggingEmbeddingSql, { integerBindText ((juce::int64) blob.getSize() / 4), model, id },
                                                    1, blob.getData(), (int) blob.getSize());
                    r.failed())
                    return r;
            return juce::Result::ok();
        });

        if (written.wasOk())
        {
            filesTagged += (juce::int64) complete.size();
            filesFailed += (juce::int64) failed.size();
        }
        return written;
    }

    LibraryDatabase& db;
    IAudioTagger& tagger;
    const juce::int32 vocabVersion;
    const juce::int32 confidenceLevel;
    const juce::int64 rootId;
    ProgressCallback onProgress;
    juce::int64 filesTagged = 0;
    juce::int64 filesFailed = 0;
};

//==============================================================================
LibraryTaggingWorker::LibraryTaggingWorker (LibraryDatabase& databaseToUse, juce::ThreadPool& poolToUse, IAudioTagger& taggerToUse,
                                            juce::int32 vocab, juce::int32 level, ProgressCallback callback)
    : database (databaseToUse), pool (poolToUse), tagger (taggerToUse), vocabVersion (vocab),
      confidenceLevel (juce::jlimit (1, 3, (int) level)), onProgress (std::move (callback))
{
}

LibraryTaggingWorker::~LibraryTaggingWorker()
{
    stopAndReleaseJob();
    onProgress = nullptr;
}

juce::Result LibraryTaggingWorker::startTagging (juce::int64 rootId)
{
    if (job != nullptr)
    {
        if (pool.contains (job.get()))
            return juce::Result::fail ("LibraryTaggingWorker: a tagging pass is already running");
        job.reset();
    }

    if (auto checked = checkPassCanStart (database, kTaggingComponent, rootId); checked.failed())
        return checked;

    job = std::make_unique<TaggingJob> (database, tagger, vocabVersion, confidenceLevel, rootId, onProgress);
    pool.addJob (job.get(), false);
    return juce::Result::ok();
}

bool LibraryTaggingWorker::isRunning() const
{
    return job != nullptr && pool.contains (job.get());
}

void LibraryTaggingWorker::stopAndReleaseJob()
{
    if (job == nullptr)
        return;
    removePoolJobAndWait (pool, *job, kTaggingComponent,
                          "removeJob did not confirm removal within the timeout (teardown bug; waiting for the job to end, "
                          "since it still holds the database, the tagger and the callback)");
    job.reset();
}

} // namespace sorvel::library
