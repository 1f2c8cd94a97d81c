#include "LibraryDatabaseTransferSections.h"
#include "LibraryTestSupport.h"
#include "ReaperProjectChecks.h"
#include <sorvel_core/library/ReaperProjectFileWriter.h>
#include <sorvel_core/library/TransferArtifact.h>
#include <sorvel_core/library/TransferProfileManager.h>

namespace sorvel::tests::library
{
using namespace sorvel::library;

namespace
{
RppProject twoClipProject()
{
    RppProject project;
    project.sampleRate = 48000;
    project.trackName = "My Bin";
    project.items.push_back ({ juce::File ("/abs/path/clip-one.wav"), 0.0, 2.5, "clip-one", 6 });
    project.items.push_back ({ juce::File ("/abs/path/clip-two.wav"), 2.5, 1.25, "clip-two", 2 });
    return project;
}

void projectText (juce::UnitTest& t)
{
    t.beginTest ("ReaperProjectFileWriter: the project text, line by line, items in the caller's order");
    const auto text = buildRpp (twoClipProject());
    const juce::String expected =
        "<REAPER_PROJECT 0.1 \"7.0\" 0\n"
        "  SAMPLERATE 48000 0 0\n"
        "  <TRACK\n"
        "    NAME \"My Bin\"\n"
        "    <ITEM\n      POSITION 0.000000000000\n      LENGTH 2.500000000000\n      NAME \"clip-one\"\n"
        "      SOFFS 0\n      PLAYRATE 1 1 0 -1 0 0.0025\n      CHANMODE 0\n      <SOURCE WAVE\n"
        "        FILE \"/abs/path/clip-one.wav\"\n      >\n    >\n"
        "    <ITEM\n      POSITION 2.500000000000\n      LENGTH 1.250000000000\n      NAME \"clip-two\"\n"
        "      SOFFS 0\n      PLAYRATE 1 1 0 -1 0 0.0025\n      CHANMODE 0\n      <SOURCE WAVE\n"
        "        FILE \"/abs/path/clip-two.wav\"\n      >\n    >\n"
        "  >\n"
        ">\n";
    t.expectEquals (text, expected);
    expectRppWellFormed (t, text);

    RppProject empty;
    empty.trackName = "E";
    t.expectEquals (buildRpp (empty), juce::String ("<REAPER_PROJECT 0.1 \"7.0\" 0\n  SAMPLERATE 48000 0 0\n  <TRACK\n    NAME \"E\"\n  >\n>\n"));

    empty.sampleRate = 44100.5;
    t.expect (buildRpp (empty).contains ("\n  SAMPLERATE 44100.500000 0 0\n"), "a fractional rate has six decimals");

    RppProject negative;
    negative.items.push_back ({ juce::File ("/a.wav"), -1.5, 0.25, "a", 1 });
    t.expect (buildRpp (negative).contains ("POSITION -1.500000000000"));
}

void quoting (juce::UnitTest& t)
{
    t.beginTest ("ReaperProjectFileWriter: rppQuote delimiters, line breaks, and which paths stay intact");
    struct Case { const char* in; const char* out; bool intact; };
    const Case cases[] = {
        { "plain",            "\"plain\"",             true },
        { "",                 "\"\"",                  true },
        { "has\"quote",       "'has\"quote'",          true },
        { "has\"and'both",    "`has\"and'both`",       true },
        { "all\"three'`here", "\"allthree'`here\"",    false },
        { "a\r\nb\nc",        "\"a  b c\"",            false },
    };

    for (auto& c : cases)
    {
        t.expectEquals (rppQuote (c.in), juce::String (c.out), c.in);
        t.expect (rppKeepsTextIntact (c.in) == c.intact, c.in);
    }
}

void atomicWrite (juce::UnitTest& t)
{
    t.beginTest ("ReaperProjectFileWriter: writeRpp writes atomically, refuses unquotable paths and folders in the way");
    ScopedTestFolder folder ("RppWrite");
    const auto destination = folder.child ("deep/er/bin.rpp");

    RppProject project;
    project.trackName = "Disk Bin";
    project.items.push_back ({ juce::File ("/abs/x.wav"), 0.0, 1.0, "x", 1 });

    const auto written = writeRpp (destination, project);
    t.expect (written.wasOk(), "writeRpp must succeed: " + written.getErrorMessage());
    juce::MemoryBlock bytes;
    destination.loadFileAsData (bytes);
    t.expectEquals (bytes.toString(), buildRpp (project), "exactly the built text, UTF-8 without a mark");
    expectNoTemporarySiblings (t, destination.getParentDirectory());

    auto refused = project;
    refused.items.push_back ({ juce::File ("/abs/line\nbreak.wav"), 1.0, 1.0, "y", 1 });
    auto r = writeRpp (destination, refused);
    t.expectEquals (r.getErrorMessage(), juce::String ("writeRpp: file path cannot be quoted: /abs/line\nbreak.wav"));
    t.expectEquals (destination.loadFileAsString(), buildRpp (project), "the earlier project untouched");

    const auto blocked = folder.child ("blocked.rpp");
    blocked.createDirectory();
    r = writeRpp (blocked, project);
    t.expectEquals (r.getErrorMessage(), "writeRpp: failed to move temp .rpp into place: " + blocked.getFullPathName());
    t.expect (blocked.isDirectory(), "an empty folder standing there is not removed");
    expectNoTemporarySiblings (t, folder.get());

    t.expectEquals (writeRpp ({}, project).getErrorMessage(), juce::String ("writeRpp: destination path is empty"));
}

void artifacts (juce::UnitTest& t)
{
    t.beginTest ("insertOrUpdateArtifact: insert then re-insert same cache_key -> 1 row, four columns updated");
    ScopedTestFolder folder ("Artifacts");
    LibraryDatabase db (folder.child ("library.db"));
    t.expect (db.open().wasOk());
    const auto profileId = seedDefaultProfileIfEmpty (db);
    t.expect (profileId > 0, "seed the default profile");
    t.expect (db.exec ("INSERT INTO library_roots (id, root_path, added_at) VALUES (1, '/test/root', 1)").wasOk());
    t.expect (db.exec ("INSERT INTO audio_files (root_id, relative_path, filename, file_size, mtime, duration_sec, sample_rate, channels, "
                       "bit_depth, format, indexed_at) VALUES (1, 's.wav', 's.wav', 100, 1, 1.0, 48000, 2, 24, 'WAV', 1)").wasOk());
    const auto fileId = scalar (db, "SELECT id FROM audio_files WHERE filename = 's.wav'").getLargeIntValue();

    TransferArtifact x;
    x.cache_key = makeArtifactCacheKey (fileId, "deadbeef", profileId, "always_copy", "/commit/dir");
    x.transfer_profile_id = profileId;
    x.source_file_id = fileId;
    x.source_content_hash = "deadbeef";
    x.render_settings_hash = fileReferenceRenderSettingsHash();
    x.resolved_transfer_plan_hash = makeTransferPlanHash (profileId, "deadbeef", "/commit/dir", "s.wav");
    x.metadata_policy = "preserve_bwf_ixml";
    x.provenance_policy = "redacted_external";
    x.rendered_path = "/commit/dir/s.wav";
    x.target_path = "/commit/dir";
    x.bwf_time_reference = 144000;
    x.created_at = 1000;
    x.last_used_at = 1000;

    // Digests of known inputs, worked out apart from the code under test.
    t.expectEquals (sha256Hex ("abc"), juce::String ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    t.expectEquals (x.cache_key, sha256Hex ("8b-writer-v1|" + juce::String (fileId) + "|deadbeef|" + juce::String (profileId)
                                            + "|always_copy|/commit/dir"));
    t.expectEquals (x.resolved_transfer_plan_hash,
                    sha256Hex ("{\"profileId\": " + juce::String (profileId)
                               + ", \"sourceContentHash\": \"deadbeef\", \"targetPath\": \"/commit/dir\", \"filename\": \"s.wav\"}"));

    auto r = insertOrUpdateArtifact (db, x);
    t.expect (r.wasOk(), "first insert ok: " + r.getErrorMessage());
    t.expectEquals (scalar (db, "SELECT COUNT(*) FROM transfer_artifacts"), juce::String ("1"));
    t.expectEquals (scalar (db, "SELECT bwf_time_reference FROM transfer_artifacts"), juce::String ("144000"));

    x.last_used_at = 5000;
    x.state = "stale";
    x.rendered_path = "/commit/dir/s-v2.wav";
    r = insertOrUpdateArtifact (db, x);
    t.expect (r.wasOk(), "second insert (same cache_key) ok: " + r.getErrorMessage());
    t.expectEquals (scalar (db, "SELECT COUNT(*) FROM transfer_artifacts"), juce::String ("1"));
    t.expectEquals (scalar (db, "SELECT last_used_at || '|' || state || '|' || rendered_path || '|' || created_at FROM transfer_artifacts"),
                    juce::String ("5000|stale|/commit/dir/s-v2.wav|1000"));

    auto refused = x;
    refused.cache_key = makeArtifactCacheKey (fileId, "other", profileId, "always_copy", "/x");
    refused.rendered_path = {};
    t.expectEquals (insertOrUpdateArtifact (db, refused).getErrorMessage(), juce::String ("insertOrUpdateArtifact: a NOT-NULL field is empty"));
    refused.cache_key = {};
    t.expectEquals (insertOrUpdateArtifact (db, refused).getErrorMessage(), juce::String ("insertOrUpdateArtifact: cache_key is required"));
    t.expectEquals (scalar (db, "SELECT COUNT(*) FROM transfer_artifacts"), juce::String ("1"), "the refused records wrote nothing");
}
} // namespace

void runLibraryTransferSections (juce::UnitTest& suite)
{
    projectText (suite);
    quoting (suite);
    atomicWrite (suite);
    artifacts (suite);
}

} // namespace sorvel::tests::library
