#include "TestHelpers/SorvelUnitTest.h"
#include "LibraryWorkerFixtures.h"
#include <sorvel_core/library/LibraryTaggingWorker.h>
#include <sorvel_core/library/PoolJobRelease.h>
#include <sorvel_core/library/StubAudioTagger.h>
#include <stdexcept>
#include <thread>

namespace sorvel::tests
{
using namespace sorvel::library;
using library::WorkerBench;
using library::pollUntil;

namespace
{
/** A tagger with fixed output that ignores the audio. */
struct FixedTagger : IAudioTagger
{
    FixedTagger (juce::StringArray k, std::vector<float> s, juce::int32 v = 0, std::vector<float> e = {})
        : keywords (std::move (k)), scores (std::move (s)), embedding (std::move (e)), version (v) {}

    AudioTagResult tag (const AudioTaggerInput&) override { return { keywords, scores, embedding, {} }; }
    juce::int32 modelVersion() const override { return version; }

    juce::StringArray keywords;
    std::vector<float> scores, embedding;
    juce::int32 version;
};

struct ThrowingTagger : StubAudioTagger
{
    AudioTagResult tag (const AudioTaggerInput& input) override
    {
        if (input.numSamples > 16000) // the longer file throws, the other is tagged
            throw std::runtime_error ("model exploded");
        return StubAudioTagger::tag (input);
    }
};

/** Holds the pool thread inside tag until released. */
struct BlockingTagger : StubAudioTagger
{
    AudioTagResult tag (const AudioTaggerInput& input) override
    {
        entered.signal();
        release.wait (-1);
        return StubAudioTagger::tag (input);
    }
    juce::WaitableEvent entered, release { true };
};

/** Runs one pass to its terminal report and until the pool has let it go. */
TaggingProgress tagToEnd (WorkerBench& bench, IAudioTagger& tagger, int level = 1, int vocab = 0)
{
    std::mutex lock;
    TaggingProgress last;
    std::atomic<bool> ended { false };
    LibraryTaggingWorker worker (bench.db, bench.pool, tagger, vocab, level, [&] (const TaggingProgress& p)
    {
        {
            std::lock_guard<std::mutex> g (lock);
            last = p;
        }
        if (p.state != TaggingState::Running)
            ended = true;
    });
    if (worker.startTagging (bench.rootId).failed())
        return {};
    pollUntil ([&] { return ended.load() && ! worker.isRunning(); }, 120000);
    std::lock_guard<std::mutex> g (lock);
    return last;
}

juce::int64 ftsHits (WorkerBench& bench, const juce::String& table, const juce::String& id, const juce::String& word)
{
    juce::int64 hits = -1;
    bench.db.queryRows ("SELECT COUNT(*) FROM " + table + " WHERE rowid = ? AND " + table + " MATCH ?", { id, word },
                        [&hits] (const juce::StringArray& r) { hits = r[0].getLargeIntValue(); return false; });
    return hits;
}

struct TaggingRemovalTimeoutRestore { ~TaggingRemovalTimeoutRestore() { setPoolJobRemovalTimeoutMs (0); } };
} // namespace

class LibraryTaggingWorkerTests : public SorvelUnitTest
{
public:
    LibraryTaggingWorkerTests() : SorvelUnitTest ("LibraryTaggingWorker", "Library") {}

    void runTest() override
    {
        runStubRulesTest();
        runEndToEndTest();
        runSuggestionTest();
        runConsensusAndDescriptionTest();
        runAcceptedGuardTest();
        runEmbeddingTest();
        runStuckTeardownTest();
    }

    /** The teardown case holds its job on purpose and expects the report. */
    std::vector<AssertionLocation> getExpectedAssertions() const override
    {
        return { { juce::String (kPoolJobTimeoutAssertionFile).fromLastOccurrenceOf ("/", false, false), kPoolJobTimeoutAssertionLine } };
    }

private:
    void expectTags (const AudioTagResult& r, const juce::StringArray& keywords, const std::vector<float>& scores, const juce::String& what)
    {
        expect (r.keywords == keywords, what + ": " + r.keywords.joinIntoString (","));
        expect (r.scores.size() == scores.size(), what + ": score count");
        for (size_t i = 0; i < juce::jmin (r.scores.size(), scores.size()); ++i)
            expectWithinAbsoluteError (r.scores[i], scores[i], 0.011f, what);
        expect (r.embedding.empty() && r.descriptors.isEmpty(), what + ": no embedding or descriptors");
    }

    void runStubRulesTest()
    {
        beginTest ("StubAudioTagger: level and texture words; silence; NaN samples count as 0 and never make a NaN score");
        StubAudioTagger stub;
        expectEquals (stub.modelVersion(), 0);
        const std::vector<float> half (100, 0.5f);
        expectTags (stub.tag ({ half.data(), 100, 48000.0 }), { "loud", "tonal" }, { 0.5f, 1.0f }, "100 x 0.5");
        expectTags (stub.tag ({ nullptr, 0, 0.0 }), { "silent" }, { 1.0f }, "null");
        std::vector<float> alternating (100);
        for (int i = 0; i < 100; ++i)
            alternating[(size_t) i] = i % 2 == 0 ? 0.1f : -0.1f;
        expectTags (stub.tag ({ alternating.data(), 100, 48000.0 }), { "moderate", "noisy" }, { 0.1f, 0.99f }, "alternating 0.1");
        const std::vector<float> quiet (10, 0.01f);
        expectTags (stub.tag ({ quiet.data(), 10, 48000.0 }), { "quiet", "tonal" }, { 0.99f, 1.0f }, "quiet score is 1 - RMS");
        const std::vector<float> hot (4, 2.0f);
        expectTags (stub.tag ({ hot.data(), 4, 48000.0 }), { "loud", "tonal" }, { 1.0f, 1.0f }, "clamped to 1");

        auto poisoned = half;
        poisoned[3] = std::numeric_limits<float>::quiet_NaN();
        poisoned[50] = std::numeric_limits<float>::infinity();
        const auto r = stub.tag ({ poisoned.data(), 100, 48000.0 });
        expect (r.keywords == juce::StringArray { "loud", "tonal" }, "NaN samples: " + r.keywords.joinIntoString (","));
        expect (std::all_of (r.scores.begin(), r.scores.end(), [] (float s) { return std::isfinite (s); }), "NaN samples: finite scores");
        const std::vector<float> allNan (8, std::numeric_limits<float>::quiet_NaN());
        expectTags (stub.tag ({ allNan.data(), 8, 48000.0 }), { "silent" }, { 1.0f }, "all NaN is silence");
    }

    void runEndToEndTest()
    {
        beginTest ("LibraryTaggingWorker end-to-end: stub keywords are searchable; an undecodable file and a throwing tagger fail per file");
        WorkerBench bench ("LibraryTaggingWorker", *this);
        expect (bench.opened);
        expect (library::writeWorkerSineWav (bench.root.getChildFile ("a.wav"), 12000));
        expect (library::writeWorkerSineWav (bench.root.getChildFile ("sub/b.wav"), 18000));
        expect (library::writeWorkerSineWav (bench.root.getChildFile ("empty.wav"), 0));
        expect (bench.scanRoot());

        StubAudioTagger stub;
        const auto first = tagToEnd (bench, stub);
        expect (first.state == TaggingState::Complete && first.filesTagged == 2 && first.filesFailed == 1, "two tagged, one failed");
        const auto a = bench.fileId ("a.wav");
        expectEquals (bench.value ("SELECT clap_keywords FROM ml_tags WHERE file_id = " + a), juce::String ("moderate harmonic"));
        expectEquals (ftsHits (bench, "library_fts", a, "moderate"), (juce::int64) 1, "keyword found by MATCH");
        expectEquals (ftsHits (bench, "library_substring_fts", a, "harmonic"), (juce::int64) 1, "keyword in the substring index");
        const auto empty = bench.fileId ("empty.wav");
        expectEquals (bench.value ("SELECT tag_status || '|' || clap_keywords || '|' || (length(tag_error) > 0) FROM ml_tags WHERE file_id = " + empty),
                      juce::String ("failed||1"));

        const auto second = tagToEnd (bench, stub);
        expect (second.state == TaggingState::Complete && second.filesTagged == 0 && second.filesFailed == 0, "nothing changed, nothing claimed");

        struct ThrowingV1 : ThrowingTagger { juce::int32 modelVersion() const override { return 1; } } throwing;
        const auto third = tagToEnd (bench, throwing);
        expect (third.state == TaggingState::Complete, "a throwing tagger does not end the pass");
        const auto b = bench.fileId ("sub/b.wav");
        expectEquals (bench.value ("SELECT tag_status || '|' || tag_error FROM ml_tags WHERE file_id = " + b), juce::String ("failed|tagger_threw"));
        expectEquals (ftsHits (bench, "library_fts", b, "moderate"), (juce::int64) 0, "a failed re-tag clears the native tags");
        expectEquals (bench.value ("SELECT tag_status || '|' || model_version FROM ml_tags WHERE file_id = " + a), juce::String ("complete|1"));
        library::expectDatabaseIntact (*this, bench.dbFile);
    }

    void runSuggestionTest()
    {
        beginTest ("LibraryTaggingWorker name suggestion: a house keyword is skipped, the CatID names the file");
        WorkerBench bench ("LibraryTaggingWorker", *this);
        expect (library::writeWorkerSineWav (bench.root.getChildFile ("ForestBirds.wav"), 12000));
        expect (bench.scanRoot());
        FixedTagger suggesting ({ "gunshot", "GUNRif" }, { 0.91f, 0.77f });
        const auto end = tagToEnd (bench, suggesting, 1, 5);
        expect (end.state == TaggingState::Complete && end.filesTagged == 1);
        const auto id = bench.fileId ("ForestBirds.wav");
        expectEquals (bench.value ("SELECT suggested_name || '|' || suggestion_status || '|' || suggested_model_version || '|' || suggested_vocab_version "
                                   "FROM ml_tags WHERE file_id = " + id),
                      juce::String ("GUNRif_ForestBirds.wav|complete|0|5"));
        expectWithinAbsoluteError (bench.value ("SELECT suggested_confidence FROM ml_tags WHERE file_id = " + id).getDoubleValue(), 0.77, 1e-6);
    }

    void runConsensusAndDescriptionTest()
    {
        beginTest ("LibraryTaggingWorker consensus gate: low consensus is 'low_confidence' at level 2 and named at level 1; the description is searchable");
        WorkerBench bench ("LibraryTaggingWorker", *this);
        expect (library::writeWorkerSineWav (bench.root.getChildFile ("lo.wav"), 12000));
        expect (bench.scanRoot());
        const auto id = bench.fileId ("lo.wav");
        const juce::StringArray labels { "GUNCano", "BELLLrg", "AMBRoom" };

        FixedTagger low (labels, { 0.8f, 0.7f, 0.6f });
        expect (tagToEnd (bench, low, 2).state == TaggingState::Complete);
        expectEquals (bench.value ("SELECT suggestion_status || '|' || ifnull(suggested_name, 'NULL') || '|' || auto_description FROM ml_tags WHERE file_id = " + id),
                      juce::String ("low_confidence||GUNS CANNON BELLS LARGE AMBIENCE ROOM TONE"));
        expectEquals (ftsHits (bench, "library_fts", id, "AMBIENCE"), (juce::int64) 1, "description word found by MATCH");
        expectEquals (ftsHits (bench, "library_fts", id, "\"ROOM TONE\""), (juce::int64) 1, "description phrase found by MATCH");

        FixedTagger lowV1 (labels, { 0.8f, 0.7f, 0.6f }, 1);
        expect (tagToEnd (bench, lowV1, 1).state == TaggingState::Complete);
        expectEquals (bench.value ("SELECT suggestion_status FROM ml_tags WHERE file_id = " + id), juce::String ("complete"));
        expect (bench.value ("SELECT suggested_name FROM ml_tags WHERE file_id = " + id).startsWith ("GUNCano_"), "level 1 stores the name");
    }

    void runAcceptedGuardTest()
    {
        beginTest ("LibraryTaggingWorker accepted guard: a re-tag by a new model keeps an accepted name and status, updates model_version");
        WorkerBench bench ("LibraryTaggingWorker", *this);
        expect (library::writeWorkerSineWav (bench.root.getChildFile ("Accepted.wav"), 12000));
        expect (library::writeWorkerSineWav (bench.root.getChildFile ("Replaced.wav"), 14000));
        expect (bench.scanRoot());
        FixedTagger v0 ({ "gunshot", "GUNRif" }, { 0.91f, 0.77f });
        expect (tagToEnd (bench, v0).filesTagged == 2);

        const auto accepted = bench.fileId ("Accepted.wav");
        expect (bench.db.exec ("UPDATE ml_tags SET suggested_name = 'USER_KeptThis.wav' WHERE file_id = " + accepted).wasOk());
        expect (bench.db.setSuggestionStatus (accepted.getLargeIntValue(), "accepted").wasOk());

        FixedTagger v1 ({ "gunshot", "GUNRif" }, { 0.91f, 0.77f }, 1);
        expect (tagToEnd (bench, v1).filesTagged == 2, "model bump re-claimed both");
        expectEquals (bench.value ("SELECT suggested_name || '|' || suggestion_status || '|' || model_version FROM ml_tags WHERE file_id = " + accepted),
                      juce::String ("USER_KeptThis.wav|accepted|1"));
        expectEquals (bench.value ("SELECT suggested_name || '|' || suggestion_status FROM ml_tags WHERE file_id = " + bench.fileId ("Replaced.wav")),
                      juce::String ("GUNRif_Replaced.wav|complete"));
    }

    void runEmbeddingTest()
    {
        beginTest ("LibraryTaggingWorker embedding: 0.1, 0.2, 0.3 store a 12-byte little-endian blob of dim 3; a tagger without one clears it");
        WorkerBench bench ("LibraryTaggingWorker", *this);
        expect (library::writeWorkerSineWav (bench.root.getChildFile ("a.wav"), 12000));
        expect (bench.scanRoot());
        const auto id = bench.fileId ("a.wav");

        FixedTagger embedding ({ "loud" }, { 1.0f }, 7, { 0.1f, 0.2f, 0.3f });
        expect (tagToEnd (bench, embedding).filesTagged == 1);
        // 0.1f, 0.2f, 0.3f as IEEE-754 single precision, least significant byte first.
        expectEquals (bench.value ("SELECT embedding_dim || '|' || embedding_model_version || '|' || length(audio_embedding) || '|' || hex(audio_embedding) "
                                   "FROM ml_tags WHERE file_id = " + id),
                      juce::String ("3|7|12|CDCCCC3DCDCC4C3E9A99993E"));

        struct V100 : StubAudioTagger { juce::int32 modelVersion() const override { return 100; } } plain;
        expect (tagToEnd (bench, plain).filesTagged == 1);
        expectEquals (bench.value ("SELECT ifnull(embedding_dim,'N') || ifnull(embedding_model_version,'N') || ifnull(audio_embedding,'N') FROM ml_tags WHERE file_id = " + id),
                      juce::String ("NNN"));
    }

    void runStuckTeardownTest()
    {
        beginTest ("LibraryTaggingWorker teardown: a tagger that blocks keeps the destructor waiting; nothing runs on freed memory");
        TaggingRemovalTimeoutRestore restoreTimeout;
        setPoolJobRemovalTimeoutMs (100);
        library::ScopedLogCapture log;
        WorkerBench bench ("LibraryTaggingWorker", *this);
        for (int i = 0; i < 3; ++i)
            library::writeWorkerSineWav (bench.root.getChildFile ("f" + juce::String (i) + ".wav"), 9000);
        expect (bench.scanRoot());

        BlockingTagger tagger;
        std::atomic<int> reports { 0 };
        std::atomic<int> lastState { -1 };
        auto worker = std::make_unique<LibraryTaggingWorker> (bench.db, bench.pool, tagger, 0, 1,
                                                              [&] (const TaggingProgress& p) { ++reports; lastState = (int) p.state; });
        expect (worker->startTagging (bench.rootId).wasOk());
        expect (tagger.entered.wait (30000), "the tagger holds the job");

        std::atomic<bool> destroyed { false };
        std::thread owner ([&] { worker.reset(); destroyed = true; });
        expect (pollUntil ([&] { return log.linesContaining ({ "LibraryTaggingWorker", "removeJob did not confirm" }).size() > 0; }),
                "the stuck job is reported");
        expect (! destroyed.load(), "the destructor waits while the tagger runs");

        tagger.release.signal();
        expect (pollUntil ([&] { return destroyed.load(); }), "the destructor returns once the job ended");
        owner.join();
        const int after = reports.load();
        expectEquals (lastState.load(), (int) TaggingState::Paused, "the interrupted pass ended Paused");
        expect (bench.db.isOpen() && bench.value ("SELECT COUNT(*) FROM ml_tags") == "1", "the database still answers; the held file was written");
        expectEquals (reports.load(), after, "no report after the destructor returned");
        library::expectDatabaseIntact (*this, bench.dbFile);
    }
};

static LibraryTaggingWorkerTests libraryTaggingWorkerTests;

} // namespace sorvel::tests
