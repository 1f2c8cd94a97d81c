#include "LibraryDatabaseUserDataSections.h"
#include "LibraryTestSupport.h"
#include <sorvel_core/library/LibraryDatabase.h>
#include <sorvel_core/library/LibrarySpecJson.h>
#include <sorvel_core/library/RecallRegistry.h>
#include <sorvel_core/library/SavedSearchStore.h>
#include <sorvel_core/library/TransferProfileManager.h>
#include <set>

namespace sorvel::tests::library
{
using namespace sorvel::library;

namespace
{
/** User text that would end or comment out an SQL statement if it were ever
    put into the statement text instead of being bound. */
const juce::String kHostile ("it's; DROP TABLE tags; -- \"x\"");

/** A fresh library in a folder of its own with one root and the files
    f1.wav … fN.wav (ids 1 … N), seeded with their full-text rows. */
struct UserDataLibrary
{
    UserDataLibrary (juce::UnitTest& t, int files) : test (t), db (folder.child ("library.db"))
    {
        const auto r = db.open();
        test.expect (r.wasOk(), "open: " + r.getErrorMessage());
        test.expect (db.exec ("INSERT INTO library_roots (id, root_path, added_at) VALUES (1, '/test/root', 1)").wasOk());
        for (int i = 1; i <= files; ++i)
        {
            const auto name = "f" + juce::String (i) + ".wav";
            const auto seeded = db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn)
            {
                auto s = txn.execBatch ("INSERT INTO audio_files (id, root_id, relative_path, filename, file_size, mtime, duration_sec, sample_rate, "
                                        "channels, bit_depth, format, indexed_at) VALUES (?, 1, ?, ?, 100, 1, 1.0, 48000, 2, 24, 'WAV', 1)",
                                        { { juce::String (i), name, name } });
                for (auto* table : { "library_fts", "library_substring_fts" })
                    if (s.wasOk())
                        s = txn.execBatch ("INSERT INTO " + juce::String (table) + " (rowid, file_id, filename) VALUES (?, ?, ?)",
                                           { { juce::String (i), juce::String (i), name } });
                return s;
            });
            test.expect (seeded.wasOk(), "seed " + name + ": " + seeded.getErrorMessage());
        }
    }

    ~UserDataLibrary() { expectDatabaseIntact (test, db.getDatabaseFile()); }

    juce::String value (const juce::String& sql) { return scalar (db, sql); }
    int count (const juce::String& sql) { return value (sql).getIntValue(); }

    juce::UnitTest& test;
    ScopedTestFolder folder { "LibraryDatabase" };
    LibraryDatabase db;
};

juce::String joined (const std::vector<juce::int64>& ids)
{
    juce::StringArray parts;
    for (auto v : ids)
        parts.add (juce::String (v));
    return parts.joinIntoString (",");
}

std::set<juce::int64> memberIdSet (LibraryDatabase& db, juce::int64 collectionId)
{
    std::set<juce::int64> ids;
    for (auto& m : db.getCollectionMembers (collectionId))
        ids.insert (m.fileId);
    return ids;
}

/** An embedding blob written byte by byte as little-endian floats, so the
    stored bytes do not depend on the code under test. */
juce::MemoryBlock littleEndianFloats (std::initializer_list<float> values)
{
    juce::MemoryBlock block;
    for (auto v : values)
    {
        const auto bits = std::bit_cast<juce::uint32> (v);
        const juce::uint8 bytes[] = { (juce::uint8) bits, (juce::uint8) (bits >> 8), (juce::uint8) (bits >> 16), (juce::uint8) (bits >> 24) };
        block.append (bytes, 4);
    }
    return block;
}

/** Field by field: the search read back against the search written. */
juce::StringArray specDifferences (const LibraryQuerySpec& a, const LibraryQuerySpec& b)
{
    juce::StringArray d;
    if (a.text != b.text) d.add ("text");
    if (a.formats != b.formats) d.add ("formats");
    if (a.sampleRate != b.sampleRate) d.add ("sampleRate");
    if (a.bitDepth != b.bitDepth) d.add ("bitDepth");
    if (a.channels != b.channels) d.add ("channels");
    if (a.minDurationSec != b.minDurationSec) d.add ("minDurationSec");
    if (a.maxDurationSec != b.maxDurationSec) d.add ("maxDurationSec");
    if (a.ucsCategory != b.ucsCategory) d.add ("ucsCategory");
    if (a.ucsSubcategory != b.ucsSubcategory) d.add ("ucsSubcategory");
    if (a.rootId != b.rootId) d.add ("rootId");
    if (a.collectionId != b.collectionId) d.add ("collectionId");
    if (a.availability != b.availability) d.add ("availability");
    if (a.sort != b.sort) d.add ("sort");
    if (a.ascending != b.ascending) d.add ("ascending");
    if (a.fieldConstraints.size() != b.fieldConstraints.size())
        d.add ("fieldConstraints");
    else
        for (size_t i = 0; i < a.fieldConstraints.size(); ++i)
            if (a.fieldConstraints[i].field != b.fieldConstraints[i].field || a.fieldConstraints[i].value != b.fieldConstraints[i].value
                || a.fieldConstraints[i].negated != b.fieldConstraints[i].negated)
                d.add ("fieldConstraints[" + juce::String ((int) i) + "]");
    return d;
}

/** A search with every field set. */
LibraryQuerySpec everyFieldSpec()
{
    LibraryQuerySpec spec;
    spec.text = "thunder rumble";
    spec.formats = { "WAV", "AIFF" };
    spec.sampleRate = 96000;
    spec.bitDepth = 24;
    spec.channels = 2;
    spec.minDurationSec = 0.25;
    spec.maxDurationSec = 12.5;
    spec.ucsCategory = "CITY";
    spec.ucsSubcategory = "TRAFFIC";
    spec.rootId = 7;
    spec.collectionId = 9000000000LL;
    spec.availability = "missing";
    spec.fieldConstraints = { { ConstraintField::UcsFxName, "Horn", false }, { ConstraintField::Format, "MP3", true } };
    spec.sort = LibraryQuerySpec::Sort::Lufs;
    spec.ascending = false;
    spec.limit = 25;
    spec.offset = 50;
    return spec;
}

//==============================================================================
void userMetadata (juce::UnitTest& t)
{
    t.beginTest ("User metadata: ratings and colours clamp into one sparse row; files without a row read defaults; unknown files are refused");
    UserDataLibrary lib (t, 3);
    auto& db = lib.db;

    struct Case { const char* what; std::function<juce::Result()> write; const char* column; const char* stored; };
    const Case cases[] = {
        { "rating 4", [&] { return db.setStarRating (1, 4); }, "star_rating", "4" },
        { "colour 3", [&] { return db.setColorFlag (1, 3); }, "color_flag", "3" },
        { "rating 9", [&] { return db.setStarRating (1, 9); }, "star_rating", "5" },
        { "rating -1", [&] { return db.setStarRating (1, -1); }, "star_rating", "0" },
        { "colour 99", [&] { return db.setColorFlag (1, 99); }, "color_flag", "8" },
        { "favourite", [&] { return db.setFavorite (1, true); }, "is_favorite", "1" },
    };
    for (auto& c : cases)
    {
        const auto r = c.write();
        t.expect (r.wasOk(), juce::String (c.what) + ": " + r.getErrorMessage());
        t.expectEquals (lib.value ("SELECT " + juce::String (c.column) + " FROM user_metadata WHERE file_id = 1"), juce::String (c.stored), c.what);
    }
    t.expectEquals (lib.count ("SELECT COUNT(*) FROM user_metadata"), 1, "one sparse row holds every edit");
    const auto state = db.getFileOrgState (1);
    t.expect (state.starRating == 0 && state.colorFlag == 8 && state.isFavorite && state.notes.isEmpty() && state.displayName.isEmpty());

    for (juce::int64 fileId : { 2, 999 })
    {
        const auto none = db.getFileOrgState (fileId);
        t.expect (none.starRating == 0 && none.colorFlag == 0 && ! none.isFavorite && none.notes.isEmpty() && none.displayName.isEmpty(),
                  "defaults without a row for file " + juce::String (fileId));
    }
    t.expect (db.setStarRating (999, 3).failed(), "rating for an unknown file");
    t.expect (db.setNotes (999, "x").failed(), "notes for an unknown file");
    t.expectEquals (lib.count ("SELECT COUNT(*) FROM user_metadata"), 1, "refused writes leave nothing");

    t.beginTest ("Display names override the shown name only; an empty name stores NULL; suggestions are read and accepted");
    t.expect (db.setDisplayName (2, "GUNRif_Mango.wav").wasOk());
    t.expectEquals (db.getFileOrgState (2).displayName, juce::String ("GUNRif_Mango.wav"));
    t.expectEquals (lib.value ("SELECT filename FROM audio_files WHERE id = 2"), juce::String ("f2.wav"), "the name on disk stays");
    t.expect (db.setDisplayName (2, "").wasOk());
    t.expectEquals (lib.value ("SELECT display_name IS NULL FROM user_metadata WHERE file_id = 2"), juce::String ("1"));

    const auto noSuggestion = db.getMlSuggestion (2);
    t.expect (noSuggestion.suggestedName.isEmpty() && noSuggestion.confidence == 0.0f && noSuggestion.status.isEmpty());
    t.expect (db.exec ("INSERT INTO ml_tags (file_id, analyzed_file_size, analyzed_mtime, tag_status, suggested_name, suggested_confidence, "
                       "suggestion_status) VALUES (2, 1, 1, 'complete', 'GUNRif_Mango.wav', 0.82, 'complete')").wasOk());
    const auto suggestion = db.getMlSuggestion (2);
    t.expect (suggestion.suggestedName == "GUNRif_Mango.wav" && suggestion.status == "complete" && std::abs (suggestion.confidence - 0.82f) < 1e-4f);
    t.expect (db.setSuggestionStatus (2, "accepted").wasOk());
    t.expectEquals (db.getMlSuggestion (2).status, juce::String ("accepted"));
    t.expect (db.setSuggestionStatus (3, "accepted").wasOk(), "a file without a suggestion: success");
    t.expectEquals (lib.count ("SELECT COUNT(*) FROM ml_tags"), 1, "and nothing written");
}

//==============================================================================
void tags (juce::UnitTest& t)
{
    t.beginTest ("Tag names are cleaned: trimmed, runs of blanks made one, commas and control characters refused, 64 characters, first spelling wins");
    {
        const juce::String hundred = juce::String::repeatedString ("a", 100);
        struct Case { juce::StringArray input, expected; };
        const Case cases[] = {
            { { "  hello  " }, { "hello" } },
            { { "foo   bar", "x" }, { "foo bar", "x" } },
            { { "foo\tbar" }, { "foo bar" } },
            { { "", "   ", "a,b", "x\ny", "c\rd", juce::String ("e") + juce::String::charToString (1) + "f", "keep" }, { "keep" } },
            { { hundred }, { hundred.substring (0, 64) } },
            { { "Drums", "DRUMS", "drums" }, { "Drums" } },
            { { "FooBar", "bazQux" }, { "FooBar", "bazQux" } },
            { {}, {} },
        };
        for (auto& c : cases)
        {
            const auto cleaned = normalizeTagNames (c.input);
            t.expect (cleaned == c.expected, c.input.joinIntoString ("|") + " -> " + cleaned.joinIntoString ("|"));
        }
    }

    t.beginTest ("Tags: one vocabulary row per name in any letter case, one link per file, replaced sets, failures roll back whole");
    UserDataLibrary lib (t, 3);
    auto& db = lib.db;

    t.expect (db.setFileTags (1, { "Drums", "drums" }).wasOk());
    t.expect (db.setFileTags (2, { "DRUMS" }).wasOk());
    t.expectEquals (lib.count ("SELECT COUNT(*) FROM tags"), 1);
    t.expectEquals (lib.value ("SELECT name FROM tags"), juce::String ("Drums"), "the first spelling is kept");
    t.expectEquals (lib.count ("SELECT COUNT(*) FROM file_tags WHERE file_id = 1"), 1);
    t.expectEquals (lib.count ("SELECT COUNT(*) FROM file_tags WHERE file_id = 2"), 1);
    t.expect (db.getFileTags (2) == juce::StringArray { "Drums" });

    t.expect (db.setFileTags (1, { "Drums", "percussion", "loud" }).wasOk());
    t.expect (db.getFileTags (1) == juce::StringArray { "Drums", "loud", "percussion" }, db.getFileTags (1).joinIntoString (","));
    t.expect (db.setFileTags (1, { "kick", "analog" }).wasOk());
    t.expect (db.getFileTags (1) == juce::StringArray { "analog", "kick" }, db.getFileTags (1).joinIntoString (","));
    t.expect (db.listAllTags() == std::vector<juce::String> { "analog", "Drums", "kick", "loud", "percussion" }, "vocabulary stays, NOCASE order");

    auto merged = db.getFileTags (2);
    merged.addArray ({ "beta", "drums", "GAMMA" });
    t.expect (db.setFileTags (2, merged).wasOk());
    t.expect (db.getFileTags (2) == juce::StringArray { "beta", "Drums", "GAMMA" }, "a union keeps one of each");

    t.expect (db.setFileTags (1, {}).wasOk());
    t.expect (db.getFileTags (1).isEmpty(), "an empty list clears");
    t.expectEquals (db.setFileTags (999, {}).getErrorMessage(), juce::String ("setFileTags: no audio_files row for fileId 999"));
    const auto before = lib.count ("SELECT COUNT(*) FROM tags");
    t.expect (db.setFileTags (999, { "orphan" }).failed(), "unknown file with tags fails on the foreign key");
    t.expectEquals (lib.count ("SELECT COUNT(*) FROM tags"), before, "and its new tag is rolled back");
}

//==============================================================================
void hostileUserText (juce::UnitTest& t)
{
    t.beginTest ("User text holding ' ; and -- travels only as bound values: stored verbatim, nothing else touched");
    UserDataLibrary lib (t, 2);
    auto& db = lib.db;

    t.expect (db.setFileTags (1, { kHostile }).wasOk());
    t.expect (db.setNotes (1, kHostile).wasOk());
    t.expect (db.setDisplayName (1, kHostile).wasOk());
    juce::int64 collectionId = 0, searchId = 0, profileId = 0;
    t.expect (db.createCollection (kHostile, "collection", collectionId).wasOk());
    t.expect (db.createSpottingBin (kHostile, kHostile) > 0);
    t.expect (saveSearch (db, kHostile, {}, searchId).wasOk());
    TransferProfile profile;
    profile.name = kHostile;
    profile.target_app = "finder";
    profile.transfer_mode = "drag";
    profile.target_capability_set = "finder_file";
    profile.copy_policy = "always_copy";
    t.expect (createProfile (db, profile, profileId).wasOk());

    t.expect (db.getFileTags (1) == juce::StringArray { kHostile });
    const auto state = db.getFileOrgState (1);
    t.expect (state.notes == kHostile && state.displayName == kHostile);
    t.expectEquals (db.listCollections().front().name, kHostile);
    t.expectEquals (db.listSpottingBins (kHostile).size(), (size_t) 1);
    t.expect (getSavedSearchByName (db, kHostile).has_value());
    t.expectEquals (getProfile (db, profileId).value_or (TransferProfile()).name, kHostile);
    t.expect (db.tableExists ("tags"), "the tags table stands");
    t.expectEquals (lib.count ("SELECT COUNT(*) FROM audio_files"), 2);
}

//==============================================================================
void collections (juce::UnitTest& t)
{
    t.beginTest ("Collections: listed by name, ordered members, duplicates collapse, members keep their place, cascade on delete");
    UserDataLibrary lib (t, 3);
    auto& db = lib.db;

    juce::int64 alpha = -1, bravo = -1;
    t.expect (db.createCollection ("Bravo", "collection", bravo).wasOk());
    t.expect (db.createCollection ("alpha", "collection", alpha).wasOk());
    t.expect (alpha > 0 && bravo > 0 && alpha != bravo);
    auto listed = db.listCollections();
    t.expect (listed.size() == 2 && listed[0].name == "alpha" && listed[1].name == "Bravo", "by name, letter case ignored");
    t.expect (listed[0].collectionType == "collection" && ! listed[0].parentId.has_value() && listed[0].memberCount == 0);

    juce::int64 refused = -1;
    t.expect (db.createCollection ("Bad", "folder", refused).failed() && refused == 0, "a type outside the list");

    auto position = [&] (juce::int64 fileId)
    {
        return lib.value ("SELECT position FROM collection_members WHERE collection_id = " + juce::String (alpha) + " AND file_id = " + juce::String (fileId)).getIntValue();
    };
    t.expect (db.addFilesToCollection (alpha, { 1, 2, 1 }).wasOk());
    t.expect (position (1) == 0 && position (2) == 1 && db.listCollections()[0].memberCount == 2, "[f1, f2, f1] adds two at 0 and 1");
    t.expect (db.addFilesToCollection (alpha, { 1, 3 }).wasOk());
    t.expect (position (1) == 0 && position (3) > position (2), "f1 keeps 0; f3 after the top");
    t.expectEquals ((int) db.getCollectionMembers (alpha).size(), 3);

    t.expectEquals (db.addFilesToCollection (999999, { 1 }).getErrorMessage(), juce::String ("addFilesToCollection: no collections row for id 999999"));
    t.expect (db.addFilesToCollection (bravo, { 1, 777 }).failed(), "an unknown file fails the whole add");
    t.expect (db.getCollectionMembers (bravo).empty(), "and adds nothing");

    t.expect (db.removeFromCollection (alpha, 2).wasOk());
    t.expect (memberIdSet (db, alpha) == std::set<juce::int64> { 1, 3 });

    const auto before = lib.value ("SELECT updated_at FROM collections WHERE id = " + juce::String (bravo)).getLargeIntValue();
    t.expect (db.renameCollection (bravo, "Bravo Renamed").wasOk());
    t.expectEquals (lib.value ("SELECT name FROM collections WHERE id = " + juce::String (bravo)), juce::String ("Bravo Renamed"));
    t.expect (lib.value ("SELECT updated_at FROM collections WHERE id = " + juce::String (bravo)).getLargeIntValue() >= before);

    t.expect (db.deleteCollection (alpha).wasOk());
    t.expectEquals (lib.count ("SELECT COUNT(*) FROM collection_members WHERE collection_id = " + juce::String (alpha)), 0, "members go with it");

    t.beginTest ("An undo of an add removes only what the add brought in; members read back in added order with their transfer state");
    juce::int64 undo = 0;
    t.expect (db.createCollection ("MembershipUndo", "collection", undo).wasOk());
    t.expect (db.addFilesToCollection (undo, { 1 }).wasOk());
    const auto prior = memberIdSet (db, undo);
    const std::vector<juce::int64> passed { 1, 2, 3 };
    t.expect (db.addFilesToCollection (undo, passed).wasOk());
    for (auto fileId : passed)
        if (prior.count (fileId) == 0)
            t.expect (db.removeFromCollection (undo, fileId).wasOk());
    t.expect (memberIdSet (db, undo) == std::set<juce::int64> { 1 }, "the earlier member stays");

    juce::int64 bin = 0;
    t.expect (db.createCollection ("Bin", "spotting_bin", bin).wasOk());
    t.expect (db.addFilesToCollection (bin, { 3, 1, 2 }).wasOk());
    const auto members = db.getCollectionMembers (bin);
    t.expect (members.size() == 3 && members[0].fileId == 3 && members[1].fileId == 1 && members[2].fileId == 2
              && members[0].position == 0 && members[1].position == 1 && members[2].position == 2 && members[0].transferState == "none");
    t.expect (db.getCollectionMembers (999999).empty());

    t.beginTest ("Member transfer state: stored with a time and an error; a state the table refuses changes nothing");
    struct Case { juce::int64 fileId; const char* state; const char* error; bool accepted; const char* storedState; const char* storedError; };
    const Case cases[] = {
        { 1, "sent", "", true, "sent", "NULL" },
        { 2, "bogus_state", "", false, "none", "NULL" },
        { 3, "failed", "disk full", true, "failed", "'disk full'" },
        { 3, "sent", "", true, "sent", "NULL" },
    };
    for (auto& c : cases)
    {
        const auto where = " FROM collection_members WHERE collection_id = " + juce::String (bin) + " AND file_id = " + juce::String (c.fileId);
        t.expect (db.setMemberTransferState (bin, c.fileId, c.state, c.error) == c.accepted, c.state);
        t.expectEquals (lib.value ("SELECT transfer_state" + where), juce::String (c.storedState), c.state);
        t.expectEquals (lib.value ("SELECT quote(transfer_error)" + where), juce::String (c.storedError), c.state);
        t.expectEquals (lib.value ("SELECT last_transferred_at IS NOT NULL" + where), juce::String (c.accepted ? "1" : "0"), c.state);
    }
}

//==============================================================================
void spottingBins (juce::UnitTest& t)
{
    t.beginTest ("Spotting bins: one active per scope, switching clears first, failed switches keep the old one, scopes are independent");
    UserDataLibrary lib (t, 3);
    auto& db = lib.db;

    const auto binA = db.createSpottingBin ("BinA", "global");
    const auto binB = db.createSpottingBin ("BinB", "global");
    t.expect (binA > 0 && binB > 0 && binA != binB);
    auto bins = db.listSpottingBins ("global");
    t.expect (bins.size() == 2 && bins[0].name == "BinA" && ! bins[0].isActive && ! bins[1].isActive);
    t.expect (! db.getActiveSpottingBin ("global").has_value());
    t.expectEquals (db.addFilesToActiveBin ({ 1, 2 }, "global"), 0, "no active bin");

    auto activeIn = [&] (const juce::String& scope) { return db.getActiveSpottingBin (scope).value_or (LibraryDatabase::ActiveSpottingBin()).id; };
    t.expect (db.setActiveSpottingBin (binA, "global") && db.setActiveSpottingBin (binB, "global"));
    t.expectEquals (lib.count ("SELECT COUNT(*) FROM collections WHERE is_active_spotting_bin = 1 AND active_scope_key = 'global'"), 1);
    t.expectEquals (activeIn ("global"), binB);
    t.expect (db.setActiveSpottingBin (binB, "global") && activeIn ("global") == binB, "activating the active bin again");

    juce::int64 plain = 0;
    t.expect (db.createCollection ("PlainColl", "collection", plain).wasOk());
    t.expect (! db.setActiveSpottingBin (plain, "global") && ! db.setActiveSpottingBin (999999, "global"));
    t.expectEquals (activeIn ("global"), binB, "B stays active after refused switches");

    t.expectEquals (db.addFilesToActiveBin ({ 1, 2, 1 }, "global"), 2, "distinct ids");
    t.expect (memberIdSet (db, binB) == std::set<juce::int64> { 1, 2 } && db.getCollectionMembers (binA).empty());
    bins = db.listSpottingBins ("global");
    t.expect (! bins[0].isActive && bins[1].isActive);

    t.expect (db.clearActiveSpottingBin ("global") && ! db.getActiveSpottingBin ("global").has_value());
    t.expectEquals (db.addFilesToActiveBin ({ 3 }, "global"), 0);

    const auto scene = db.createSpottingBin ("SceneBin", "sceneX");
    t.expect (db.setActiveSpottingBin (binB, "global") && db.setActiveSpottingBin (scene, "sceneX"));
    t.expect (activeIn ("global") == binB && activeIn ("sceneX") == scene);
    t.expectEquals (lib.count ("SELECT COUNT(*) FROM collections WHERE is_active_spotting_bin = 1"), 2, "both scopes active");
    t.expectEquals (db.addFilesToActiveBin ({ 3 }, "sceneX"), 1);
    t.expect (memberIdSet (db, scene) == std::set<juce::int64> { 3 });
}

//==============================================================================
void embeddings (juce::UnitTest& t)
{
    t.beginTest ("Embeddings: little-endian blobs read back; malformed rows (6 bytes, dimension 0, length mismatch, oversized) count as none");
    UserDataLibrary lib (t, 9);
    auto& db = lib.db;

    {
        LibraryDatabase empty (lib.folder.child ("empty.db"));
        t.expect (empty.open().wasOk());
        t.expect (empty.getAllAudioEmbeddings (0).empty() && empty.findAcousticallySimilar (1, 5, 0.0f).empty(), "an empty library");
    }

    juce::MemoryBlock oversized (4 * 70000);
    struct Row { int fileId; juce::MemoryBlock blob; int dimension; };
    const Row rows[] = {
        { 1, littleEndianFloats ({ 1.0f, 0.0f, 0.0f, 0.0f }), 4 },
        { 2, littleEndianFloats ({ 0.9f, 0.1f, 0.0f, 0.0f }), 4 },
        { 3, littleEndianFloats ({ 0.0f, 0.0f, 1.0f, 0.0f }), 4 },
        { 4, juce::MemoryBlock (6), 1 },
        { 5, littleEndianFloats ({ 1.0f, 0.0f, 0.0f, 0.0f }), 0 },
        { 6, littleEndianFloats ({ 1.0f, 0.0f, 0.0f, 0.0f }), 3 },
        { 7, oversized, 70000 },
        { 8, {}, 4 },
    };
    const auto seeded = db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn)
    {
        for (auto& r : rows)
            if (auto s = txn.insertRowWithBlob ("INSERT INTO ml_tags (file_id, analyzed_file_size, analyzed_mtime, embedding_dim, audio_embedding) "
                                                "VALUES (?, 1, 1, ?, ?)", { juce::String (r.fileId), juce::String (r.dimension) }, 3,
                                                r.blob.isEmpty() ? nullptr : r.blob.getData(), (int) r.blob.getSize());
                s.failed())
                return s;
        return juce::Result::ok();
    });
    t.expect (seeded.wasOk(), seeded.getErrorMessage());

    t.expect (db.getAudioEmbedding (1) == std::vector<float> { 1.0f, 0.0f, 0.0f, 0.0f });
    t.expect (db.getAudioEmbedding (2) == std::vector<float> { 0.9f, 0.1f, 0.0f, 0.0f });
    for (juce::int64 fileId : { 4, 5, 6, 7, 8, 9, 999 })
        t.expect (db.getAudioEmbedding (fileId).empty() && db.findAcousticallySimilar (fileId, 3, 0.0f).empty(), "none for file " + juce::String (fileId));

    auto idsOf = [] (const std::vector<LibraryDatabase::FileEmbedding>& all)
    {
        std::vector<juce::int64> ids;
        for (auto& e : all)
            ids.push_back (e.fileId);
        return ids;
    };
    t.expectEquals (joined (idsOf (db.getAllAudioEmbeddings (4))), juce::String ("1,2,3"));
    t.expectEquals (joined (idsOf (db.getAllAudioEmbeddings (0))), juce::String ("1,2,3"));
    t.expect (db.getAllAudioEmbeddings (8).empty());

    t.beginTest ("Acoustic similarity ranks by cosine, nearest first, never the file itself, within the count and floor");
    struct Case { juce::int64 fileId; int top; float floor; const char* expected; };
    const Case cases[] = {
        { 1, 2, 0.0f, "2,3" },
        { 1, 1, 0.0f, "2" },
        { 1, 2, 0.5f, "2" },
        { 1, 0, 0.0f, "" },
        { 3, 5, -1.0f, "1,2" },     // equal scores of 0 keep ascending file id
        { 3, 5, 0.0f, "1,2" },      // a score equal to the floor is kept
        { 3, 5, 0.01f, "" },
    };
    for (auto& c : cases)
        t.expectEquals (joined (db.findAcousticallySimilar (c.fileId, c.top, c.floor)), juce::String (c.expected),
                        "file " + juce::String (c.fileId) + " top " + juce::String (c.top) + " floor " + juce::String (c.floor));

    t.beginTest ("l2normalize scales to unit length and leaves zero and non-finite vectors as they are");
    std::vector<float> v { 3.0f, 4.0f };
    LibraryDatabase::l2normalize (v.data(), 2);
    t.expect (std::abs (v[0] - 0.6f) < 1e-6f && std::abs (v[1] - 0.8f) < 1e-6f);
    std::vector<float> zero { 0.0f, 0.0f };
    LibraryDatabase::l2normalize (zero.data(), 2);
    t.expect (zero == std::vector<float> { 0.0f, 0.0f });
    std::vector<float> nan { std::numeric_limits<float>::quiet_NaN(), 1.0f };
    LibraryDatabase::l2normalize (nan.data(), 2);
    t.expect (std::isnan (nan[0]) && nan[1] == 1.0f);
    LibraryDatabase::l2normalize (nullptr, 3);
}

//==============================================================================
RecallRecord requiredOnlyRecord (const juce::String& renderId)
{
    RecallRecord r;
    r.render_id = renderId;
    r.derivative_content_hash = "dh";
    r.source_content_hash = "sh";
    r.source_file_id = 1;
    r.graph_preset_name = "Preset";
    r.graph_preset_hash = "ph";
    r.app_version = "1.0.0";
    r.graph_snapshot_hash = "gh";
    r.graph_snapshot_json = "{}";
    r.render_settings_hash = "rh";
    r.render_settings_json = "{}";
    return r;
}

void recallRecords (juce::UnitTest& t)
{
    t.beginTest ("Recall records: required values only store NULL for every unset optional; identities are found, statuses change within the table's list");
    UserDataLibrary lib (t, 3);
    auto& db = lib.db;

    t.expectEquals (insertRecallRecord (db, requiredOnlyRecord ("")).getErrorMessage(),
                    juce::String ("insertRecallRecord: render_id is required (UNIQUE NOT NULL)"));
    t.expect (insertRecallRecord (db, requiredOnlyRecord ("r1")).wasOk());
    t.expectEquals (lib.value ("SELECT graph_snapshot_schema_version || '|' || macro_schema_version || '|' || node_catalog_version || '|' || "
                               "provenance_policy || '|' || recall_status || '|' || quote(macro_values_hash) || '|' || quote(macro_values_json) || '|' || "
                               "quote(variant_seed) || '|' || quote(preset_package_schema_version) || '|' || (created_at > 0) "
                               "FROM graph_render_recall_records WHERE render_id = 'r1'"),
                    juce::String ("1|1|1|full_internal|valid|NULL|NULL|NULL|NULL|1"));

    const auto found = findRecall (db, 1, "ph", "gh", "rh", "");
    t.expect (found.has_value() && found->render_id == "r1" && found->recall_status == "valid" && ! found->derivative_file_id.has_value());
    struct Miss { juce::int64 source; const char* preset; const char* snapshot; const char* settings; const char* macro; };
    const Miss misses[] = { { 2, "ph", "gh", "rh", "" }, { 1, "px", "gh", "rh", "" }, { 1, "ph", "gx", "rh", "" },
                            { 1, "ph", "gh", "rx", "" }, { 1, "ph", "gh", "rh", "mh" } };
    for (auto& m : misses)
        t.expect (! findRecall (db, m.source, m.preset, m.snapshot, m.settings, m.macro).has_value(),
                  juce::String (m.preset) + m.snapshot + m.settings + m.macro);

    auto variant = [] (const char* renderId, const char* macroHash, const char* seed)
    {
        auto r = requiredOnlyRecord (renderId);
        r.macro_values_hash = macroHash;
        r.macro_values_json = juce::String ("{\"k\":\"") + macroHash + "\"}";
        r.variant_seed = seed;
        r.derivative_file_id = 2;
        return r;
    };
    t.expect (insertRecallRecord (db, variant ("r2", "m2", "7")).wasOk() && insertRecallRecord (db, variant ("r3", "m3", "8")).wasOk());
    const auto third = findRecall (db, 1, "ph", "gh", "rh", "m3");
    t.expect (third.has_value() && third->render_id == "r3" && third->derivative_file_id == 2);
    t.expectEquals (lib.value ("SELECT variant_seed || macro_values_json FROM graph_render_recall_records WHERE render_id = 'r2'"), juce::String ("7{\"k\":\"m2\"}"));

    t.expect (updateRecallStatus (db, "r1", "orphaned").wasOk());
    t.expect (updateRecallStatus (db, "r2", "not_a_real_status").failed());
    t.expectEquals (lib.value ("SELECT group_concat(recall_status) FROM graph_render_recall_records ORDER BY id"), juce::String ("orphaned,valid,valid"));
    auto bogus = requiredOnlyRecord ("r4");
    bogus.provenance_policy = "bogus_policy";
    t.expect (insertRecallRecord (db, bogus).failed());
    t.expect (insertRecallRecord (db, requiredOnlyRecord ("r1")).failed(), "a render id is used once");

    t.beginTest ("Recall builders: parallel columns and values, optional ones only when set, identical when built twice");
    auto full = variant ("r9", "m9", "1");
    full.created_at = 1234;
    full.region_length_samples = 48000;
    full.preset_package_schema_version = 2;
    for (auto* record : { &full, static_cast<RecallRecord*> (nullptr) })
    {
        const auto r = record != nullptr ? *record : requiredOnlyRecord ("bare");
        juce::StringArray columns, values;
        r.appendColumnsAndBinds (columns, values);
        const auto sql = buildRecallInsertSql (r);
        t.expect (columns.size() == values.size() && columns.contains ("render_id") && columns.contains ("created_at"));
        t.expectEquals (sql.retainCharacters ("?").length(), columns.size());
        t.expect (columns.contains ("variant_seed") == (record != nullptr));
        t.expect (columns.contains ("region_length_samples") == (record != nullptr));
    }
    t.expect (buildRecallBinds (full) == buildRecallBinds (full) && buildRecallInsertSql (full) == buildRecallInsertSql (full));

    t.expect (db.exec ("DELETE FROM audio_files WHERE id = 1").wasOk());
    t.expectEquals (lib.value ("SELECT quote(source_file_id) FROM graph_render_recall_records WHERE render_id = 'r1'"), juce::String ("NULL"),
                    "deleting the source keeps the record");
}

//==============================================================================
void derivationSources (juce::UnitTest& t)
{
    t.beginTest ("Derivation sources: ordered rows, NULL for a missing source id, refusals and duplicate positions write nothing");
    UserDataLibrary lib (t, 4);
    auto& db = lib.db;
    const auto rowsOf4 = [&] { return lib.count ("SELECT COUNT(*) FROM audio_file_derivation_sources"); };

    using Sources = std::vector<DerivationSource>;
    struct Refusal { const char* what; juce::int64 derivative; Sources sources; const char* message; };
    const Refusal refusals[] = {
        { "derivative 0", 0, { { 0, 1, "h1", "a.wav", "concat" } }, "insertDerivationSources: derivativeFileId is required" },
        { "empty list", 4, {}, "insertDerivationSources: at least one source is required" },
        { "empty hash", 4, { { 0, 1, "h1", "a.wav", "concat" }, { 1, 2, "", "b.wav", "concat" } }, "insertDerivationSources: source_content_hash is required" },
        { "negative position", 4, { { -1, 1, "h1", "a.wav", "concat" } }, "insertDerivationSources: position must be >= 0" },
        { "role", 4, { { 0, 1, "h1", "a.wav", "mix" } }, "insertDerivationSources: role must be 'concat' or 'layer'" },
        { "position twice", 4, { { 0, 1, "h1", "a.wav", "concat" }, { 0, 2, "h2", "b.wav", "concat" } }, nullptr },
        { "position twice across groups", 4, { { 0, 1, "h1", "a.wav", "concat" }, { 0, std::nullopt, "h2", "b.wav", "layer" } }, nullptr },
    };
    for (auto& r : refusals)
    {
        const auto result = insertDerivationSources (db, r.derivative, r.sources);
        t.expect (result.failed(), r.what);
        if (r.message != nullptr)
            t.expectEquals (result.getErrorMessage(), juce::String (r.message), r.what);
        t.expectEquals (rowsOf4(), 0, juce::String (r.what) + ": no rows");
    }

    t.expect (insertDerivationSources (db, 4, { { 1, std::nullopt, "h3", "c.wav", "layer" }, { 0, 1, "h1", "a.wav", "concat" },
                                                { 2, 2, "h2", "b.wav", "concat" } }).wasOk());
    const auto stored = getDerivationSourcesForDerivative (db, 4);
    t.expect (stored.size() == 3 && stored[0].position == 0 && stored[0].source_file_id == 1 && stored[1].position == 1
              && ! stored[1].source_file_id.has_value() && stored[1].source_content_hash == "h3" && stored[2].source_file_id == 2);
    t.expectEquals (lib.value ("SELECT quote(source_file_id) FROM audio_file_derivation_sources WHERE position = 1"), juce::String ("NULL"));
    t.expectEquals (joined (getDerivativesUsingSource (db, 1)), juce::String ("4"));
    t.expectEquals (joined (getDerivativesUsingSource (db, 3)), juce::String (""));

    t.expect (db.exec ("DELETE FROM audio_files WHERE id = 2").wasOk());
    const auto afterSourceGone = getDerivationSourcesForDerivative (db, 4);
    t.expect (afterSourceGone.size() == 3 && ! afterSourceGone[2].source_file_id.has_value() && afterSourceGone[2].source_content_hash == "h2");
    t.expect (db.exec ("DELETE FROM audio_files WHERE id = 4").wasOk());
    t.expectEquals (rowsOf4(), 0, "deleting the derivative removes its sources");

    t.beginTest ("Derivation sources inside a caller's transaction roll back with it");
    const auto r = db.runInWriteTransaction ([] (LibraryDatabase::WriteTxn& txn)
    {
        if (auto s = insertDerivationSources (txn, 3, { { 0, 1, "h1", "a.wav", "concat" } }); s.failed())
            return s;
        return juce::Result::fail ("caller gives up");
    });
    t.expect (r.failed() && rowsOf4() == 0);
}

//==============================================================================
TransferProfile ptDrag()
{
    TransferProfile p;
    p.name = "PT Drag";
    p.target_app = "pro_tools";
    p.target_capability_set = "generic_bwf";
    p.transfer_mode = "drag";
    p.copy_policy = "reference_if_possible";
    p.target_path = "/exports/pt";
    p.filename_template = "${name}_${date}";
    p.sample_rate = 48000;
    p.bit_depth = 24;
    return p;
}

void transferProfiles (juce::UnitTest& t)
{
    t.beginTest ("Transfer combinations: each application and capability set allows its own modes; every refusal says why");
    struct Combo { const char* app; const char* mode; const char* set; bool allowed; };
    const Combo combos[] = {
        { "reaper", "spot_to_timeline", "reaper_native", true }, { "reaper", "send_to_target", "reaper_native", true },
        { "reaper", "open_rpp", "reaper_file_fallback", true }, { "reaper", "render_to_folder", "reaper_file_fallback", true },
        { "pro_tools", "drag", "generic_bwf", true }, { "logic", "render_to_folder", "generic_bwf", true },
        { "finder", "drag", "finder_file", true },
        { "reaper", "drag", "reaper_native", false }, { "reaper", "drag", "reaper_native_x", false },
        { "pro_tools", "spot_to_timeline", "generic_bwf", false }, { "finder", "drag", "generic_bwf", false },
        { "Reaper", "drag", "reaper_file_fallback", false }, { "reaper", "spot_to_timeline", "reaper_file_fallback", false },
    };
    for (auto& c : combos)
    {
        const auto result = validateCombo (c.app, c.mode, c.set);
        const auto label = juce::String (c.app) + "+" + c.set + "+" + c.mode;
        t.expect (result.allowed == c.allowed, label);
        t.expect (result.reason.isEmpty() == c.allowed, label + ": " + result.reason);
    }

    t.beginTest ("Transfer profiles: stored and read back, unique names, one default that moves, a seeded default once, updates clear optionals");
    UserDataLibrary lib (t, 0);
    auto& db = lib.db;

    juce::int64 seeded = seedDefaultProfileIfEmpty (db);
    t.expect (seeded > 0);
    const auto seed = getDefaultProfile (db);
    t.expect (seed.has_value() && seed->id == seeded && seed->name == "Reaper (file fallback)" && seed->target_app == "reaper"
              && seed->target_capability_set == "reaper_file_fallback" && seed->transfer_mode == "render_to_folder"
              && seed->copy_policy == "always_copy" && seed->metadata_policy == "preserve_bwf_ixml" && seed->provenance_policy == "redacted_external"
              && seed->is_default);
    t.expect (validateCombo (seed->target_app, seed->transfer_mode, seed->target_capability_set).allowed);
    t.expectEquals (seedDefaultProfileIfEmpty (db), (juce::int64) 0);
    t.expectEquals ((int) listProfiles (db).size(), 1);

    juce::int64 pt = -1;
    t.expect (createProfile (db, ptDrag(), pt).wasOk() && pt > 0);
    const auto read = getProfile (db, pt);
    t.expect (read.has_value() && read->name == "PT Drag" && read->target_app == "pro_tools" && read->transfer_mode == "drag"
              && read->copy_policy == "reference_if_possible" && read->sample_rate == 48000 && read->bit_depth == 24
              && read->filename_template == "${name}_${date}" && read->target_path == "/exports/pt" && ! read->is_default
              && ! read->interleaved.has_value() && read->created_at > 0);

    auto illegal = ptDrag();
    illegal.name = "Illegal";
    illegal.transfer_mode = "spot_to_timeline";
    juce::int64 none = -1;
    const auto refused = createProfile (db, illegal, none);
    t.expect (refused.getErrorMessage().startsWith ("createProfile: pro_tools+generic_bwf allows only") && none == 0, refused.getErrorMessage());
    auto duplicate = ptDrag();
    duplicate.name = "pt drag";
    t.expect (createProfile (db, duplicate, none).failed() && none == 0, "names are unique in any letter case");
    t.expectEquals ((int) listProfiles (db).size(), 2);

    t.expect (setDefaultProfile (db, pt) && setDefaultProfile (db, seeded));
    t.expect (! setDefaultProfile (db, 999999));
    t.expectEquals (lib.value ("SELECT group_concat(id) FROM transfer_profiles WHERE is_default = 1"), juce::String (seeded));

    auto edited = *getProfile (db, seeded);
    const auto createdAt = edited.created_at;
    edited.target_path = "/somewhere";
    t.expect (updateProfile (db, edited).wasOk());
    edited.target_path.clear();
    edited.is_default = false;
    t.expect (updateProfile (db, edited).wasOk());
    t.expectEquals (lib.value ("SELECT quote(target_path) || is_default || (created_at = " + juce::String (createdAt) + ") FROM transfer_profiles WHERE id = "
                               + juce::String (seeded)), juce::String ("NULL11"), "cleared path, default and creation time kept");
    t.expectEquals (updateProfile (db, TransferProfile()).getErrorMessage(), juce::String ("updateProfile: id is required"));
}

//==============================================================================
void searchSpecJson (juce::UnitTest& t)
{
    t.beginTest ("Search spec JSON: every field reads back equal, paging does not travel, unknown parts fall back, non-objects fail");
    const auto full = everyFieldSpec();
    bool ok = false;
    const auto back = LibrarySpecJson::fromJson (LibrarySpecJson::toJson (full), ok);
    t.expect (ok && specDifferences (full, back).isEmpty(), specDifferences (full, back).joinIntoString (","));
    t.expect (back.limit == 100 && back.offset == 0);
    t.expect (! LibrarySpecJson::toJson (full).containsChar ('\n'), "one line");

    LibraryQuerySpec sparse;
    sparse.text = "x";
    const auto sparseBack = LibrarySpecJson::fromJson (LibrarySpecJson::toJson (sparse), ok);
    t.expect (ok && ! sparseBack.sampleRate && ! sparseBack.rootId && sparseBack.formats.isEmpty() && specDifferences (sparse, sparseBack).isEmpty());

    const auto noNegated = LibrarySpecJson::fromJson (R"({ "text": "x", "fieldConstraints": [ { "field": "format", "value": "WAV" } ] })", ok);
    t.expect (ok && noNegated.fieldConstraints.size() == 1 && noNegated.fieldConstraints[0].field == ConstraintField::Format
              && noNegated.fieldConstraints[0].value == "WAV" && ! noNegated.fieldConstraints[0].negated);

    const auto newer = LibrarySpecJson::fromJson (R"({ "schema_version": 99, "sort": "bogus", "futureKnob": 3, "fieldConstraints": [
        { "field": "bogus", "value": "x" }, 7, { "field": "format", "value": "AIFF", "negated": true } ] })", ok);
    t.expect (ok && newer.sort == LibraryQuerySpec::Sort::Filename && newer.fieldConstraints.size() == 1
              && newer.fieldConstraints[0].value == "AIFF" && newer.fieldConstraints[0].negated);

    for (auto* text : { "\"str\"", "not json", "{ broken", "[1, 2]", "42", "" })
    {
        ok = true;
        const auto spec = LibrarySpecJson::fromJson (text, ok);
        t.expect (! ok && specDifferences (spec, LibraryQuerySpec()).isEmpty(), text);
    }

    t.beginTest ("Canonical keys ignore the order of formats and constraints, not their meaning");
    LibraryQuerySpec a, b;
    a.formats = { "WAV", "aiff" };
    b.formats = { "aiff", "WAV" };
    a.fieldConstraints = { { ConstraintField::Format, "WAV", false }, { ConstraintField::UcsCategory, "AMB", true } };
    b.fieldConstraints = { { ConstraintField::UcsCategory, "AMB", true }, { ConstraintField::Format, "WAV", false } };
    t.expect (LibrarySpecJson::canonicalKey (a) == LibrarySpecJson::canonicalKey (b) && LibrarySpecJson::toJson (a) != LibrarySpecJson::toJson (b));
    auto negated = a;
    negated.fieldConstraints[0].negated = true;
    t.expect (LibrarySpecJson::canonicalKey (a) != LibrarySpecJson::canonicalKey (negated));
    LibraryQuerySpec one, two;
    one.fieldConstraints = { { ConstraintField::Format, "WAV | format:AIFF", false } };
    two.fieldConstraints = { { ConstraintField::Format, "WAV", false }, { ConstraintField::Format, "AIFF", false } };
    t.expect (LibrarySpecJson::canonicalKey (one) != LibrarySpecJson::canonicalKey (two));
}

void savedAndRecentSearches (juce::UnitTest& t)
{
    t.beginTest ("Saved searches: saved by name in any letter case, replaced in place, renamed and deleted; the full spec reads back");
    UserDataLibrary lib (t, 0);
    auto& db = lib.db;

    juce::int64 first = -1, second = -1, other = -1;
    t.expectEquals (saveSearch (db, "", {}, first).getErrorMessage(), juce::String ("saveSearch: name is required (UNIQUE NOT NULL)"));
    t.expect (saveSearch (db, "My Search", {}, first).wasOk() && first > 0);
    const auto firstUpdated = getSavedSearchByName (db, "my search").value_or (SavedSearch()).updated_at;
    t.expect (saveSearch (db, "my search", everyFieldSpec(), second).wasOk());
    t.expectEquals (second, first, "same row");
    t.expectEquals (lib.count ("SELECT COUNT(*) FROM saved_searches"), 1);
    const auto saved = getSavedSearchByName (db, "MY SEARCH");
    t.expect (saved.has_value() && saved->name == "My Search" && saved->updated_at >= firstUpdated
              && specDifferences (everyFieldSpec(), saved->spec).isEmpty() && saved->spec.limit == 100 && saved->spec.offset == 0,
              "new JSON under the first spelling");
    t.expectEquals (lib.value ("SELECT quote(sort_json) FROM saved_searches"), juce::String ("NULL"));

    t.expect (saveSearch (db, "Other", {}, other).wasOk());
    t.expect (renameSavedSearch (db, first, "Renamed").wasOk());
    t.expect (getSavedSearchByName (db, "Renamed").has_value() && ! getSavedSearchByName (db, "My Search").has_value());
    t.expect (renameSavedSearch (db, other, "renamed").failed() && getSavedSearchByName (db, "Other").has_value(), "a taken name is refused");
    t.expectEquals (renameSavedSearch (db, other, "").getErrorMessage(), juce::String ("renameSavedSearch: newName is required"));
    t.expect (db.exec ("INSERT INTO saved_searches (name, query_json, created_at, updated_at) VALUES ('Broken', '{ broken', 1, 1)").wasOk());
    const auto listed = listSavedSearches (db);
    t.expect (listed.size() == 2 && listed[0].name == "Other" && listed[1].name == "Renamed", "an unreadable one is hidden");
    t.expect (! getSavedSearchByName (db, "Broken").has_value());
    t.expect (deleteSavedSearch (db, other).wasOk() && deleteSavedSearch (db, 999999).wasOk());
    t.expectEquals (lib.count ("SELECT COUNT(*) FROM saved_searches"), 2);

    t.beginTest ("Recent searches: one row per logical search, bumped on reuse, newest first, cleared");
    {
        juce::int64 now = 1000;
        ScopedLibraryClock clock ([&now] { return now; });
        LibraryQuerySpec rain, rainWav;
        rain.text = "rain";
        rainWav.text = "rain";
        rainWav.formats = { "WAV" };
        t.expect (recordRecentSearch (db, rain, 5).wasOk());
        now = 2000;
        t.expect (recordRecentSearch (db, rainWav, 3).wasOk());
        now = 3000;
        t.expect (recordRecentSearch (db, rain, 7).wasOk());
        const auto recent = listRecentSearches (db, 10);
        t.expect (recent.size() == 2 && recent[0].use_count == 2 && recent[0].result_count == 7 && recent[0].last_used_at == 3000
                  && recent[1].spec.formats == juce::StringArray { "WAV" } && specDifferences (rain, recent[0].spec).isEmpty());
        t.expectEquals ((int) listRecentSearches (db, 0).size(), 1, "at least one is asked for");
        t.expect (clearRecentSearches (db).wasOk() && listRecentSearches (db, 10).empty());
    }

    t.beginTest ("The history keeps 200: the oldest go, and the search just recorded stays even when every record has the same time");
    struct Case { const char* what; bool equalTimes; int prior; };
    for (auto c : { Case { "210 older ones, increasing times", false, 210 }, Case { "211 in one millisecond", true, 210 } })
    {
        t.expect (clearRecentSearches (db).wasOk());
        juce::int64 now = 5000;
        ScopedLibraryClock clock ([&] { return c.equalTimes ? 5000 : ++now; });
        for (int i = 0; i <= c.prior; ++i)
        {
            LibraryQuerySpec spec;
            spec.text = "query " + juce::String (i);
            t.expect (recordRecentSearch (db, spec, i).wasOk());
        }
        t.expectEquals (lib.count ("SELECT COUNT(*) FROM recent_searches"), 200, c.what);
        const auto last = "query " + juce::String (c.prior);
        t.expectEquals (lib.count ("SELECT COUNT(*) FROM recent_searches WHERE query_json LIKE '%\"" + last + "\"%'"), 1, juce::String (c.what) + ": the last one kept");
        if (! c.equalTimes)
        {
            t.expectEquals (lib.count ("SELECT COUNT(*) FROM recent_searches WHERE query_json LIKE '%\"query 10\"%'"), 0, "the oldest are gone");
            t.expectEquals (lib.count ("SELECT COUNT(*) FROM recent_searches WHERE query_json LIKE '%\"query 11\"%'"), 1, "the newest stored stay");
        }
    }
}
} // namespace

void runLibraryUserDataSections (juce::UnitTest& suite)
{
    userMetadata (suite);
    tags (suite);
    hostileUserText (suite);
    collections (suite);
    spottingBins (suite);
    embeddings (suite);
    recallRecords (suite);
    derivationSources (suite);
    transferProfiles (suite);
    searchSpecJson (suite);
    savedAndRecentSearches (suite);
}

} // namespace sorvel::tests::library
