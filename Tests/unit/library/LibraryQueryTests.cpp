#include "TestHelpers/SorvelUnitTest.h"
#include "LibraryTestSupport.h"
#include <sorvel_core/library/FtsMatchQuery.h>
#include <sorvel_core/library/LibraryQuery.h>
#include <sorvel_core/library/SavedSearchStore.h>
#include <sorvel_core/library/SearchSyntaxParser.h>

namespace sorvel::tests
{
using namespace sorvel::library;
using library::scalar;

namespace
{
/** One file row as a test seeds it (with its two full-text rows). */
struct SeedFile
{
    SeedFile (juce::int64 i, const juce::String& n, const juce::String& fmt = "WAV", int sr = 48000, int ch = 1, int bits = 16,
              double duration = 1.0, const juce::String& category = {}, const juce::String& subcategory = {},
              const juce::String& avail = "ok", const juce::String& desc = {})
        : id (i), name (n), format (fmt), sampleRate (sr), channels (ch), bitDepth (bits), durationSec (duration),
          ucsCategory (category), ucsSubcategory (subcategory), availability (avail), description (desc) {}

    juce::int64 id;
    juce::String name, format;
    int sampleRate, channels, bitDepth;
    double durationSec;
    juce::String ucsCategory, ucsSubcategory, availability, description;
};

/** A library database in a case folder with one root, seeded straight through SQL. */
class SeededLibrary
{
public:
    explicit SeededLibrary (juce::UnitTest& t) : test (t), db (folder.child ("library.db"))
    {
        db.open();
        db.exec ("INSERT INTO library_roots (id, root_path, added_at) VALUES (1, '/library/root', 1)");
    }

    juce::Result add (const std::vector<SeedFile>& files)
    {
        return db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& t)
        {
            std::vector<juce::StringArray> rows, fts;
            for (auto& f : files)
            {
                rows.push_back ({ juce::String (f.id), f.name, f.name, "100", juce::String (f.id), juce::String (f.durationSec),
                                  juce::String (f.sampleRate), juce::String (f.channels), juce::String (f.bitDepth), f.format,
                                  f.ucsCategory, f.ucsSubcategory, f.availability });
                fts.push_back ({ juce::String (f.id), juce::String (f.id), f.name, f.description, f.ucsCategory, f.ucsSubcategory });
            }

            auto r = t.execBatch ("INSERT INTO audio_files (id, root_id, relative_path, filename, file_size, mtime, duration_sec, sample_rate, "
                                  "channels, bit_depth, format, ucs_category, ucs_subcategory, indexed_at, availability) "
                                  "VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULLIF(?, ''), NULLIF(?, ''), 1, ?)", rows);
            for (auto* table : { "library_fts", "library_substring_fts" })
                if (r.wasOk())
                    r = t.execBatch ("INSERT INTO " + juce::String (table) + " (rowid, file_id, filename, bext_description, ucs_category, "
                                     "ucs_subcategory) VALUES (?, ?, ?, ?, ?, ?)", fts);
            return r;
        });
    }

    /** Every database a case leaves is checked as the sqlite3 tool would. */
    ~SeededLibrary() { library::expectDatabaseIntact (test, db.getDatabaseFile()); }

    juce::UnitTest& test;
    ScopedTestFolder folder { "LibraryQuery" };
    LibraryDatabase db;
};

juce::StringArray namesOf (const std::vector<LibraryFileRow>& rows)
{
    juce::StringArray names;
    for (auto& r : rows)
        names.add (r.filename.upToLastOccurrenceOf (".", false, false));
    return names;
}
} // namespace

class LibraryQueryTests : public SorvelUnitTest
{
public:
    LibraryQueryTests() : SorvelUnitTest ("LibraryQuery", "Library") {}

    void runTest() override
    {
        sanitizedText();
        textRouting();
        filtersSortsAndPages();
        wordAndSubstringSearch();
        constraintsAndCollections();
        rowContents();
        rowsByIds();
        facetsAndTree();
        collectionOrder();
        nearestNeighbours();
        searchSyntax();
        notesSearch();
    }

private:
    juce::StringArray runNames (LibraryQuery& q, const LibraryQuerySpec& spec, juce::int64* total = nullptr)
    {
        std::vector<LibraryFileRow> rows;
        const auto r = q.run (spec, rows);
        expect (r.wasOk(), r.getErrorMessage());
        juce::int64 counted = -1;
        expect (q.count (spec, counted).wasOk());
        if (total != nullptr)
            *total = counted;
        else
            expectEquals (counted, (juce::int64) rows.size(), "count equals the rows of a page that holds everything");
        return namesOf (rows);
    }

    //==============================================================================
    void sanitizedText()
    {
        beginTest ("User text becomes quoted FTS phrases; operators and syntax characters never pass");
        const std::pair<const char*, const char*> cases[] = {
            { "kick drum", "\"kick\" \"drum\"" },
            { "kick*", "\"kick\"*" },
            { "kick AND snare", "\"kick\" \"snare\"" },
            { "\"hi\"", "\"\"\"hi\"\"\"" },
            { "(loud) -quiet", "\"loud\" \"quiet\"" },
            { "a-b", "\"a b\"" },
            { "sci-fi*", "\"sci fi\"*" },
            { "filename:kick", "\"filename kick\"" },
            { "-a--b:", "\"a b\"" },
            { "or", "\"or\"" },
            { "*", "" }, { "-", "" }, { ":-:", "" }, { "NEAR", "" }, { "OR", "" }, { "", "" }, { " \t ", "" },
        };
        for (auto& [input, expected] : cases)
            expectEquals (sanitizeFtsMatchQuery (input), juce::String (expected), input);

        // Pasted pages stay small: repeats collapse, phrases and their number are capped.
        expectEquals (sanitizeFtsMatchQuery ("rain Rain rain rain*"), juce::String ("\"rain\" \"rain\"*"));
        juce::StringArray words, quoted;
        for (int i = 0; i < 40; ++i)
            words.add ("w" + juce::String (i));
        for (int i = 0; i < 32; ++i)
            quoted.add ("\"w" + juce::String (i) + "\"");
        expectEquals (sanitizeFtsMatchQuery (words.joinIntoString (" ")), quoted.joinIntoString (" "));
        expectEquals (sanitizeFtsMatchQuery (juce::String::repeatedString ("ab", 200)),
                      "\"" + juce::String::repeatedString ("ab", 128) + "\"");
        expectEquals (sanitizeFtsMatchQuery (juce::String::repeatedString ("a", 255) + "\"b"),
                      "\"" + juce::String::repeatedString ("a", 255) + "\"");
    }

    //==============================================================================
    void textRouting()
    {
        beginTest ("Free text goes to the word index, the substring index, or matches nothing");
        struct Case { const char* text; bool hasMatch, substring, nothing; const char* expression; };
        const Case cases[] = {
            { "", false, false, false, "" },
            { "AND", false, false, false, "" },
            { "door*", true, false, false, "\"door\"*" },
            { "*door*", true, true, false, "\"door\"" },
            { "gun*shot", true, true, false, "\"gunshot\"" },
            { "gun?hot", true, true, false, "\"gunhot\"" },
            { "say \"hi\"*x", true, true, false, "\"say \"\"hi\"\"x\"" },
            { "*x", false, false, true, "" },
            { "*", false, false, false, "" },
            { "?", false, false, true, "" },
            { "**", false, false, true, "" },
        };
        for (auto& c : cases)
        {
            const auto p = LibraryQuery::parseSearchText (c.text);
            expect (p.hasMatch == c.hasMatch && p.useSubstring == c.substring && p.matchesNothing == c.nothing
                    && p.matchExpression == c.expression, juce::String (c.text) + " -> " + p.matchExpression);
        }
    }

    //==============================================================================
    void filtersSortsAndPages()
    {
        SeededLibrary lib (*this);
        expect (lib.add ({ { 1, "a.wav", "WAV", 48000, 1, 16, 1.0 }, { 2, "b.wav", "AIFF", 44100, 2, 24, 0.1 },
                           { 3, "c.wav", "WAV", 44100, 1, 16, 0.1 }, { 4, "d.wav", "WAV", 48000, 2, 16, 3.0 },
                           { 5, "e.wav", "WAV", 96000, 1, 32, 0.5 }, { 6, "f.wav", "WAV", 48000, 1, 16, 2.0 },
                           { 7, "g.wav", "WAV", 48000, 1, 16, 0.25 },
                           { 8, "h.flac", "FLAC", 48000, 1, 16, 1.0, {}, {}, "missing" } }).wasOk());
        LibraryQuery q (lib.db);

        beginTest ("The default search lists available files by displayed name; an empty availability adds missing ones");
        {
            expect (runNames (q, {}) == juce::StringArray { "a", "b", "c", "d", "e", "f", "g" });
            LibraryQuerySpec all;
            all.availability = {};
            expect (runNames (q, all).contains ("h"));
            lib.db.exec ("INSERT INTO user_metadata (file_id, display_name) VALUES (1, 'zz-renamed.wav')");
            expectEquals (runNames (q, {})[6], juce::String ("zz-renamed"), "the display name sorts and shows");
            lib.db.exec ("DELETE FROM user_metadata");
        }

        beginTest ("Filters combine with AND");
        {
            struct Case { std::function<void (LibraryQuerySpec&)> set; juce::StringArray expected; };
            const Case cases[] = {
                { [] (auto& s) { s.formats = { "WAV" }; }, { "a", "c", "d", "e", "f", "g" } },
                { [] (auto& s) { s.formats = { "AIFF", "FLAC" }; s.availability = {}; }, { "b", "h" } },
                { [] (auto& s) { s.sampleRate = 48000; }, { "a", "d", "f", "g" } },
                { [] (auto& s) { s.minDurationSec = 0.5; }, { "a", "d", "e", "f" } },
                { [] (auto& s) { s.maxDurationSec = 0.5; }, { "b", "c", "e", "g" } },
                { [] (auto& s) { s.channels = 2; s.bitDepth = 16; }, { "d" } },
                { [] (auto& s) { s.sampleRate = 48000; s.maxDurationSec = 1.0; s.rootId = 1; }, { "a", "g" } },
                { [] (auto& s) { s.rootId = 2; }, {} },
            };
            for (auto& c : cases)
            {
                LibraryQuerySpec spec;
                c.set (spec);
                const auto names = runNames (q, spec);
                expect (names == c.expected, names.joinIntoString (","));
            }
        }

        beginTest ("Sorting both ways, and pages that are disjoint, ordered and add up to the count");
        {
            LibraryQuerySpec spec;
            spec.ascending = false;
            expect (runNames (q, spec) == juce::StringArray { "g", "f", "e", "d", "c", "b", "a" });
            spec.sort = LibraryQuerySpec::Sort::DurationSec;
            spec.ascending = true;
            const auto byDuration = runNames (q, spec).joinIntoString ("");
            expect (byDuration.substring (2) == "geafd" && byDuration.substring (0, 2).containsOnly ("bc"), byDuration);

            LibraryQuerySpec page;
            page.limit = 3;
            juce::StringArray all;
            for (int offset : { 0, 3, 6 })
            {
                page.offset = offset;
                juce::int64 total = 0;
                const auto names = runNames (q, page, &total);
                expectEquals (total, (juce::int64) 7);
                expectEquals (names.size(), offset == 6 ? 1 : 3);
                all.addArray (names);
            }
            expect (all == juce::StringArray { "a", "b", "c", "d", "e", "f", "g" });

            page.limit = 0;
            page.offset = -5;
            juce::int64 total = 0;
            expect (runNames (q, page, &total) == juce::StringArray { "a" }, "a limit below 1 becomes 1, a negative offset 0");
        }

        beginTest ("Sorting by loudness puts unmeasured files last in both directions");
        {
            lib.db.exec ("INSERT INTO audio_analysis (file_id, analysis_version, analyzed_file_size, analyzed_mtime, lufs_integrated) VALUES "
                         "(3, 1, 1, 1, -30), (5, 1, 1, 1, -12), (6, 1, 1, 1, -20), (7, 1, 1, 1, NULL)");
            LibraryQuerySpec spec;
            spec.sort = LibraryQuerySpec::Sort::Lufs;
            auto up = runNames (q, spec);
            expect (up.joinIntoString ("").startsWith ("cfe"), up.joinIntoString (","));
            spec.ascending = false;
            auto down = runNames (q, spec);
            expect (down.joinIntoString ("").startsWith ("efc"), down.joinIntoString (","));
            for (auto* n : { "a", "b", "d", "g" })
                expect (up.indexOf (n) >= 3 && down.indexOf (n) >= 3, n);
        }
    }

    //==============================================================================
    void wordAndSubstringSearch()
    {
        SeededLibrary lib (*this);
        expect (lib.add ({ { 1, "gunshot_gunshot.wav" }, { 2, "gunshot_in_a_very_long_and_distant_valley.wav" },
                           { 3, "gun_and_shot.wav" }, { 4, "doorhandle.wav" }, { 5, "trapdoor.wav" }, { 6, "outdoors.wav" },
                           { 7, "door_slam.wav" }, { 8, "kick_snare.wav" }, { 9, "kick.wav" }, { 10, "snare.wav" },
                           { 11, "loud_quiet.wav" }, { 12, "loud.wav" }, { 13, "sci-fi_laser.wav" }, { 14, "fi_sci.wav" } }).wasOk());
        LibraryQuery q (lib.db);
        auto search = [&] (const char* text, LibraryQuerySpec::Sort sort = LibraryQuerySpec::Sort::Filename, bool ascending = true)
        {
            LibraryQuerySpec spec;
            spec.text = text;
            spec.sort = sort;
            spec.ascending = ascending;
            return runNames (q, spec);
        };

        beginTest ("Word search matches whole tokens, operators alone add nothing, wildcards alone find nothing");
        {
            struct Case { const char* text; juce::StringArray expected; };
            const Case cases[] = {
                { "gunshot", { "gunshot_gunshot", "gunshot_in_a_very_long_and_distant_valley" } },
                { "gun shot", { "gun_and_shot" } },
                { "zzzznotpresent", {} },
                { "kick AND snare", { "kick_snare" } },
                { "(loud) -quiet", { "loud_quiet" } },
                { "door*", { "door_slam", "doorhandle" } },
                { "sci-fi", { "sci-fi_laser" } },
                { "sci:fi laser", { "sci-fi_laser" } },
                { "door-slam", { "door_slam" } },
                { "*door*", { "door_slam", "doorhandle", "outdoors", "trapdoor" } },
                { "*x", {} }, { "**", {} }, { "?", {} },
            };
            for (auto& c : cases)
            {
                const auto names = search (c.text);
                expect (names == c.expected, juce::String (c.text) + " -> " + names.joinIntoString (","));
            }
            expect (search ("AND") == search (""), "an operator alone is no text condition");
            expect (search ("*door*", LibraryQuerySpec::Sort::Relevance) == search ("*door*"), "substring relevance falls back to name order");
        }

        beginTest ("Relevance ranks the better match first in either direction, and empty text orders by name");
        {
            const auto up = search ("gunshot", LibraryQuerySpec::Sort::Relevance, true);
            const auto down = search ("gunshot", LibraryQuerySpec::Sort::Relevance, false);
            expectEquals (up[0], juce::String ("gunshot_gunshot"));
            expect (up == down);
            expect (search ("", LibraryQuerySpec::Sort::Relevance) == search (""));
        }

        beginTest ("Hostile search text never fails and never reaches FTS5 as syntax");
        {
            const char* hostile[] = { "\"", "a\"b", "NEAR(kick snare)", "filename:kick", "{filename}: kick", "^kick", "kick OR",
                                      "'; DROP TABLE audio_files; --", "kick + snare", "\"unbalanced", "*\"*", "ü*ber", "..", "((", "NOT kick",
                                      "kick NOT", "col:*x*", "\\", "%_%", "\x01\x02" };
            for (auto* text : hostile)
            {
                LibraryQuerySpec spec;
                spec.text = juce::String::fromUTF8 (text);
                std::vector<LibraryFileRow> rows;
                juce::int64 total = 0;
                const auto r = q.run (spec, rows);
                expect (r.wasOk() && q.count (spec, total).wasOk(), juce::String (text) + ": " + r.getErrorMessage());
            }
            expect (search ("filename:kick").isEmpty(), "no column filter: the text is the phrase 'filename kick'");
            expectEquals (scalar (lib.db, "SELECT COUNT(*) FROM audio_files"), juce::String ("14"));
        }
    }

    //==============================================================================
    void constraintsAndCollections()
    {
        SeededLibrary lib (*this);
        expect (lib.add ({ { 1, "amb.wav", "WAV", 48000, 1, 16, 1.0, "AMB", "Forest" }, { 2, "weap.wav", "WAV", 48000, 1, 16, 1.0, "WEAP", "Gun" },
                           { 3, "none.wav" }, { 4, "amb_gun.wav", "WAV", 48000, 1, 16, 1.0, "AMB", "Gun", "ok", "storm night" } }).wasOk());
        LibraryQuery q (lib.db);

        beginTest ("Negated constraints keep other values and NULLs; a value both required and excluded matches nothing");
        {
            LibraryQuerySpec spec;
            spec.fieldConstraints = { { ConstraintField::UcsCategory, "AMB", true } };
            expect (runNames (q, spec) == juce::StringArray { "none", "weap" });
            spec.fieldConstraints.push_back ({ ConstraintField::UcsCategory, "AMB", false });
            expect (runNames (q, spec).isEmpty());

            LibraryQuerySpec combined;
            combined.text = "storm";
            combined.ucsSubcategory = "Gun";
            combined.rootId = 1;
            combined.fieldConstraints = { { ConstraintField::UcsCategory, "AMB", false }, { ConstraintField::SampleRate, "48000", false } };
            expect (runNames (q, combined) == juce::StringArray { "amb_gun" }, "the MATCH parameter stays last whatever else is bound");
        }

        beginTest ("A collection filter returns members, in added order or by name");
        {
            lib.db.exec ("INSERT INTO collections (id, name, created_at, updated_at) VALUES (1, 'bin', 1, 1);"
                         "INSERT INTO collection_members (collection_id, file_id, position, added_at) VALUES (1, 4, 0, 1), (1, 1, 1, 1), (1, 3, 2, 1)");
            LibraryQuerySpec spec;
            spec.collectionId = 1;
            spec.sort = LibraryQuerySpec::Sort::CollectionPosition;
            expect (runNames (q, spec) == juce::StringArray { "amb_gun", "amb", "none" });
            spec.sort = LibraryQuerySpec::Sort::Filename;
            expect (runNames (q, spec) == juce::StringArray { "amb", "amb_gun", "none" });
            spec.text = "storm";
            expect (runNames (q, spec) == juce::StringArray { "amb_gun" });
        }
    }

    //==============================================================================
    void rowContents()
    {
        beginTest ("Rows carry path, defaults for missing user data, unset loudness, and tags in name order");
        SeededLibrary lib (*this);
        expect (lib.add ({ { 1, "dir/one.wav" }, { 2, "two.wav" }, { 3, "three.wav" } }).wasOk());
        expect (lib.db.exec ("INSERT INTO audio_analysis (file_id, analysis_version, analyzed_file_size, analyzed_mtime, lufs_integrated, true_peak_dbfs, analysis_status)"
                             " VALUES (1, 1, 1, 1, NULL, -3.5, 'partial'), (3, 1, 1, 1, -18.25, NULL, 'complete');"
                             "INSERT INTO tags (id, name) VALUES (1, 'zulu'), (2, 'alpha'), (3, 'Mike');"
                             "INSERT INTO file_tags VALUES (1, 1), (1, 2), (1, 3);"
                             "INSERT INTO user_metadata (file_id, star_rating, color_flag, is_favorite, notes) VALUES (3, 4, 2, 1, 'n');"
                             "INSERT INTO ml_tags (file_id, analyzed_file_size, analyzed_mtime, auto_description) VALUES (3, 1, 1, 'a loud thing')").wasOk());

        LibraryQuery q (lib.db);
        std::vector<LibraryFileRow> rows;
        expect (q.getRowsByIds ({ 1, 2, 3 }, rows).wasOk());
        expectEquals ((int) rows.size(), 3);

        expectEquals (rows[0].fullPath, juce::String ("/library/root/dir/one.wav"));
        expect (! rows[0].lufsIntegrated.has_value() && rows[0].truePeakDbfs == -3.5 && rows[0].analysisStatus == "partial");
        expect (rows[0].tags == juce::StringArray { "alpha", "Mike", "zulu" }, rows[0].tags.joinIntoString (","));

        expect (! rows[1].lufsIntegrated.has_value() && rows[1].analysisStatus.isEmpty() && rows[1].tags.isEmpty());
        expect (rows[1].starRating == 0 && rows[1].colorFlag == 0 && ! rows[1].isFavorite && rows[1].notes.isEmpty() && rows[1].status.isEmpty());

        expect (rows[2].lufsIntegrated == -18.25 && rows[2].starRating == 4 && rows[2].colorFlag == 2 && rows[2].isFavorite);
        expectEquals (rows[2].autoDescription, juce::String ("a loud thing"));
        expect (rows[2].durationSec == 1.0 && rows[2].sampleRate == 48000 && rows[2].format == "WAV" && rows[2].availability == "ok");
    }

    //==============================================================================
    void rowsByIds()
    {
        beginTest ("Rows by id keep the caller's order, skip unknown ids and cross the chunk boundary");
        SeededLibrary lib (*this);
        expect (lib.add ({ { 1, "alpha.wav" }, { 2, "charlie.wav" }, { 3, "delta.wav" }, { 4, "gone.wav", "WAV", 48000, 1, 16, 1.0, {}, {}, "missing" } }).wasOk());
        LibraryQuery q (lib.db);
        std::vector<LibraryFileRow> rows;
        expect (q.getRowsByIds ({ 2, 1, 99, 3, 4, 2 }, rows).wasOk());
        expect (namesOf (rows) == juce::StringArray { "charlie", "alpha", "delta", "charlie" });
        expect (q.getRowsByIds ({}, rows).wasOk() && rows.empty());

        const auto seeded = lib.db.runInWriteTransaction ([] (LibraryDatabase::WriteTxn& t)
        {
            std::vector<juce::StringArray> bulk;
            for (int i = 0; i < 1000; ++i)
                bulk.push_back ({ juce::String (1000000 + i), "1", "bulk_" + juce::String (i).paddedLeft ('0', 6) + ".wav",
                                  "bulk_" + juce::String (i).paddedLeft ('0', 6) + ".wav", "100", "1", "1.0", "44100", "1", "16", "WAV", "1", "ok" });
            return t.execBatch ("INSERT INTO audio_files (id, root_id, relative_path, filename, file_size, mtime, duration_sec, sample_rate, "
                                "channels, bit_depth, format, indexed_at, availability) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", bulk);
        });
        expect (seeded.wasOk(), seeded.getErrorMessage());

        std::vector<juce::int64> ids;
        for (int i = 999; i >= 0; --i)
            ids.push_back (1000000 + i);
        expect (q.getRowsByIds (ids, rows).wasOk());
        expectEquals ((int) rows.size(), 1000);
        bool inOrder = true;
        for (size_t i = 0; i < rows.size(); ++i)
            inOrder = inOrder && rows[i].fileId == ids[i];
        expect (inOrder, "reverse order survives the 900-id chunks");
    }

    //==============================================================================
    void facetsAndTree()
    {
        beginTest ("Facets list distinct available values in order; the UCS tree counts buckets");
        SeededLibrary lib (*this);
        expect (lib.add ({ { 1, "1.wav", "WAV", 48000, 1, 16, 1.0, "WEAP", "Gun" }, { 2, "2.aiff", "AIFF", 44100, 2, 24, 1.0, "WEAP", "Gun" },
                           { 3, "3.wav", "WAV", 44100, 1, 16, 1.0, "WEAP", "Rifle" }, { 4, "4.x", "", 0, 0, 0, 1.0, "AMB" },
                           { 5, "5.wav", "WAV", 48000, 1, 16, 1.0, "AMB" }, { 6, "6.wav", "WAV", 48000, 1, 16, 1.0 },
                           { 7, "7.flac", "FLAC", 96000, 6, 32, 1.0, "ZZZ", {}, "missing" } }).wasOk());
        LibraryQuery q (lib.db);

        juce::StringArray values { "stale" };
        expect (q.facetValues (LibraryQuery::Facet::Format, values).wasOk());
        expect (values == juce::StringArray { "AIFF", "WAV" }, values.joinIntoString (","));
        expect (q.facetValues (LibraryQuery::Facet::SampleRate, values).wasOk());
        expect (values == juce::StringArray { "44100", "48000" }, values.joinIntoString (","));
        expect (q.facetValues (LibraryQuery::Facet::Channels, values).wasOk() && values == juce::StringArray { "1", "2" });
        expect (q.facetValues (LibraryQuery::Facet::UcsCategory, values).wasOk() && values == juce::StringArray { "AMB", "WEAP" });

        std::vector<UcsTreeRow> tree;
        expect (q.aggregateUcsTree (tree).wasOk());
        expectEquals ((int) tree.size(), 3);
        expect (tree[0].category == "AMB" && tree[0].subcategory.isEmpty() && tree[0].count == 2);
        expect (tree[1].category == "WEAP" && tree[1].subcategory == "Gun" && tree[1].count == 2);
        expect (tree[2].category == "WEAP" && tree[2].subcategory == "Rifle" && tree[2].count == 1);

        LibraryDatabase closed (lib.folder.child ("never-opened.db"));
        LibraryQuery onClosed (closed);
        std::vector<LibraryFileRow> rows;
        juce::int64 total = 5;
        expectEquals (onClosed.run ({}, rows).getErrorMessage(), juce::String ("not open"));
        expect (onClosed.count ({}, total).failed() && total == 0);
    }
    //==============================================================================
    void collectionOrder()
    {
        beginTest ("A collection built through the library lists in the order files were added, either way");
        SeededLibrary lib (*this);
        expect (lib.add ({ { 1, "alpha.wav" }, { 2, "bravo.wav" }, { 3, "charlie.wav" }, { 4, "delta.wav" } }).wasOk());
        juce::int64 bin = 0;
        expect (lib.db.createCollection ("Bin", "collection", bin).wasOk());
        expect (lib.db.addFilesToCollection (bin, { 3, 1, 3 }).wasOk() && lib.db.addFilesToCollection (bin, { 1, 2 }).wasOk());

        LibraryQuery q (lib.db);
        LibraryQuerySpec spec;
        spec.collectionId = bin;
        spec.sort = LibraryQuerySpec::Sort::CollectionPosition;
        expect (runNames (q, spec) == juce::StringArray { "charlie", "alpha", "bravo" }, runNames (q, spec).joinIntoString (","));
        spec.ascending = false;
        expect (runNames (q, spec) == juce::StringArray { "bravo", "alpha", "charlie" });
    }

    //==============================================================================
    void nearestNeighbours()
    {
        beginTest ("Nearest neighbours become rows in similarity order");
        SeededLibrary lib (*this);
        expect (lib.add ({ { 1, "one.wav" }, { 2, "two.wav" }, { 3, "three.wav" }, { 4, "four.wav" } }).wasOk());
        // Little-endian float bytes of (1,0,0,0), (0,0,1,0), (0.9,0.1,0,0) and (0,1,0,0), written out.
        const char* blobs[] = { "0000803F000000000000000000000000", "00000000000000000000803F00000000",
                                "6666663FCDCCCC3D0000000000000000", "000000000000803F0000000000000000" };
        const auto seeded = lib.db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& t)
        {
            for (int i = 0; i < 4; ++i)
            {
                juce::MemoryBlock bytes;
                bytes.loadFromHexString (blobs[i]);
                if (auto r = t.insertRowWithBlob ("INSERT INTO ml_tags (file_id, analyzed_file_size, analyzed_mtime, embedding_dim, audio_embedding) "
                                                  "VALUES (?, 1, 1, 4, ?)", { juce::String (i + 1) }, 2, bytes.getData(), (int) bytes.getSize());
                    r.failed())
                    return r;
            }
            return juce::Result::ok();
        });
        expect (seeded.wasOk(), seeded.getErrorMessage());

        LibraryQuery q (lib.db);
        std::vector<LibraryFileRow> rows;
        expect (q.getRowsByIds (lib.db.findAcousticallySimilar (1, 3, -1.0f), rows).wasOk());
        expect (namesOf (rows) == juce::StringArray { "three", "two", "four" }, namesOf (rows).joinIntoString (","));
        expect (q.getRowsByIds (lib.db.findAcousticallySimilar (1, 3, 0.5f), rows).wasOk());
        expect (namesOf (rows) == juce::StringArray { "three" });
    }

    //==============================================================================
    void searchSyntax()
    {
        beginTest ("Scoped search text becomes field constraints and free text; anything not well-formed stays as typed");
        using F = ConstraintField;
        struct Case { const char* text; std::vector<FieldConstraint> constraints; const char* freeText; };
        const Case cases[] = {
            { "category:AMB ext:wav rain", { { F::UcsCategory, "AMB", false }, { F::Format, "WAV", false } }, "rain" },
            { "category:amb", { { F::UcsCategory, "AMB", false } }, "" },
            { "-category:VOX foo", { { F::UcsCategory, "VOX", true } }, "foo" },
            { "sr:48000", { { F::SampleRate, "48000", false } }, "" },
            { "sr:abc", {}, "sr:abc" },
            { "bits:24\tchannels:2", { { F::BitDepth, "24", false }, { F::Channels, "2", false } }, "" },
            { "subcat:gun x", {}, "subcat:gun x" },
            { "fx:RifleShot", {}, "fx:RifleShot" },
            { "foo:bar  baz", {}, "foo:bar baz" },
            { "category:", {}, "category:" },
            { ":AMB -rain", {}, ":AMB -rain" },
            { "EXT:Wav CAT:amb SampleRate:44100 ch:x", { { F::Format, "WAV", false }, { F::UcsCategory, "AMB", false }, { F::SampleRate, "44100", false } }, "ch:x" },
            { "", {}, "" },
        };
        for (auto& c : cases)
        {
            const auto parsed = SearchSyntaxParser::parse (c.text);
            bool same = parsed.constraints.size() == c.constraints.size() && parsed.freeText == c.freeText;
            for (size_t i = 0; same && i < c.constraints.size(); ++i)
                same = parsed.constraints[i].field == c.constraints[i].field && parsed.constraints[i].value == c.constraints[i].value
                       && parsed.constraints[i].negated == c.constraints[i].negated;
            expect (same, juce::String (c.text) + " -> " + juce::String ((int) parsed.constraints.size()) + " constraints, '" + parsed.freeText + "'");
        }

        beginTest ("A parsed search runs as a query and finds the same files after a round trip through a saved search");
        SeededLibrary lib (*this);
        expect (lib.add ({ { 1, "rain_amb.wav", "WAV", 48000, 1, 16, 1.0, "AMB" }, { 2, "rain_amb.aiff", "AIFF", 48000, 1, 16, 1.0, "AMB" },
                           { 3, "rain_vox.wav", "WAV", 48000, 1, 16, 1.0, "VOX" }, { 4, "wind_amb.wav", "WAV", 48000, 1, 16, 1.0, "AMB" } }).wasOk());
        const auto parsed = SearchSyntaxParser::parse ("category:AMB ext:wav rain");
        LibraryQuerySpec spec;
        spec.text = parsed.freeText;
        spec.fieldConstraints = parsed.constraints;
        LibraryQuery q (lib.db);
        expect (runNames (q, spec) == juce::StringArray { "rain_amb" }, runNames (q, spec).joinIntoString (","));

        juce::int64 savedId = 0;
        expect (saveSearch (lib.db, "Rain", spec, savedId).wasOk());
        const auto saved = getSavedSearchByName (lib.db, "rain");
        expect (saved.has_value() && runNames (q, saved->spec) == juce::StringArray { "rain_amb" });

        const auto negated = SearchSyntaxParser::parse ("-category:VOX rain");
        spec.text = negated.freeText;
        spec.fieldConstraints = negated.constraints;
        expect (runNames (q, spec) == juce::StringArray { "rain_amb", "rain_amb" });
    }

    //==============================================================================
    void notesSearch()
    {
        beginTest ("Notes are searchable by word and by substring once stored, and not once cleared");
        SeededLibrary lib (*this);
        expect (lib.add ({ { 1, "take_01.wav" }, { 2, "take_02.wav" } }).wasOk());
        LibraryQuery q (lib.db);
        LibraryQuerySpec words, substring;
        words.text = "thunderclap";
        substring.text = "*underc*";

        expect (runNames (q, words).isEmpty() && runNames (q, substring).isEmpty());
        expect (lib.db.setNotes (2, "vintage thunderclap layered with subbass").wasOk());
        expect (runNames (q, words) == juce::StringArray { "take_02" });
        expect (runNames (q, substring) == juce::StringArray { "take_02" });
        std::vector<LibraryFileRow> rows;
        expect (q.getRowsByIds ({ 2 }, rows).wasOk() && rows.size() == 1 && rows[0].notes == "vintage thunderclap layered with subbass");

        expect (lib.db.setNotes (2, "").wasOk());
        expect (runNames (q, words).isEmpty() && runNames (q, substring).isEmpty());
        expect (lib.db.getFileOrgState (2).notes.isEmpty());
    }
};

static LibraryQueryTests libraryQueryTests;

} // namespace sorvel::tests
