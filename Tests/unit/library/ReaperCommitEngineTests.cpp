#include "TestHelpers/SorvelUnitTest.h"
#include "LibraryTestSupport.h"
#include "LibraryWavFixtures.h"
#include "ReaperProjectChecks.h"
#include <sorvel_core/library/ReaperCommitEngine.h>
#include <sorvel_core/library/TransferProfileManager.h>
#include <sorvel_core/platform/ExternalAppLauncher.h>

namespace sorvel::tests
{
using namespace sorvel::library;
using sorvel::tests::library::scalar; // own declaration: unity batches regroup as files are added
using sorvel::platform::ExternalAppLauncher;

namespace
{
/** A detector that answers what the case set and counts its calls. */
struct FakeReaperDetection : platform::ReaperDetection
{
    explicit FakeReaperDetection (juce::File exe, int& counter) : executable (std::move (exe)), calls (counter) {}
    juce::File findReaperExecutable() override { ++calls; return executable; }
    juce::File executable;
    int& calls;
};

/** Captures launches instead of starting programs, for one scope. */
struct ScopedLaunchCapture
{
    explicit ScopedLaunchCapture (juce::String errorToReport = {})
    {
        previous = ExternalAppLauncher::setBackend ([this, errorToReport] (const juce::File& app, const juce::File& doc,
                                                                         ExternalAppLauncher::Completion done)
        {
            launches.push_back ({ app, doc });
            if (done)
                done (errorToReport);
        });
    }
    ~ScopedLaunchCapture() { ExternalAppLauncher::setBackend (std::move (previous)); }

    std::vector<std::pair<juce::File, juce::File>> launches;
    ExternalAppLauncher::Backend previous;
};

/** A library with one root ("sources"), a commit folder and an active bin. */
struct CommitBench
{
    explicit CommitBench (juce::UnitTest& t) : test (t)
    {
        test.expect (db.open().wasOk(), "open with full registry must succeed");
        test.expect (db.exec ("INSERT INTO library_roots (id, root_path, added_at) VALUES (1, '"
                              + sources.getFullPathName().replace ("'", "''") + "', 1)").wasOk());
        sources.createDirectory();
        fakeExecutable.replaceWithText ("#!/bin/sh\n");
    }

    /** Writes the WAV (unless missing) and its audio_files row; the row's id. */
    juce::int64 addSource (const juce::String& name, int rate, int channels, double duration, bool missing = false)
    {
        if (! missing)
        {
            library::WavBuilder wav;
            wav.sampleRate = rate > 0 ? rate : 48000;
            wav.channels = channels;
            wav.frames = 32;
            test.expect (wav.writeTo (sources.getChildFile (name)));
        }

        const auto rateText = juce::String (juce::jmax (rate, 0)); // 0: the rate is unknown
        test.expect (db.exec ("INSERT INTO audio_files (root_id, relative_path, filename, file_size, mtime, duration_sec, sample_rate, "
                              "channels, bit_depth, format, content_hash, indexed_at) VALUES (1, '" + name.replace ("'", "''") + "', '"
                              + name.replace ("'", "''") + "', 100, 1, " + juce::String (duration) + ", " + rateText + ", "
                              + juce::String (channels) + ", 16, 'WAV', 'hash-" + juce::String (++hashes) + "', 1)").wasOk(),
                     "seed " + name);
        return scalar (db, "SELECT max(id) FROM audio_files").getLargeIntValue();
    }

    juce::int64 makeActiveBin (const juce::String& name, const std::vector<juce::int64>& files)
    {
        const auto bin = db.createSpottingBin (name, "global");
        test.expect (bin > 0, "createSpottingBin returns a positive id");
        test.expect (db.setActiveSpottingBin (bin, "global"), "setActiveSpottingBin succeeds");
        if (! files.empty())
            test.expect (db.addFilesToCollection (bin, files).wasOk(), "addFilesToCollection seeds bin members");
        return bin;
    }

    /** An engine with a fake detector that finds the fake executable. */
    ReaperCommitEngine engine (bool reaperInstalled = true)
    {
        return ReaperCommitEngine (db, commit, std::make_unique<FakeReaperDetection> (reaperInstalled ? fakeExecutable : juce::File(),
                                                                                       detectorCalls));
    }

    juce::String memberState (juce::int64 bin, juce::int64 file, const char* column = "transfer_state")
    {
        return scalar (db, "SELECT " + juce::String (column) + " FROM collection_members WHERE collection_id = "
                               + juce::String (bin) + " AND file_id = " + juce::String (file));
    }

    juce::UnitTest& test;
    ScopedTestFolder folder { "ReaperCommit" };
    juce::File sources { folder.child ("sources") };
    juce::File commit { folder.child ("commit") };
    juce::File fakeExecutable { folder.child ("reaper") };
    LibraryDatabase db { folder.child ("library.db") };
    int detectorCalls = 0;
    int hashes = 0;
};
} // namespace

/** Commits of the active spotting bin to a REAPER project. */
class ReaperCommitEngineTests : public SorvelUnitTest
{
public:
    ReaperCommitEngineTests() : SorvelUnitTest ("ReaperCommitEngine", "Library") {}

    void runTest() override
    {
        helpers();
        preflight();
        happyPathAndRecommit();
        projectWriteFailure();
        referenceInPlace();
        nothingResolvable();
        unquotablePath();
        sampleRates();
        launchFailureIsLogged();
    }

private:
    void helpers()
    {
        beginTest ("pure helpers: uniqueDestFor suffixes; sanitizeFileStem strips + falls back");
        ScopedTestFolder folder ("ReaperCommitHelpers");
        expectEquals (uniqueDestFor (folder.get(), "a.wav").getFileName(), juce::String ("a.wav"));
        folder.child ("a.wav").replaceWithText ("x");
        expectEquals (uniqueDestFor (folder.get(), "a.wav").getFileName(), juce::String ("a_1.wav"));
        folder.child ("a_1.wav").replaceWithText ("x");
        expectEquals (uniqueDestFor (folder.get(), "a.wav").getFileName(), juce::String ("a_2.wav"));
        expectEquals (sanitizeFileStem ("My Bin: #1!"), juce::String ("My Bin 1"));
        expectEquals (sanitizeFileStem ("///"), juce::String ("bin"));
    }

    void preflight()
    {
        beginTest ("preflight ladder: no active bin / empty bin reject with exact reasons");
        CommitBench bench (*this);
        auto engine = bench.engine();
        auto r = engine.commitActiveBin ("global");
        expectEquals (r.error, juce::String ("commit: no active spotting bin"));
        expect (r.rppFile == juce::File());

        bench.makeActiveBin ("Empty", {});
        r = engine.commitActiveBin ("global");
        expectEquals (r.error, juce::String ("commit: the active bin has no members"));
        expect (r.rppFile == juce::File() && bench.detectorCalls == 0);
    }

    void happyPathAndRecommit()
    {
        beginTest ("happy path: rpp written; members 'sent'; artifacts upserted; launch stubbed; a second commit keeps the first project");
        CommitBench bench (*this);
        const auto a = bench.addSource ("clip-a.wav", 48000, 2, 1.25);
        const auto b = bench.addSource ("clip-b.wav", 48000, 1, 2.5);
        const auto bin = bench.makeActiveBin ("Happy Bin", { a, b });
        ScopedLaunchCapture launches;
        auto engine = bench.engine();

        const auto r = engine.commitActiveBin ("global");
        expect (r.error.isEmpty(), r.error);
        expect (r.rppFile == bench.commit.getChildFile ("Happy Bin.rpp"), r.rppFile.getFullPathName());
        expect (r.sentCount == 2 && r.failedCount == 0 && r.launched);
        expect (bench.memberState (bin, a) == "sent" && bench.memberState (bin, b) == "sent");
        expectEquals (scalar (bench.db, "SELECT COUNT(*) FROM transfer_artifacts"), juce::String ("2"));
        expectEquals (bench.detectorCalls, 1);
        expect (launches.launches.size() == 1 && launches.launches[0].first == bench.fakeExecutable
                && launches.launches[0].second == r.rppFile, "one launch with the executable and the project");

        const auto text = r.rppFile.loadFileAsString();
        library::expectRppWellFormed (*this, text);
        expect (text.contains ("\n  SAMPLERATE 48000 0 0\n"));
        expectEquals (library::countRppLines (text, "<ITEM"), 2);
        expect (text.contains ("POSITION 0.000000000000") && text.contains ("POSITION 1.250000000000"), "laid end to end");
        expect (text.contains ("FILE \"" + bench.commit.getChildFile ("clip-a.wav").getFullPathName() + "\""), "refers to the copy");
        expect (bench.commit.getChildFile ("clip-b.wav").existsAsFile(), "copied");
        expectEquals (scalar (bench.db, "SELECT rendered_path FROM transfer_artifacts WHERE source_file_id = " + juce::String (a)),
                      bench.commit.getChildFile ("clip-a.wav").getFullPathName());

        // The user may have edited the first project in REAPER: it is never replaced.
        const auto firstBytes = r.rppFile.loadFileAsString();
        r.rppFile.appendText ("  edited\n");
        const auto edited = r.rppFile.loadFileAsString();
        const auto again = engine.commitActiveBin ("global");
        expect (again.error.isEmpty(), again.error);
        expectEquals (again.rppFile.getFileName(), juce::String ("Happy Bin_1.rpp"));
        expectEquals (r.rppFile.loadFileAsString(), edited, "the first project byte for byte");
        expect (again.rppFile.loadFileAsString().contains ("clip-a_1.wav"), "fresh copies");
        expectEquals (scalar (bench.db, "SELECT COUNT(*) FROM transfer_artifacts"), juce::String ("2"), "same keys, rows updated");
        library::expectNoTemporarySiblings (*this, bench.commit);
        juce::ignoreUnused (firstBytes);
    }

    void projectWriteFailure()
    {
        beginTest ("A/B/C atomicity: a folder at the project path fails every member with its own reason");
        CommitBench bench (*this);
        const auto a = bench.addSource ("one.wav", 48000, 1, 1.0);
        const auto gone = bench.addSource ("gone.wav", 48000, 1, 1.0, true);
        const auto bin = bench.makeActiveBin ("Blocked", { a, gone });
        bench.commit.getChildFile ("Blocked.rpp").createDirectory();
        ScopedLaunchCapture launches;
        auto engine = bench.engine();

        const auto r = engine.commitActiveBin ("global");
        expect (r.error.startsWith ("commit: failed to write .rpp: writeRpp: failed to move temp .rpp into place"), r.error);
        expect (r.rppFile == juce::File() && r.sentCount == 0 && r.failedCount == 2 && ! r.launched);
        expect (bench.memberState (bin, a, "transfer_error").startsWith ("commit: .rpp write failed"));
        expectEquals (bench.memberState (bin, gone, "transfer_error"), juce::String ("commit: source file not found"));
        expect (bench.memberState (bin, a) == "failed" && bench.memberState (bin, gone) == "failed");
        expectEquals (scalar (bench.db, "SELECT COUNT(*) FROM transfer_artifacts"), juce::String ("0"));
        expect (bench.commit.getChildFile ("Blocked.rpp").isDirectory(), "the folder stays");
        expect (launches.launches.empty());
        library::expectNoTemporarySiblings (*this, bench.commit);
    }

    void referenceInPlace()
    {
        beginTest ("reference_if_possible profile: rpp references source path without copying");
        CommitBench bench (*this);
        expect (seedDefaultProfileIfEmpty (bench.db) > 0);
        auto profile = *getDefaultProfile (bench.db);
        profile.copy_policy = "reference_if_possible";
        expect (updateProfile (bench.db, profile).wasOk());
        const auto a = bench.addSource ("in-place.wav", 48000, 1, 1.0);
        bench.makeActiveBin ("Ref", { a });
        ScopedLaunchCapture launches;
        auto engine = bench.engine (false);

        const auto r = engine.commitActiveBin ("global");
        expect (r.error.isEmpty() && r.sentCount == 1 && ! r.launched, r.error);
        expect (r.rppFile.loadFileAsString().contains ("FILE \"" + bench.sources.getChildFile ("in-place.wav").getFullPathName() + "\""));
        expect (! bench.commit.getChildFile ("in-place.wav").exists(), "nothing copied");
        expect (launches.launches.empty(), "no REAPER installed is no error and no launch");
    }

    void nothingResolvable()
    {
        beginTest ("toCommit==0 short-circuit: all members unresolvable -> per-member failed + error");
        CommitBench bench (*this);
        const auto a = bench.addSource ("x.wav", 48000, 1, 1.0, true);
        const auto bin = bench.makeActiveBin ("Nothing", { a });
        auto engine = bench.engine();
        const auto r = engine.commitActiveBin ("global");
        expectEquals (r.error, juce::String ("commit: no members could be resolved/copied to a file"));
        expect (r.rppFile == juce::File() && r.failedCount == 1 && bench.memberState (bin, a) == "failed");
        expect (! bench.commit.getChildFile ("Nothing.rpp").exists());
    }

    void unquotablePath()
    {
        beginTest ("A member whose path the project cannot hold intact fails with the path reason; the other is sent");
        CommitBench bench (*this);
        const auto odd = bench.addSource ("say \"hi\" it's `odd`.wav", 48000, 1, 1.0);
        const auto fine = bench.addSource ("fine.wav", 48000, 1, 1.0);
        const auto bin = bench.makeActiveBin ("Quotes", { odd, fine });
        ScopedLaunchCapture launches;
        auto engine = bench.engine();

        const auto r = engine.commitActiveBin ("global");
        expect (r.error.isEmpty() && r.sentCount == 1 && r.failedCount == 1, r.error);
        expectEquals (bench.memberState (bin, odd), juce::String ("failed"));
        expectEquals (bench.memberState (bin, odd, "transfer_error"), juce::String ("commit: path cannot be written into a REAPER project"));
        expectEquals (bench.memberState (bin, fine), juce::String ("sent"));
        expectEquals (library::countRppLines (r.rppFile.loadFileAsString(), "<ITEM"), 1);
        expect (! bench.commit.getChildFile ("say \"hi\" it's `odd`.wav").exists(), "no useless copy");
    }

    void sampleRates()
    {
        beginTest ("sample-rate fallback: file SR > profile SR > 48000 default");
        struct Case { int memberRate; const char* line; };
        for (auto c : { Case { 88200, "SAMPLERATE 88200 0 0" }, Case { 0, "SAMPLERATE 44100 0 0" } })
        {
            CommitBench bench (*this);
            expect (seedDefaultProfileIfEmpty (bench.db) > 0);
            auto profile = *getDefaultProfile (bench.db);
            profile.sample_rate = 44100;
            expect (updateProfile (bench.db, profile).wasOk());
            bench.makeActiveBin ("Rates", { bench.addSource ("r.wav", c.memberRate, 1, 0.0) });
            ScopedLaunchCapture launches;
            auto engine = bench.engine();
            const auto r = engine.commitActiveBin ("global");
            const auto text = r.rppFile.loadFileAsString();
            expect (text.contains ("\n  " + juce::String (c.line) + "\n"), c.line);
            expect (text.contains ("LENGTH 1.000000000000"), "a duration of 0 gives an item of 1 s");
        }
    }

    void launchFailureIsLogged()
    {
        beginTest ("A failed launch is logged; launched still means handed to the launcher");
        CommitBench bench (*this);
        bench.makeActiveBin ("Launch", { bench.addSource ("l.wav", 48000, 1, 1.0) });
        library::ScopedLogCapture log;
        ScopedLaunchCapture launches ("cannot start: permission denied");
        auto engine = bench.engine();
        const auto r = engine.commitActiveBin ("global");
        expect (r.launched && r.error.isEmpty());
        expect (! log.linesContaining ({ "ReaperCommitEngine", "cannot start: permission denied" }).isEmpty(), "the launch error is logged");
    }
};

static ReaperCommitEngineTests reaperCommitEngineTests;

} // namespace sorvel::tests
