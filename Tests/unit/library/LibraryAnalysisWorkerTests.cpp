#include "TestHelpers/SorvelUnitTest.h"
#include "LibraryWorkerFixtures.h"
#include <sorvel_core/library/CloudStubDetector.h>
#include <sorvel_core/library/LibraryAnalysisWorker.h>
#include <sorvel_core/library/PoolJobRelease.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <sorvel_engine_bridge/render/StreamingLoudnessAnalysis.h>
#include <thread>

namespace sorvel::tests
{
using namespace sorvel::library;
using library::WorkerBench;
using library::pollUntil;

namespace
{
/** Collects the reports of analysis passes; optionally runs a hook on each. */
struct AnalysisWatcher
{
    std::mutex lock;
    std::vector<AnalysisProgress> reports;
    std::function<void (const AnalysisProgress&)> onReport;
    std::atomic<int> terminals { 0 };

    LibraryAnalysisWorker::ProgressCallback callback()
    {
        return [this] (const AnalysisProgress& p)
        {
            {
                std::lock_guard<std::mutex> g (lock);
                reports.push_back (p);
            }
            if (onReport)
                onReport (p);
            if (p.state != AnalysisState::Running)
                ++terminals;
        };
    }

    AnalysisProgress last()
    {
        std::lock_guard<std::mutex> g (lock);
        return reports.empty() ? AnalysisProgress() : reports.back();
    }

    int count()
    {
        std::lock_guard<std::mutex> g (lock);
        return (int) reports.size();
    }
};

/** Runs one pass to its terminal report and until the pool has let it go. */
AnalysisProgress analyzeToEnd (WorkerBench& bench, AnalysisWatcher& watcher)
{
    LibraryAnalysisWorker worker (bench.db, bench.pool, watcher.callback());
    const int before = watcher.terminals.load();
    if (worker.startAnalysis (bench.rootId).failed())
        return {};
    pollUntil ([&] { return watcher.terminals.load() > before && ! worker.isRunning(); }, 120000);
    return watcher.last();
}

struct CloudProbeClear { ~CloudProbeClear() { setCloudPlaceholderProbe ({}); } };
struct RemovalTimeoutRestore { ~RemovalTimeoutRestore() { setPoolJobRemovalTimeoutMs (0); } };
} // namespace

class LibraryAnalysisWorkerTests : public SorvelUnitTest
{
public:
    LibraryAnalysisWorkerTests() : SorvelUnitTest ("LibraryAnalysisWorker", "Library") {}

    void runTest() override
    {
        runMeasurementTest();
        runReferenceSineTest();
        runStartGuardTest();
        runNeverClaimedTest();
        runCancelAndResumeTest();
        runStuckTeardownTest();
        runLargeRootTest();
    }

    /** The teardown case holds its job on purpose and expects the report. */
    std::vector<AssertionLocation> getExpectedAssertions() const override
    {
        return { { juce::String (kPoolJobTimeoutAssertionFile).fromLastOccurrenceOf ("/", false, false), kPoolJobTimeoutAssertionLine } };
    }

private:
    void runMeasurementTest()
    {
        beginTest ("LibraryAnalysisWorker measurement: silence floors, a zero-length file fails alone, a final-sample peak is caught");
        WorkerBench bench ("LibraryAnalysisWorker", *this);
        expect (bench.opened, "db opens");

        juce::AudioBuffer<float> silence (2, 22050);
        silence.clear();
        expect (library::writeWorkerWav (bench.root.getChildFile ("silent.wav"), silence, 44100.0));
        expect (library::writeWorkerSineWav (bench.root.getChildFile ("empty.wav"), 0));
        juce::AudioBuffer<float> lastPeak (1, 20000);
        lastPeak.clear();
        lastPeak.setSample (0, 19999, 1.0f);
        expect (library::writeWorkerWav (bench.root.getChildFile ("sub/lastpeak.wav"), lastPeak, 44100.0, 24));
        juce::AudioBuffer<float> wide (6, 30000);
        for (int c = 0; c < 6; ++c)
            for (int i = 0; i < 30000; ++i)
                wide.setSample (c, i, 0.25f * std::sin (0.05f * (float) (i + c)));
        expect (library::writeWorkerWav (bench.root.getChildFile ("sixch.wav"), wide, 48000.0));
        expect (bench.scanRoot(), "scan complete");

        AnalysisWatcher watcher;
        const auto end = analyzeToEnd (bench, watcher);
        expect (end.state == AnalysisState::Complete, "pass complete");
        expectEquals (end.filesAnalyzed, (juce::int64) 3);
        expectEquals (end.filesFailed, (juce::int64) 1);

        const auto row = [&bench] (const juce::String& path)
        {
            return bench.value ("SELECT analysis_status || '|' || ifnull(lufs_integrated,'N') || '|' || ifnull(true_peak_dbfs,'N') || '|' "
                                "|| ifnull(rms_dbfs,'N') FROM audio_analysis WHERE file_id = " + bench.fileId (path));
        };
        expectEquals (row ("silent.wav"), juce::String ("complete|-70.0|-120.0|-120.0"));
        expectEquals (row ("empty.wav"), juce::String ("failed|N|N|N"));
        expect (bench.value ("SELECT analysis_error FROM audio_analysis WHERE file_id = " + bench.fileId ("empty.wav")).startsWith ("structural_zero (len=0"),
                "the zero-length file's error is stored");

        const auto peak = bench.value ("SELECT true_peak_dbfs FROM audio_analysis WHERE file_id = " + bench.fileId ("sub/lastpeak.wav")).getDoubleValue();
        expect (peak > -0.5 && peak < -0.05, "the final-sample peak reaches the true peak (" + juce::String (peak) + " dBTP)");
        expectEquals (row ("sixch.wav").upToFirstOccurrenceOf ("|", false, false), juce::String ("complete"), "six channels measured");
        expectEquals (bench.value ("SELECT COUNT(*) FROM audio_analysis WHERE analysis_status = 'complete' AND rms_dbfs > true_peak_dbfs + 0.5"),
                      juce::String ("0"), "RMS never above the true peak");

        const auto again = analyzeToEnd (bench, watcher);
        expect (again.state == AnalysisState::Complete && again.filesAnalyzed == 0 && again.filesFailed == 0, "nothing is claimed twice");
        library::expectDatabaseIntact (*this, bench.dbFile);
    }

    void runReferenceSineTest()
    {
        beginTest ("LibraryAnalysisWorker reference sine: LUFS and RMS agree with the streaming loudness pre-analysis of the same file");
        WorkerBench bench ("LibraryAnalysisWorker", *this);
        juce::AudioBuffer<float> sine (2, 3 * 44100);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < sine.getNumSamples(); ++i)
                sine.setSample (c, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 997.0f * (float) i / 44100.0f + 0.3f * (float) c));
        const auto file = bench.root.getChildFile ("sine.wav");
        expect (library::writeWorkerWav (file, sine, 44100.0, 24));
        expect (bench.scanRoot());
        AnalysisWatcher watcher;
        expect (analyzeToEnd (bench, watcher).filesAnalyzed == 1);

        auto reader = createReaderForFile (file);
        expect (reader != nullptr, "reference reader");
        if (reader == nullptr)
            return;
        const auto reference = sorvel::analyzeLoudnessStreaming (*reader, (int) reader->numChannels, reader->sampleRate,
                                                                 reader->lengthInSamples, "reference", {});
        const auto id = bench.fileId ("sine.wav");
        const auto stored = [&] (const char* column)
        {
            return bench.value ("SELECT " + juce::String (column) + " FROM audio_analysis WHERE file_id = " + id).getDoubleValue();
        };
        expectWithinAbsoluteError (stored ("lufs_integrated"), juce::jmax ((double) reference.integratedLufs, -70.0), 5e-5);
        expectWithinAbsoluteError (stored ("rms_dbfs"), 20.0 * std::log10 ((double) reference.rms), 1e-3);
        expect (stored ("true_peak_dbfs") >= 20.0 * std::log10 ((double) reference.peak) - 1e-9, "true peak is at least the sample peak");
    }

    void runStartGuardTest()
    {
        beginTest ("LibraryAnalysisWorker start guards: unknown root and a second start fail at once without a callback");
        WorkerBench bench ("LibraryAnalysisWorker", *this);
        for (int i = 0; i < 40; ++i)
            library::writeWorkerSineWav (bench.root.getChildFile ("f" + juce::String (i) + ".wav"), 4000);
        expect (bench.scanRoot());

        AnalysisWatcher watcher;
        juce::WaitableEvent release { true };
        watcher.onReport = [&release] (const AnalysisProgress& p) { if (p.state == AnalysisState::Running) release.wait (30000); };
        {
            LibraryAnalysisWorker worker (bench.db, bench.pool, watcher.callback());
            expectEquals (worker.startAnalysis (9999).getErrorMessage(), juce::String ("LibraryAnalysisWorker: no active library root for rootId 9999"));
            expect (worker.startAnalysis (bench.rootId).wasOk());
            expect (worker.isRunning(), "running right after a start");
            expectEquals (worker.startAnalysis (bench.rootId).getErrorMessage(), juce::String ("LibraryAnalysisWorker: an analysis is already running"));
            release.signal();
            pollUntil ([&] { return ! worker.isRunning(); });
        }
        expectEquals (watcher.terminals.load(), 1, "one terminal report for the one pass that ran");
        expect (watcher.last().state == AnalysisState::Complete);
    }

    void runNeverClaimedTest()
    {
        beginTest ("LibraryAnalysisWorker claims: 'missing', 'cloud_stub' and quarantined files are never claimed");
        CloudProbeClear clearProbe;
        WorkerBench bench ("LibraryAnalysisWorker", *this);
        for (auto* name : { "ok.wav", "gone.wav", "cloud.wav" })
            library::writeWorkerSineWav (bench.root.getChildFile (name), 6000);
        bench.root.getChildFile ("broken.wav").replaceWithText ("these bytes are no audio at all");
        setCloudPlaceholderProbe ([] (const juce::File& f) { return f.getFileName() == "cloud.wav"; });
        expect (bench.scanRoot());
        expect (bench.db.exec ("UPDATE audio_files SET availability = 'missing' WHERE relative_path = 'gone.wav'").wasOk());
        expectEquals (bench.value ("SELECT COUNT(*) FROM scan_quarantine"), juce::String ("1"), "the broken file is quarantined");
        expectEquals (bench.value ("SELECT COUNT(*) FROM audio_files WHERE availability = 'cloud_stub'"), juce::String ("1"));

        AnalysisWatcher watcher;
        const auto end = analyzeToEnd (bench, watcher);
        expect (end.state == AnalysisState::Complete && end.filesAnalyzed == 1 && end.filesFailed == 0, "only the available file");
        expectEquals (bench.value ("SELECT group_concat(af.relative_path) FROM audio_analysis aa JOIN audio_files af ON af.id = aa.file_id"),
                      juce::String ("ok.wav"));
        expectEquals (bench.value ("SELECT COUNT(*) FROM audio_analysis"), juce::String ("1"));
        library::expectDatabaseIntact (*this, bench.dbFile);
    }

    void runCancelAndResumeTest()
    {
        beginTest ("LibraryAnalysisWorker cancel: a cancel from the first Running report pauses; a new worker finishes with one row per file");
        WorkerBench bench ("LibraryAnalysisWorker", *this);
        constexpr int files = 70;
        for (int i = 0; i < files; ++i)
            library::writeWorkerSineWav (bench.root.getChildFile ((i % 2 == 0 ? "a/" : "b/") + juce::String (i) + ".wav"), 3000);
        expect (bench.scanRoot());

        AnalysisWatcher watcher;
        {
            LibraryAnalysisWorker worker (bench.db, bench.pool, watcher.callback());
            watcher.onReport = [&worker] (const AnalysisProgress& p) { if (p.state == AnalysisState::Running) worker.requestCancel(); };
            expect (worker.startAnalysis (bench.rootId).wasOk());
            expect (pollUntil ([&] { return watcher.terminals.load() == 1 && ! worker.isRunning(); }), "first pass ended");
        }
        const auto paused = watcher.last();
        expect (paused.state == AnalysisState::Paused, "the cancelled pass ends Paused");
        const auto written = bench.value ("SELECT COUNT(*) FROM audio_analysis").getIntValue();
        expect (written > 0 && written < files, "some but not all rows written (" + juce::String (written) + ")");
        expectEquals ((int) paused.filesAnalyzed, written);

        watcher.onReport = nullptr;
        const auto resumed = analyzeToEnd (bench, watcher);
        expect (resumed.state == AnalysisState::Complete, "the second pass completes");
        expectEquals ((int) resumed.filesAnalyzed, files - written, "the second pass measures only the rest");
        expectEquals (bench.value ("SELECT COUNT(*) || '|' || COUNT(DISTINCT file_id) FROM audio_analysis WHERE analysis_status = 'complete'"),
                      juce::String (files) + "|" + juce::String (files), "exactly one row per file");
        library::expectDatabaseIntact (*this, bench.dbFile);
    }

    void runStuckTeardownTest()
    {
        beginTest ("LibraryAnalysisWorker teardown: a job the pool cannot take back is waited for, never abandoned on a freed database");
        RemovalTimeoutRestore restoreTimeout;
        setPoolJobRemovalTimeoutMs (100);
        library::ScopedLogCapture log;
        WorkerBench bench ("LibraryAnalysisWorker", *this);
        for (int i = 0; i < 40; ++i)
            library::writeWorkerSineWav (bench.root.getChildFile ("f" + juce::String (i) + ".wav"), 3000);
        expect (bench.scanRoot());

        AnalysisWatcher watcher;
        juce::WaitableEvent release { true }, blocked;
        watcher.onReport = [&] (const AnalysisProgress& p)
        {
            if (p.state == AnalysisState::Running)
            {
                blocked.signal();
                release.wait (-1); // holds the job on the pool thread until the test lets go
            }
        };

        auto worker = std::make_unique<LibraryAnalysisWorker> (bench.db, bench.pool, watcher.callback());
        expect (worker->startAnalysis (bench.rootId).wasOk());
        expect (blocked.wait (30000), "the job is held in its callback");

        std::atomic<bool> destroyed { false };
        std::thread owner ([&] { worker.reset(); destroyed = true; });
        const bool reported = pollUntil ([&] { return log.linesContaining ({ "LibraryAnalysisWorker", "removeJob did not confirm" }).size() > 0; });
        expect (reported, "the stuck job is reported");
        expect (! destroyed.load(), "the destructor has not returned while the job can still run");

        release.signal();
        expect (pollUntil ([&] { return destroyed.load(); }), "the destructor returns once the job ended");
        owner.join();
        const int reportsAfter = watcher.count();
        expect (watcher.last().state == AnalysisState::Paused, "the interrupted pass ended Paused");
        expect (bench.db.isOpen() && bench.value ("SELECT COUNT(*) FROM audio_files") == "40", "the database still answers");
        juce::Thread::yield();
        expectEquals (watcher.count(), reportsAfter, "no report after the destructor returned");
        library::expectDatabaseIntact (*this, bench.dbFile);
    }

    void runLargeRootTest()
    {
        if (juce::SystemStats::getEnvironmentVariable ("SORVEL_ENABLE_LARGE_FILE_TESTS", {}) != "1")
        {
            markSkipped ("LibraryAnalysisWorker scale: 100000 files", "set SORVEL_ENABLE_LARGE_FILE_TESTS=1");
            return;
        }

        beginTest ("LibraryAnalysisWorker scale: 100000 files, one row each");
        WorkerBench bench ("LibraryAnalysisWorker", *this);
        constexpr int files = 100000;
        juce::AudioBuffer<float> tiny (1, 64);
        for (int i = 0; i < 64; ++i)
            tiny.setSample (0, i, 0.1f * std::sin (0.2f * (float) i));
        for (int i = 0; i < files; ++i)
            library::writeWorkerWav (bench.root.getChildFile ("d" + juce::String (i / 1000) + "/f" + juce::String (i) + ".wav"), tiny, 44100.0);
        expect (bench.scanRoot());

        AnalysisWatcher watcher;
        const auto end = analyzeToEnd (bench, watcher);
        expect (end.state == AnalysisState::Complete);
        expectEquals (bench.value ("SELECT COUNT(DISTINCT file_id) FROM audio_analysis WHERE analysis_status = 'complete'"), juce::String (files));
        library::expectDatabaseIntact (*this, bench.dbFile);
    }
};

static LibraryAnalysisWorkerTests libraryAnalysisWorkerTests;

} // namespace sorvel::tests
