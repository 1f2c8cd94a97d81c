#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/JuceMessageThreadCall.h"
#include "TestHelpers/TestSignalFiles.h"
#include "LibraryTestSupport.h"
#include "TestHelpers/AssertionBaseline.h"
#include <librarian_app_shell/UI/LibraryCueMarkerController.h>
#include <sorvel_ui_common/UI/NullAssetPanel.h>
#include <thread>

namespace sorvel::tests
{
using librarian::LibraryCueMarkerController;
using sorvel::library::LibraryDatabase;
using sorvel::WaveformMarker;
namespace lib = sorvel::library;

namespace
{
/** Silence with one full-scale sample, optionally with one labelled cue point. */
bool cueControllerWriteWav (const juce::File& file, int impulseAt, int cueAt = -1, const juce::String& cueLabel = {})
{
    juce::AudioBuffer<float> buffer (1, 48000);
    buffer.clear();
    buffer.setSample (0, impulseAt, 1.0f);
    juce::StringPairArray pairs;
    if (cueAt >= 0)
    {
        pairs.set ("NumCuePoints", "1");
        pairs.set ("Cue0Identifier", "1");
        pairs.set ("Cue0Offset", juce::String (cueAt));
        pairs.set ("Cue0Order", juce::String (cueAt));
        pairs.set ("NumCueLabels", "1");
        pairs.set ("CueLabel0Identifier", "1");
        pairs.set ("CueLabel0Text", cueLabel);
    }
    return writeBufferAsWav (file, buffer, 48000.0, 24, pairs);
}

juce::String cueControllerDescribe (const std::vector<WaveformMarker>& markers)
{
    juce::StringArray parts;
    for (auto& m : markers)
        parts.add (juce::String (m.sourceTime, 4) + (m.emphasised ? "S" : "D") + m.label);
    return parts.joinIntoString (", ");
}

/** A library on disk: a database with one root folder. */
struct CueControllerLibrary
{
    ScopedTestFolder folder { "cue-controller" };
    juce::File root = folder.child ("root");
    LibraryDatabase db { folder.child ("library.db") };
    juce::int64 rootId = -1;

    CueControllerLibrary()
    {
        root.createDirectory();
        db.open();
        db.addRoot (root, "Cue controller root", rootId);
    }

    juce::int64 addRow (const juce::String& relativePath)
    {
        const auto name = relativePath.fromLastOccurrenceOf ("/", false, false);
        db.exec ("INSERT INTO audio_files (root_id, relative_path, filename, file_size, mtime, indexed_at) VALUES (" + juce::String (rootId)
                 + ", '" + relativePath + "', '" + name + "', 1, 1, 1)");
        return db.queryScalarText ("SELECT id FROM audio_files WHERE relative_path = '" + relativePath + "'").value_or ("-1").getLargeIntValue();
    }

    int cacheRows() { return db.queryScalarText ("SELECT COUNT(*) FROM audio_cue_markers").value_or ("-1").getIntValue(); }
};
} // namespace

class LibraryCueMarkerControllerTests : public SorvelUnitTest
{
public:
    LibraryCueMarkerControllerTests() : SorvelUnitTest ("LibraryCueMarkerController", "Library") {}

    void runTest() override
    {
        hashAndMerge();
        resolvingFilesToRows();
        cacheAndSensitivity();
        asynchronousRequests();
        teardownWaitsForTheJob();
    }

    /** The teardown case reports its deliberately stubborn job. */
    std::vector<AssertionLocation> getExpectedAssertions() const override
    {
        const auto file = juce::String (LibraryCueMarkerController::kJobTimeoutAssertionFile).fromLastOccurrenceOf ("/", false, false);
        return { { file, LibraryCueMarkerController::kJobTimeoutAssertionLine } };
    }

private:
    void hashAndMerge()
    {
        beginTest ("params hash is deterministic and field-sensitive; merge orders markers and drops detections on seams");
        const auto base = dsp::markerDetectParamsForSensitivity (0.5);
        const auto hash = lib::markerParamsHash (base);
        expect (hash.length() == 16 && hash.containsOnly ("0123456789abcdef"), "16 lower-case hex digits: " + hash);
        expectEquals (lib::markerParamsHash (base), hash);

        using Params = dsp::MarkerDetectParams;
        const std::vector<std::pair<const char*, std::function<void (Params&)>>> changes = {
            { "mode", [] (Params& p) { p.mode = 1; } },
            { "openThresholdDb", [] (Params& p) { p.openThresholdDb = -44.0f; } },
            { "adaptiveMarginDb", [] (Params& p) { p.adaptiveMarginDb = 13.0f; } },
            { "absoluteFloorDb", [] (Params& p) { p.absoluteFloorDb = -59.0f; } },
            { "hysteresisDb", [] (Params& p) { p.hysteresisDb = 7.0f; } },
            { "rearmMs", [] (Params& p) { p.rearmMs = 121.0f; } },
            { "minSpacingMs", [] (Params& p) { p.minSpacingMs = 101.0f; } },
            { "preRollMs", [] (Params& p) { p.preRollMs = 6.0f; } },
            { "windowMs", [] (Params& p) { p.windowMs = 11.0f; } },
            { "hopMs", [] (Params& p) { p.hopMs = 6.0f; } },
            { "maxMarkers", [] (Params& p) { p.maxMarkers = 2001; } },
        };
        juce::StringArray seen { hash };
        for (auto& [name, change] : changes)
        {
            auto changed = base;
            change (changed);
            const auto h = lib::markerParamsHash (changed);
            expect (! seen.contains (h), juce::String ("hash is sensitive to ") + name);
            seen.add (h);
        }

        const std::vector<WaveformMarker> seams { { 0.01, "seam-a", true }, { 0.1, "seam-b", true } };
        struct Case { const char* what; std::vector<WaveformMarker> markers; std::vector<juce::int64> detected; double rate; float hopMs; const char* expected; };
        const Case cases[] = {
            { "drops the detection on a seam", seams, { 480, 9600 }, 48000.0, 5.0f, "0.0100Sseam-a, 0.1000Sseam-b, 0.2000D" },
            { "within the hop (inclusive) is dropped", seams, { 720 }, 48000.0, 5.0f, "0.0100Sseam-a, 0.1000Sseam-b" },
            { "just past the hop stays", seams, { 721 }, 48000.0, 5.0f, "0.0100Sseam-a, 0.0150D, 0.1000Sseam-b" },
            { "a rate of 0 adds nothing", seams, { 9600 }, 0.0, 5.0f, "0.0100Sseam-a, 0.1000Sseam-b" },
            { "negative offsets are skipped", seams, { -48 }, 48000.0, 5.0f, "0.0100Sseam-a, 0.1000Sseam-b" },
            { "negative hop: exact hit dropped, near miss stays", seams, { 480, 481 }, 48000.0, -3.0f, "0.0100Sseam-a, 0.0100D, 0.1000Sseam-b" },
            { "detections never absorb each other", {}, { 100, 101 }, 48000.0, 5.0f, "0.0021D, 0.0021D" },
            { "a non-seam does not hide a detection; seams sort first at equal times",
              { { 0.5, "d", false }, { 0.5, "s", true }, { 0.6, "e", false } }, { 28800 }, 48000.0, 5.0f,
              "0.5000Ss, 0.5000Dd, 0.6000De, 0.6000D" },
            { "nothing at all", {}, {}, 48000.0, 5.0f, "" },
        };
        for (auto& c : cases)
        {
            auto params = base;
            params.hopMs = c.hopMs;
            expectEquals (cueControllerDescribe (lib::mergeDetectedMarkers (c.markers, c.detected, c.rate, params)), juce::String (c.expected), c.what);
        }

        const auto mapped = lib::cueMarkersToWaveformMarkers ({ { 480, 0.01, "one" }, { 12, 0.5, "" } });
        expectEquals (cueControllerDescribe (mapped), juce::String ("0.0100Sone, 0.5000S"), "mapping keeps time, label and order");
    }

    void resolvingFilesToRows()
    {
        beginTest ("files resolve to their rows by exact canonical path");
        CueControllerLibrary library;
        const auto nested = library.root.getChildFile ("sub/nested-cue.wav");
        expect (cueControllerWriteWav (nested, 9000));
        const auto id = library.addRow ("sub/nested-cue.wav");
        expect (id > 0);
        expectEquals (LibraryCueMarkerController::resolveFileIdByPath (library.db, nested), id, "nested relative path");
        expectEquals (LibraryCueMarkerController::resolveFileIdByPath (library.db, library.root.getChildFile ("sub/../sub/nested-cue.wav")), id);

        // Another letter case is another file on Linux.
        const auto upper = library.root.getChildFile ("sub/Nested-Cue.wav");
        expect (cueControllerWriteWav (upper, 9000));
        expectEquals (LibraryCueMarkerController::resolveFileIdByPath (library.db, upper), (juce::int64) -1, "case differs: no row");

        expect (nested.createSymbolicLink (library.folder.child ("nested-cue.wav"), true));
        expectEquals (LibraryCueMarkerController::resolveFileIdByPath (library.db, library.folder.child ("nested-cue.wav")), id,
                      "a link to the library file is that file");
        expectEquals (LibraryCueMarkerController::resolveFileIdByPath (library.db, library.root.getChildFile ("gone.wav")), (juce::int64) -1);

        library.db.exec ("UPDATE audio_files SET availability = 'missing'");
        expectEquals (LibraryCueMarkerController::resolveFileIdByPath (library.db, nested), (juce::int64) -1, "a missing row is not used");
    }

    void cacheAndSensitivity()
    {
        beginTest ("resolve twice detects once; a new sensitivity detects again; a file outside every root is never cached");
        CueControllerLibrary library;
        const auto inRoot = library.root.getChildFile ("with-cue-and-transient.wav");
        const auto outside = library.folder.child ("outside-library.wav");
        expect (cueControllerWriteWav (inRoot, 24000, 480, "combine seam"));
        expect (cueControllerWriteWav (outside, 12000));
        library.addRow ("with-cue-and-transient.wav");

        std::atomic<int> calls { 0 };
        juce::StringArray seenHashes;
        double sensitivity = 0.25;
        juce::ThreadPool pool (1);
        {
            LibraryCueMarkerController controller (library.db, pool, nullptr, {}, {},
                [&] (const juce::File& f, const dsp::MarkerDetectParams& p, const std::atomic<bool>* cancel)
                {
                    ++calls;
                    seenHashes.add (lib::markerParamsHash (p));
                    return dsp::detectTransientMarkers (f, p, cancel);
                },
                [&] { return sensitivity; });

            const auto first = controller.resolveMarkersForFile (inRoot);
            expectEquals (calls.load(), 1);
            expect (first.size() >= 2 && first[0].emphasised && first[0].label == "combine seam", cueControllerDescribe (first));
            expect (std::any_of (first.begin(), first.end(), [] (auto& m) { return ! m.emphasised; }), "a detected transient");
            const auto rows = library.cacheRows();
            expect (rows >= 1, "rows cached");

            const auto second = controller.resolveMarkersForFile (inRoot);
            expectEquals (calls.load(), 1, "the second resolve answers from the cache");
            expectEquals (cueControllerDescribe (second), cueControllerDescribe (first));

            sensitivity = 0.75;
            controller.resolveMarkersForFile (inRoot);
            expectEquals (calls.load(), 2, "a changed sensitivity detects again");
            expectEquals (seenHashes[1], lib::markerParamsHash (dsp::markerDetectParamsForSensitivity (0.75)), "the detector sees the new parameters");
            expect (seenHashes[0] != seenHashes[1]);

            const auto out1 = controller.resolveMarkersForFile (outside);
            const auto out2 = controller.resolveMarkersForFile (outside);
            expectEquals (calls.load(), 4, "outside every root: detected every time");
            expect (! out1.empty() && cueControllerDescribe (out1) == cueControllerDescribe (out2));
            expectEquals (library.cacheRows(), rows, "no rows for the outside file");

            expect (controller.resolveMarkersForFile (library.root.getChildFile ("missing.wav")).empty());
        }

        // A file with no detections keeps no rows and is detected again.
        const auto silent = library.root.getChildFile ("silent.wav");
        juce::AudioBuffer<float> none (1, 4800);
        none.clear();
        expect (writeBufferAsWav (silent, none, 48000.0, 16));
        const auto silentId = library.addRow ("silent.wav");
        calls = 0;
        LibraryCueMarkerController plain (library.db, pool, nullptr, {}, {},
            [&] (const juce::File& f, const dsp::MarkerDetectParams& p, const std::atomic<bool>* cancel)
            { ++calls; return dsp::detectTransientMarkers (f, p, cancel); }, {});
        plain.resolveMarkersForFile (silent);
        plain.resolveMarkersForFile (silent);
        expectEquals (calls.load(), 2, "no detections: detected again");
        expectEquals (library.db.queryScalarText ("SELECT COUNT(*) FROM audio_cue_markers WHERE file_id = " + juce::String (silentId)).value_or ("?"),
                      juce::String ("0"));
    }

    void asynchronousRequests()
    {
        beginTest ("an asynchronous request delivers on the message thread; a newer request drops the older result");
        CueControllerLibrary library;
        const auto a = library.root.getChildFile ("a.wav");
        const auto b = library.root.getChildFile ("b.wav");
        expect (cueControllerWriteWav (a, 12000));
        expect (cueControllerWriteWav (b, 24000));

        juce::ThreadPool pool (1);
        std::vector<juce::String> delivered;
        bool ran = callOnJuceMessageThread ([&]
        {
            ui::NullAssetPanel panel;
            LibraryCueMarkerController controller (library.db, pool, &panel,
                [&] (std::vector<WaveformMarker> markers) { delivered.push_back (cueControllerDescribe (markers)); }, {},
                [] (const juce::File& f, const dsp::MarkerDetectParams&, const std::atomic<bool>*)
                {
                    dsp::MarkerDetectResult r;
                    r.success = true;
                    r.sampleRate = 48000.0;
                    r.markers = { f.getFileName() == "a.wav" ? 12000 : 24000 };
                    return r;
                }, {});
            controller.requestMarkersForFile (a);
            controller.requestMarkersForFile (b);
            pumpMessagesUntil ([&] { return ! delivered.empty() && pool.getNumJobs() == 0; });
            // Whatever a's job managed to post carried an old epoch.
            pumpMessagesUntil ([] { return false; }, 20);
        });
        expect (ran, "ran on the message thread");
        expectEquals ((int) delivered.size(), 1, "only the newest request is delivered");
        if (! delivered.empty())
            expectEquals (delivered.back(), juce::String ("0.5000D"));
    }

    void teardownWaitsForTheJob()
    {
        beginTest ("a job that ignores its cancel flag is waited for; the database still answers afterwards");
        CueControllerLibrary library;
        const auto a = library.root.getChildFile ("a.wav");
        expect (cueControllerWriteWav (a, 12000));

        juce::ThreadPool pool (1);
        std::atomic<bool> inDetector { false }, release { false }, jobEnded { false };
        library::ScopedLogCapture log;
        auto stubborn = [&] (const juce::File&, const dsp::MarkerDetectParams&, const std::atomic<bool>*)
        {
            inDetector = true;
            for (int i = 0; i < 60000 && ! release.load(); ++i)
                juce::Thread::sleep (1);
            jobEnded = true;
            return dsp::MarkerDetectResult {};
        };

        // The releaser lets the job go only once the timeout was reported,
        // so the controller must have gone on waiting past it.
        std::thread releaser ([&]
        {
            for (int i = 0; i < 60000 && log.linesContaining ({ "marker job did not stop" }).isEmpty(); ++i)
                juce::Thread::sleep (1);
            release = true;
        });
        {
            LibraryCueMarkerController controller (library.db, pool, nullptr, {}, {}, stubborn, {});
            controller.requestMarkersForFile (a);
            for (int i = 0; i < 60000 && ! inDetector.load(); ++i)
                juce::Thread::sleep (1);
            expect (inDetector.load(), "the job reached the detector");
            expect (! controller.cancelCurrentJob (20, true), "the job did not stop in time");
            expect (jobEnded.load(), "cancelCurrentJob returned only after the job ended");
        }
        releaser.join();
        expectEquals (library.db.queryScalarText ("SELECT COUNT(*) FROM library_roots").value_or ("?"), juce::String ("1"));

        // The destructor path: the job stops at its cancel flag.
        inDetector = false;
        jobEnded = false;
        {
            LibraryCueMarkerController controller (library.db, pool, nullptr, {}, {},
                [&] (const juce::File&, const dsp::MarkerDetectParams&, const std::atomic<bool>* cancel)
                {
                    inDetector = true;
                    for (int i = 0; i < 60000 && ! cancel->load(); ++i)
                        juce::Thread::sleep (1);
                    jobEnded = true;
                    return dsp::MarkerDetectResult {};
                }, {});
            controller.requestMarkersForFile (a);
            for (int i = 0; i < 60000 && ! inDetector.load(); ++i)
                juce::Thread::sleep (1);
        }
        expect (jobEnded.load(), "the destructor returned only after the job ended");
        expectEquals (pool.getNumJobs(), 0);
    }
};

static LibraryCueMarkerControllerTests libraryCueMarkerControllerTests;

} // namespace sorvel::tests
