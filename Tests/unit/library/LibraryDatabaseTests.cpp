#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedEnvironment.h"
#include "LibraryTestSupport.h"
#include "LibraryDatabaseCombineSections.h"
#include "LibraryDatabaseConcatSections.h"
#include "LibraryDatabaseCueMarkerSections.h"
#include "LibraryDatabaseProvenanceSections.h"
#include "LibraryDatabaseTransferSections.h"
#include "LibraryDatabaseUserDataSections.h"
#include <sorvel_core/library/LibraryDatabase.h>
#include <sorvel_core/library/LibrarySchema.h>
#include <sorvel_core/platform/Files.h>

namespace sorvel::tests
{
using sorvel::library::LibraryDatabase;
namespace detail = sorvel::library::detail;
using library::scalar;
using library::rawScalar;

namespace
{
/** Steps 1..count, each creating table t<k>. */
std::vector<detail::Migration> numberedSteps (int count)
{
    std::vector<detail::Migration> steps;
    for (int v = 1; v <= count; ++v)
    {
        const auto sql = "CREATE TABLE t" + std::to_string (v) + " (x TEXT)";
        steps.push_back ({ v, "step " + std::to_string (v), [sql] (detail::MigrationTxn& t) { t.exec (sql.c_str()); } });
    }
    return steps;
}

juce::StringArray filesStartingWith (const juce::File& folder, const juce::String& prefix)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().startsWith (prefix))
            names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}

int countRows (LibraryDatabase& db, const juce::String& table)
{
    return scalar (db, "SELECT COUNT(*) FROM " + table).getIntValue();
}

/** This executable running the child helper suite in one of its roles
    (holding the start-up lock, or holding a write transaction), with a
    handshake through files: the child creates "ready", the parent "release". */
class ChildHolder
{
public:
    ChildHolder (const char* role, const juce::File& dbFile, const juce::File& handshakeFolder)
        : handshake (handshakeFolder)
    {
        handshake.deleteRecursively();
        handshake.createDirectory();
        ScopedEnvironment env { { library::kChildRoleVariable, role },
                                { library::kChildDatabaseVariable, dbFile.getFullPathName().toRawUTF8() },
                                { library::kChildHandshakeVariable, handshake.getFullPathName().toRawUTF8() },
                                // One pass only: the child's role must not run twice.
                                { "SORVEL_GUI_ONLY", nullptr }, { "SORVEL_ENABLE_UI_TESTS", nullptr } };
        const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        started = process.start (juce::StringArray { exe.getFullPathName(), "--run-tests", "--headless-only",
                                                     "--test-name-exact", library::kChildHelperSuiteName }, 0);
    }

    ~ChildHolder()
    {
        if (started && process.isRunning())
        {
            release();
            if (! process.waitForProcessToFinish (30000))
                process.kill();
        }
    }

    /** Waits (bounded) until the child has taken what it holds. */
    bool waitUntilReady()
    {
        const auto ready = handshake.getChildFile ("ready");
        for (int i = 0; started && i < 6000 && ! ready.exists() && process.isRunning(); ++i)
            juce::Thread::sleep (10);
        return ready.exists();
    }

    void release() { handshake.getChildFile ("release").create(); }

    /** Releases the child and returns its exit code (-1 when it did not end). */
    int releaseAndWait()
    {
        release();
        return process.waitForProcessToFinish (60000) ? (int) process.getExitCode() : -1;
    }

private:
    juce::File handshake;
    juce::ChildProcess process;
    bool started = false;
};
} // namespace

class LibraryDatabaseTests : public SorvelUnitTest
{
public:
    LibraryDatabaseTests() : SorvelUnitTest ("LibraryDatabase", "Library") {}

    void runTest() override
    {
        freshOpenAndReopen();
        damagedFilesAndBackups();
        busyDatabaseIsNeverMoved();
        secondProcess();
        networkVolumes();
        migrationFailureAndBackupPruning();
        statementsAndTransactions();
        readOnlyHandles();
        rootsAndMirror();
        schemaConstraintsAndUpgrades();
        library::runLibraryUserDataSections (*this);
        library::runLibraryTransferSections (*this);
        library::runLibraryCueMarkerSections (*this);
        library::runLibraryConcatSections (*this);
        library::runLibraryProvenanceSections (*this);
        library::runLibraryCombineSections (*this);
    }

private:
    //==============================================================================
    void freshOpenAndReopen()
    {
        beginTest ("A fresh open creates folder, schema at the newest version and WAL; close leaves no -wal/-shm");
        ScopedTestFolder folder ("LibraryDatabase");
        const auto dbFile = folder.child ("nested").getChildFile ("library.db");
        juce::StringArray backupsAfterCreate;

        {
            LibraryDatabase db (dbFile);
            expect (! db.isOpen());
            const auto r = db.open();
            expect (r.wasOk(), r.getErrorMessage());
            expect (db.isOpen() && ! db.isReadOnly() && ! db.wasRecoveredOnOpen());
            expectEquals (db.userVersion(), detail::newestSchemaVersion());
            expectEquals (detail::newestSchemaVersion(), 16);
            expectEquals (scalar (db, "PRAGMA journal_mode"), juce::String ("wal"));
            expectEquals (scalar (db, "PRAGMA foreign_keys"), juce::String ("1"));

            for (auto* table : { "library_roots", "audio_files", "scan_progress", "scan_quarantine", "user_metadata", "tags",
                                 "file_tags", "audio_analysis", "collections", "collection_members", "bwf_metadata",
                                 "native_metadata", "metadata_format_capabilities", "graph_render_recall_records",
                                 "transfer_profiles", "transfer_artifacts", "saved_searches", "recent_searches", "ml_tags",
                                 "audio_file_derivation_sources", "audio_cue_markers", "library_fts", "library_substring_fts" })
            {
                int n = -1;
                db.queryRows ("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", { table },
                              [&] (const juce::StringArray& row) { n = row[0].getIntValue(); return true; });
                expectEquals (n, 1, table);
            }

            auto seeded = db.runInWriteTransaction ([] (LibraryDatabase::WriteTxn& t)
            {
                for (auto* table : { "library_fts", "library_substring_fts" })
                    if (auto r = t.execBatch ("INSERT INTO " + juce::String (table) + " (rowid, file_id, filename) VALUES (?, ?, ?)",
                                              { { "1", "1", "whoosh_big.wav" } }); r.failed())
                        return r;
                return juce::Result::ok();
            });
            expect (seeded.wasOk(), seeded.getErrorMessage());
            expectEquals (scalar (db, "SELECT rowid FROM library_fts WHERE library_fts MATCH 'whoosh'"), juce::String ("1"));
            expectEquals (scalar (db, "SELECT rowid FROM library_substring_fts WHERE library_substring_fts MATCH 'osh_bi'"), juce::String ("1"));
            backupsAfterCreate = filesStartingWith (dbFile.getParentDirectory(), "library.db.bak.v");
        }

        expect (! dbFile.getSiblingFile ("library.db-wal").exists(), "no -wal after close");
        expect (! dbFile.getSiblingFile ("library.db-shm").exists(), "no -shm after close");
        expect (dbFile.getSiblingFile ("library.db.openlock").existsAsFile(), "the start-up lock file stays");

        // What the sqlite3 command-line tool would print.
        expectEquals (rawScalar (dbFile, "PRAGMA integrity_check"), juce::String ("ok"));
        expectEquals (rawScalar (dbFile, "PRAGMA journal_mode"), juce::String ("wal"));
        expectEquals (rawScalar (dbFile, "PRAGMA user_version"), juce::String ("16"));

        beginTest ("Reopening applies no step and takes no backup");
        {
            const auto objectsBefore = rawScalar (dbFile, "SELECT COUNT(*) FROM sqlite_master");
            LibraryDatabase db (dbFile);
            expect (db.open().wasOk());
            expect (! db.wasRecoveredOnOpen());
            expectEquals (db.userVersion(), 16);
            expectEquals (scalar (db, "SELECT COUNT(*) FROM sqlite_master"), objectsBefore);
            expect (filesStartingWith (dbFile.getParentDirectory(), "library.db.bak.v") == backupsAfterCreate);
        }

        beginTest ("The default database lies in the product's folder");
        {
            const auto path = LibraryDatabase::defaultDatabasePath();
            expectEquals (path.getFileName(), juce::String ("library.db"));
            expectEquals (path.getParentDirectory().getFileName(), juce::String ("Sorvel"));
        }
    }

    //==============================================================================
    void damagedFilesAndBackups()
    {
        beginTest ("A file that is not a database is moved aside, bytes intact, and a fresh library takes its place");
        {
            ScopedTestFolder folder ("LibraryDatabase");
            const auto dbFile = folder.child ("library.db");
            const juce::String junk ("this is a text file, not an SQLite database\n");
            dbFile.replaceWithText (junk, false, false, "\n");

            LibraryDatabase db (dbFile);
            const auto r = db.open();
            expect (r.wasOk(), r.getErrorMessage());
            expect (db.wasRecoveredOnOpen());
            expectEquals (db.userVersion(), 16);

            const auto quarantined = filesStartingWith (folder.get(), "library.db.corrupt.");
            expectEquals (quarantined.size(), 1);
            expectEquals (folder.child (quarantined[0]).loadFileAsString(), junk);
        }

        beginTest ("Damaged opens in the same second never replace an earlier quarantined copy");
        {
            ScopedTestFolder folder ("LibraryDatabase");
            const auto dbFile = folder.child ("library.db");

            // Copies already quarantined in this second and the next few:
            // the names the next quarantines would take first.
            const auto second = juce::Time::currentTimeMillis() / 1000;
            for (juce::int64 s = second; s < second + 5; ++s)
                folder.child ("library.db.corrupt." + juce::String (s)).replaceWithText ("earlier copy " + juce::String (s));

            for (auto* junk : { "first damaged file", "second damaged file" })
            {
                dbFile.replaceWithText (junk);
                LibraryDatabase db (dbFile);
                const auto r = db.open();
                expect (r.wasOk() && db.wasRecoveredOnOpen(), r.getErrorMessage());
            }

            for (juce::int64 s = second; s < second + 5; ++s)
                expectEquals (folder.child ("library.db.corrupt." + juce::String (s)).loadFileAsString(), "earlier copy " + juce::String (s));

            juce::StringArray contents;
            for (auto& name : filesStartingWith (folder.get(), "library.db.corrupt."))
                contents.add (folder.child (name).loadFileAsString());
            expectEquals (contents.size(), 7);
            expect (contents.contains ("first damaged file") && contents.contains ("second damaged file"), contents.joinIntoString ("|"));
        }

        beginTest ("A damaged file is restored from the newest backup that passes its check, then migrated");
        {
            ScopedTestFolder folder ("LibraryDatabase");
            const auto dbFile = folder.child ("library.db");
            {
                LibraryDatabase db (dbFile);
                expect (db.open (numberedSteps (2)).wasOk());
                expect (db.exec ("INSERT INTO t1 (x) VALUES ('kept')").wasOk());
            }
            expect (dbFile.copyFileTo (folder.child ("library.db.bak.v1")));
            folder.child ("library.db.bak.v2").replaceWithText ("garbage backup");
            dbFile.replaceWithText ("garbage database");

            LibraryDatabase db (dbFile);
            const auto r = db.open (numberedSteps (3));
            expect (r.wasOk(), r.getErrorMessage());
            expect (db.wasRecoveredOnOpen());
            expectEquals (db.userVersion(), 3);
            expectEquals (scalar (db, "SELECT x FROM t1"), juce::String ("kept"), "the restored copy is the valid backup");
            expect (db.tableExists ("t3"));
        }
    }

    //==============================================================================
    void busyDatabaseIsNeverMoved()
    {
        beginTest ("A database locked by another connection is waited for, retried and reported, never moved aside");
        ScopedTestFolder folder ("LibraryDatabase");
        const auto dbFile = folder.child ("library.db");
        {
            LibraryDatabase db (dbFile);
            expect (db.open().wasOk());
            expect (db.exec ("INSERT INTO library_roots (root_path, added_at) VALUES ('/precious', 1)").wasOk());
        }

        ScopedEnvironment env { { "SORVEL_LIBRARY_BUSY_TIMEOUT_MS", "20" } };
        {
            SQLite::Database holder (dbFile.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
            holder.exec ("PRAGMA journal_mode = DELETE");
            holder.exec ("BEGIN EXCLUSIVE");

            LibraryDatabase db (dbFile);
            const auto r = db.open();
            expect (r.failed());
            expect (r.getErrorMessage().startsWith ("LibraryDatabase::open: "), r.getErrorMessage());
            expect (r.getErrorMessage().contains ("busy or locked"), r.getErrorMessage());
            expect (r.getErrorMessage().contains ("[ext=5]"), r.getErrorMessage());
            expect (! db.isOpen());
            expectEquals (db.busyRetryCount(), 3);
            expect (dbFile.existsAsFile());
            expect (filesStartingWith (folder.get(), "library.db.corrupt.").isEmpty(), "nothing was quarantined");

            holder.exec ("ROLLBACK");
        }

        LibraryDatabase db (dbFile);
        expect (db.open().wasOk());
        expect (! db.wasRecoveredOnOpen());
        expectEquals (scalar (db, "SELECT root_path FROM library_roots"), juce::String ("/precious"));
    }

    //==============================================================================
    void secondProcess()
    {
        ScopedTestFolder folder ("LibraryDatabase");
        const auto dbFile = folder.child ("library.db");
        {
            LibraryDatabase db (dbFile);
            expect (db.open().wasOk());
        }

        beginTest ("While another process holds the start-up lock, open fails with the waiting message and moves nothing");
        {
            ChildHolder child ("hold-openlock", dbFile, folder.child ("handshake"));
            expect (child.waitUntilReady(), "the child process took the start-up lock");
            {
                ScopedEnvironment env { { "SORVEL_OPENLOCK_RETRY_MS", "5" } };
                LibraryDatabase db (dbFile);
                const auto r = db.open();
                expectEquals (r.getErrorMessage(), juce::String ("another process is initializing this library (openlock held for >10 s) -- "
                                                                 "try again once the other Librarian instance finishes startup"));
                expect (! db.isOpen());
            }
            expect (dbFile.existsAsFile());
            expect (filesStartingWith (folder.get(), "library.db.corrupt.").isEmpty());
            expectEquals (child.releaseAndWait(), 0, "child exit code");

            LibraryDatabase db (dbFile);
            expect (db.open().wasOk(), "open succeeds once the holder let go");
            platform::OsAdvisoryLock probe;
            expect (probe.probe (dbFile.getSiblingFile ("library.db.openlock")) == platform::LockProbe::Acquired,
                    "the lock is not held after open returns");
        }

        beginTest ("A second process writing: opening works beside it, a migrating open fails as busy, the file stays put");
        {
            ChildHolder child ("hold-write", dbFile, folder.child ("handshake"));
            expect (child.waitUntilReady(), "the child process holds a write transaction");

            ScopedEnvironment env { { "SORVEL_LIBRARY_BUSY_TIMEOUT_MS", "20" } };
            {
                LibraryDatabase db (dbFile);
                const auto r = db.open();
                expect (r.wasOk(), r.getErrorMessage());
                expect (! db.wasRecoveredOnOpen());
            }

            auto steps = detail::allMigrations();
            steps.push_back ({ 17, "needs the write lock", [] (detail::MigrationTxn& t) { t.exec ("CREATE TABLE later (x)"); } });
            {
                LibraryDatabase db (dbFile);
                const auto r = db.open (steps);
                expect (r.getErrorMessage().startsWith ("LibraryDatabase::open: library.db is busy or locked by another process"), r.getErrorMessage());
                expectEquals (db.busyRetryCount(), 3);
            }
            expect (dbFile.existsAsFile());
            expect (filesStartingWith (folder.get(), "library.db.corrupt.").isEmpty(), "nothing was quarantined");

            expectEquals (child.releaseAndWait(), 0, "child exit code");
            LibraryDatabase db (dbFile);
            expect (db.open (steps).wasOk());
            expectEquals (db.userVersion(), 17);
            expectEquals (scalar (db, "SELECT root_path FROM library_roots"), juce::String ("/written-by-child"));
        }
    }

    //==============================================================================
    void networkVolumes()
    {
        beginTest ("A database on a network volume is refused; a root there is stored as a network share");
        ScopedTestFolder folder ("LibraryDatabase");
        const auto dbFile = folder.child ("library.db");
        const auto share = folder.child ("share");
        share.createDirectory();

        struct OverrideReset { ~OverrideReset() { platform::setIsLocalVolumeOverride (std::nullopt); } } reset;

        platform::setIsLocalVolumeOverride (false);
        {
            LibraryDatabase db (dbFile);
            expectEquals (db.open().getErrorMessage(),
                          juce::String ("policy: library.db on a network filesystem is not supported (the library database is local-only) - network shares are indexed into a local library"));
            expect (! dbFile.exists() && ! dbFile.getSiblingFile ("library.db.openlock").exists(), "nothing created");
        }

        platform::setIsLocalVolumeOverride (std::nullopt);
        LibraryDatabase db (dbFile);
        expect (db.open().wasOk());
        platform::setIsLocalVolumeOverride (false);
        juce::int64 id = -1;
        expect (db.addRoot (share, "NAS", id).wasOk());
        expectEquals (db.listRoots().front().rootType, juce::String ("network_share"));
        auto first = juce::JSON::parse (dbFile.getSiblingFile ("library_roots.json").loadFileAsString()).getProperty ("roots", {})[0];
        expectEquals (first.getProperty ("type", {}).toString(), juce::String ("network_share"));
    }

    //==============================================================================
    void migrationFailureAndBackupPruning()
    {
        beginTest ("A failing step rolls back alone; the file stays at the previous version with its backup");
        {
            ScopedTestFolder folder ("LibraryDatabase");
            const auto dbFile = folder.child ("library.db");
            {
                LibraryDatabase db (dbFile);
                expect (db.open (numberedSteps (2)).wasOk());
            }

            auto steps = numberedSteps (2);
            steps.push_back ({ 3, "fails halfway", [] (detail::MigrationTxn& t)
            {
                t.exec ("CREATE TABLE t3 (x TEXT); INSERT INTO does_not_exist VALUES (1);");
            } });

            {
                LibraryDatabase db (dbFile);
                const auto r = db.open (steps);
                expect (r.failed());
                expect (r.getErrorMessage().startsWith ("LibraryDatabase::open: no such table: does_not_exist"), r.getErrorMessage());
                expect (r.getErrorMessage().endsWith ("[ext=1]"), r.getErrorMessage());
                expect (! db.isOpen());
            }

            expectEquals (rawScalar (dbFile, "PRAGMA user_version"), juce::String ("2"));
            expectEquals (rawScalar (dbFile, "SELECT COUNT(*) FROM sqlite_master WHERE name = 't3'"), juce::String ("0"));
            expect (folder.child ("library.db.bak.v2").existsAsFile());
            expect (! folder.child ("library.db.bak.v2.tmp").exists());
        }

        beginTest ("Only the two highest-numbered backups survive (numbers, not text, decide)");
        {
            ScopedTestFolder folder ("LibraryDatabase");
            const auto dbFile = folder.child ("library.db");
            {
                LibraryDatabase db (dbFile);
                expect (db.open (numberedSteps (11)).wasOk());
            }

            for (auto* name : { "library.db.bak.v1", "library.db.bak.v2", "library.db.bak.v9", "library.db.bak.v10",
                                "library.db.bak.vx", "library.db.bak.v3.tmp", "library.db.bak.v" })
                folder.child (name).replaceWithText ("old");

            LibraryDatabase db (dbFile);
            expect (db.open (numberedSteps (12)).wasOk());
            expectEquals (db.userVersion(), 12);

            const juce::StringArray expected { "library.db.bak.v", "library.db.bak.v10", "library.db.bak.v11",
                                               "library.db.bak.v3.tmp", "library.db.bak.vx" };
            const auto remaining = filesStartingWith (folder.get(), "library.db.bak.v");
            expect (remaining == expected, remaining.joinIntoString (", "));
            expect (folder.child ("library.db.bak.v11").getSize() > 0);
            expectEquals (rawScalar (folder.child ("library.db.bak.v11"), "PRAGMA user_version"), juce::String ("11"));
        }
    }

    //==============================================================================
    void statementsAndTransactions()
    {
        ScopedTestFolder folder ("LibraryDatabase");
        LibraryDatabase db (folder.child ("library.db"));
        expect (db.open().wasOk());
        expect (db.exec ("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, cat TEXT);"
                         "CREATE TABLE notes (item_id INTEGER, note TEXT)").wasOk());

        beginTest ("A batch insert commits all rows, or none when one row violates a constraint");
        {
            std::vector<juce::StringArray> rows;
            for (int i = 0; i < 100; ++i)
                rows.push_back ({ "item" + juce::String (i), i % 3 == 0 ? "a" : "b" });
            expect (db.insertRows ("INSERT INTO items (name, cat) VALUES (?, ?)", rows).wasOk());
            expectEquals (countRows (db, "items"), 100);

            const auto r = db.insertRows ("INSERT INTO items (name, cat) VALUES (?, ?)",
                                          { { "fresh1", "c" }, { "fresh2", "c" }, { "item5", "c" } });
            expect (r.failed());
            expect (r.getErrorMessage().contains ("UNIQUE constraint failed"), r.getErrorMessage());
            expectEquals (countRows (db, "items"), 100);
            expectEquals (scalar (db, "SELECT COUNT(*) FROM items WHERE cat = 'c'"), juce::String ("0"));
            expectEquals (db.busyRetryCount(), 0, "a constraint violation is not retried");
        }

        beginTest ("A write callback commits or rolls back as one unit and runs once when it fails");
        {
            auto both = db.runInWriteTransaction ([] (LibraryDatabase::WriteTxn& t)
            {
                if (auto r = t.exec ("INSERT INTO items (name, cat) VALUES ('together', 'd')"); r.failed())
                    return r;
                return t.exec ("INSERT INTO notes (item_id, note) VALUES (1, 'together')");
            });
            expect (both.wasOk(), both.getErrorMessage());
            expectEquals (scalar (db, "SELECT COUNT(*) FROM notes WHERE note = 'together'"), juce::String ("1"));

            int runs = 0;
            auto failed = db.runInWriteTransaction ([&runs] (LibraryDatabase::WriteTxn& t)
            {
                ++runs;
                t.exec ("INSERT INTO items (name, cat) VALUES ('never', 'e')");
                t.exec ("INSERT INTO notes (item_id, note) VALUES (2, 'never')");
                return juce::Result::fail ("caller gave up");
            });
            expectEquals (failed.getErrorMessage(), juce::String ("caller gave up"));
            expectEquals (runs, 1);
            expectEquals (scalar (db, "SELECT COUNT(*) FROM items WHERE cat = 'e'"), juce::String ("0"));
            expectEquals (scalar (db, "SELECT COUNT(*) FROM notes WHERE note = 'never'"), juce::String ("0"));
        }

        beginTest ("Inside a write callback the transaction sees its own uncommitted rows");
        {
            juce::String seenScalar, seenRow;
            auto r = db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& t)
            {
                t.exec ("INSERT INTO items (name, cat) VALUES ('own', 'f')");
                seenScalar = t.queryScalarText ("SELECT name FROM items WHERE cat = 'f'").value_or ("");
                t.queryRows ("SELECT cat FROM items WHERE name = ?", { "own" },
                             [&] (const juce::StringArray& row) { seenRow = row[0]; return true; });
                return juce::Result::fail ("discard");
            });
            expectEquals (seenScalar, juce::String ("own"));
            expectEquals (seenRow, juce::String ("f"));
            expectEquals (scalar (db, "SELECT COUNT(*) FROM items WHERE cat = 'f'"), juce::String ("0"));
        }

        beginTest ("WriteTxn::exec refuses transaction control and multiple statements, executing nothing");
        {
            const char* control[] = { "BEGIN", "  commit", "-- note\nROLLBACK", "/* block */ END TRANSACTION",
                                      "savepoint s1", "RELEASE s1", "--only a comment" };
            for (auto* sql : control)
            {
                juce::Result r = juce::Result::ok();
                db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& t) { r = t.exec (sql); return juce::Result::ok(); });
                if (juce::String (sql) == "--only a comment")
                    expect (r.wasOk(), "a text of only a comment runs nothing and succeeds");
                else
                    expectEquals (r.getErrorMessage(),
                                  juce::String ("WriteTxn::exec: transaction-control statements are not allowed inside runInWriteTransaction"), sql);
            }

            const auto before = countRows (db, "items");
            juce::Result r = juce::Result::ok();
            db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& t)
            {
                r = t.exec ("INSERT INTO items (name, cat) VALUES ('two', 'g'); DELETE FROM items");
                return juce::Result::ok();
            });
            expectEquals (r.getErrorMessage(), juce::String ("WriteTxn::exec: multiple statements are not allowed (single prepared statement only)"));
            expectEquals (countRows (db, "items"), before);
        }

        beginTest ("Calling the handle from inside its own callback fails the unit instead of deadlocking");
        {
            const auto before = countRows (db, "items");
            auto r = db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& t)
            {
                t.exec ("INSERT INTO items (name, cat) VALUES ('reentry', 'h')");
                db.exec ("DELETE FROM items");
                return juce::Result::ok();
            });
            expect (r.failed());
            expect (r.getErrorMessage().contains ("re-entrant"), r.getErrorMessage());
            expectEquals (countRows (db, "items"), before);

            auto viaRows = db.queryRows ("SELECT name FROM items LIMIT 1", {}, [&] (const juce::StringArray&)
            {
                return db.queryScalarText ("SELECT 1").has_value();
            });
            expect (viaRows.failed() && viaRows.getErrorMessage().contains ("re-entrant"), viaRows.getErrorMessage());
            expectEquals (db.busyRetryCount(), 0);
        }

        beginTest ("Row queries bind, keep ORDER BY, stop early, report full scans and never throw");
        {
            db.exec ("CREATE TABLE three (name TEXT, cat TEXT); INSERT INTO three VALUES ('z', 'x'), ('m', 'y'), ('a', 'x')");
            juce::StringArray names;
            auto r = db.queryRows ("SELECT name FROM three WHERE cat = ? ORDER BY name", { "x" },
                                   [&] (const juce::StringArray& row) { names.add (row[0]); return true; });
            expect (r.wasOk());
            expect (names == juce::StringArray { "a", "z" }, names.joinIntoString (","));

            int calls = 0;
            expect (db.queryRows ("SELECT name FROM three", {}, [&] (const juce::StringArray&) { ++calls; return false; }).wasOk());
            expectEquals (calls, 1);

            LibraryDatabase::QueryStats stats;
            expect (db.queryRows ("SELECT name FROM three WHERE cat = 'y'", {}, nullptr, &stats).wasOk());
            expect (stats.fullScanSteps > 0);

            juce::String nullText = "unset";
            db.queryRows ("SELECT NULL", {}, [&] (const juce::StringArray& row) { nullText = row[0]; return true; });
            expectEquals (nullText, juce::String());

            auto bad = db.queryRows ("SELECT nope FROM does_not_exist", {}, nullptr);
            expect (bad.failed() && bad.getErrorMessage().contains ("no such table"), bad.getErrorMessage());
            auto tooMany = db.queryRows ("SELECT ?", { "1", "2" }, nullptr);
            expect (tooMany.failed() && tooMany.getErrorMessage().contains ("[ext="), tooMany.getErrorMessage());
            expect (! db.queryScalarText ("SELECT nope FROM does_not_exist").has_value());
            expect (! db.queryScalarText ("SELECT 1 WHERE 0").has_value());
            expect (db.tableExists ("three") && ! db.tableExists ("four"));
        }

        beginTest ("insertRowWithBlob takes exactly params-1 text binds and a blob index in range");
        {
            db.exec ("CREATE TABLE blobs (a TEXT, b BLOB, c TEXT)");
            const char bytes[] = { 1, 2, 3, 0, 5 };
            struct Case { juce::StringArray texts; int index; const char* expectedError; };
            const Case cases[] = {
                { { "x", "y" }, 1, nullptr },
                { { "x", "y" }, 2, nullptr },
                { { "x", "y" }, 3, nullptr },
                { { "w", "x", "y", "z" }, 2, "insertRowWithBlob: textBinds count 4 must equal params-1 (2)" },
                { { "x", "y" }, 0, "insertRowWithBlob: blobParamIndex 0 out of range (statement has 3 params)" },
                { { "x", "y" }, 4, "insertRowWithBlob: blobParamIndex 4 out of range (statement has 3 params)" },
            };

            for (auto& c : cases)
            {
                juce::Result r = juce::Result::ok();
                db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& t)
                {
                    r = t.insertRowWithBlob ("INSERT INTO blobs VALUES (?, ?, ?)", c.texts, c.index, bytes, (int) sizeof (bytes));
                    return juce::Result::ok();
                });
                if (c.expectedError == nullptr)
                    expect (r.wasOk(), r.getErrorMessage());
                else
                    expectEquals (r.getErrorMessage(), juce::String (c.expectedError));
            }

            expectEquals (scalar (db, "SELECT hex(b) FROM blobs WHERE a = 'x' AND c = 'y'"), juce::String ("0102030005"));
            expectEquals (scalar (db, "SELECT hex(a) FROM blobs WHERE b = 'x'"), juce::String ("0102030005"));
            expectEquals (countRows (db, "blobs"), 3);
        }
    }

    //==============================================================================
    void readOnlyHandles()
    {
        ScopedTestFolder folder ("LibraryDatabase");
        const auto dbFile = folder.child ("library.db");
        {
            LibraryDatabase db (dbFile);
            expect (db.open().wasOk());
            expect (db.exec ("INSERT INTO library_roots (root_path, added_at) VALUES ('/r', 1)").wasOk());
        }

        beginTest ("A read-only handle reads, refuses every write and leaves the file byte for byte");
        {
            juce::MemoryBlock before;
            expect (dbFile.loadFileAsData (before));
            {
                LibraryDatabase db (dbFile);
                const auto r = db.openReadOnly();
                expect (r.wasOk(), r.getErrorMessage());
                expect (db.isReadOnly() && ! db.isSchemaNewerThanBinary());
                expectEquals (db.busyRetryCount(), 0);
                expectEquals (scalar (db, "SELECT root_path FROM library_roots"), juce::String ("/r"));

                const juce::String refusal ("read-only handle (openReadOnly): write methods are unavailable");
                juce::int64 id = -1;
                expectEquals (db.exec ("DELETE FROM library_roots").getErrorMessage(), refusal);
                expectEquals (db.insertRows ("INSERT INTO tags (name) VALUES (?)", { { "x" } }).getErrorMessage(), refusal);
                expectEquals (db.runInWriteTransaction ([] (LibraryDatabase::WriteTxn&) { return juce::Result::ok(); }).getErrorMessage(), refusal);
                expectEquals (db.addRoot (folder.get(), "x", id).getErrorMessage(), refusal);
                expectEquals (db.removeRoot (1).getErrorMessage(), refusal);
                expectEquals (db.open().getErrorMessage(), juce::String ("already open read-only; close first"));
                expectEquals (db.openReadOnly().getErrorMessage(), juce::String ("already open; close first"));
            }
            juce::MemoryBlock after;
            expect (dbFile.loadFileAsData (after));
            expect (before == after);
            const auto wal = dbFile.getSiblingFile ("library.db-wal");
            expect (! wal.exists() || wal.getSize() == 0);
        }

        beginTest ("A read-only open of a missing file fails at once and creates nothing");
        {
            const auto missing = folder.child ("empty").getChildFile ("library.db");
            LibraryDatabase db (missing);
            expectEquals (db.openReadOnly().getErrorMessage(), juce::String ("library.db not found (read-only open never creates)"));
            expect (! missing.getParentDirectory().exists());
        }

        beginTest ("A schema newer than this build opens read-only with the flag, and read-write without any step");
        {
            auto steps = detail::allMigrations();
            steps.push_back ({ 17, "from a newer build", [] (detail::MigrationTxn& t) { t.exec ("CREATE TABLE future_table (x)"); } });
            {
                LibraryDatabase db (dbFile);
                expect (db.open (steps).wasOk());
            }
            {
                LibraryDatabase db (dbFile);
                expect (db.openReadOnly().wasOk());
                expect (db.isSchemaNewerThanBinary());
                expectEquals (scalar (db, "SELECT COUNT(*) FROM library_roots"), juce::String ("1"));
                expect (db.queryRows ("SELECT * FROM no_such_table", {}, nullptr).failed());
            }
            const auto backups = filesStartingWith (folder.get(), "library.db.bak.v");
            LibraryDatabase db (dbFile);
            expect (db.open().wasOk());
            expect (! db.isSchemaNewerThanBinary());
            expectEquals (db.userVersion(), 17);
            expect (filesStartingWith (folder.get(), "library.db.bak.v") == backups, "no backup for a file already current");
        }
    }

    //==============================================================================
    void rootsAndMirror()
    {
        ScopedTestFolder folder ("LibraryDatabase");
        const auto dbFile = folder.child ("db").getChildFile ("library.db");
        const auto mirror = dbFile.getSiblingFile ("library_roots.json");
        const auto rootsBase = folder.child ("roots");
        const auto a = rootsBase.getChildFile ("A"), b = rootsBase.getChildFile ("B");
        for (auto& f : { a, b, a.getChildFile ("inner") })
            f.createDirectory();

        LibraryDatabase db (dbFile);
        expect (db.open().wasOk());

        auto mirrorPaths = [&]
        {
            juce::StringArray paths;
            auto parsed = juce::JSON::parse (mirror.loadFileAsString());
            if (auto* roots = parsed.getProperty ("roots", {}).getArray())
                for (auto& r : *roots)
                    paths.add (r.getProperty ("path", {}).toString());
            return paths;
        };

        beginTest ("Sibling folders register as roots and the mirror lists each");
        juce::int64 idA = -1, idB = -1;
        {
            expect (db.addRoot (a, "Alpha", idA).wasOk());
            expect (idA >= 1);
            expect (mirrorPaths() == juce::StringArray { a.getFullPathName() });
            expect (db.addRoot (b, "Beta", idB).wasOk());
            expect (idB >= 1 && idB != idA);
            expect (mirrorPaths() == juce::StringArray { a.getFullPathName(), b.getFullPathName() });

            const auto rows = db.listRoots();
            expectEquals ((int) rows.size(), 2);
            expect (rows[0].id == idA && rows[0].label == "Alpha" && rows[0].rootPath == a.getFullPathName());
            expect (rows[1].id == idB && rows[1].rootType == "local");

            auto first = juce::JSON::parse (mirror.loadFileAsString()).getProperty ("roots", {})[0];
            expect ((juce::int64) first.getProperty ("id", {}) == idA);
            expectEquals (first.getProperty ("label", {}).toString(), juce::String ("Alpha"));
            expectEquals (first.getProperty ("type", {}).toString(), juce::String ("local"));
            expect (! mirror.loadFileAsString().contains ("\r"));
        }

        beginTest ("Duplicate, nested and containing roots are refused and change neither table nor mirror");
        {
            const auto link = folder.child ("linkToA");
            expect (a.createSymbolicLink (link, true));

            struct Case { juce::File folder; juce::String expectedStart; };
            const Case cases[] = {
                { a, "a root for this path already exists: " + a.getFullPathName() },
                { link, "a root for this path already exists: " + link.getFullPathName() },
                { a.getChildFile ("inner"), "root overlaps an existing library root (nesting forbidden): '" + a.getChildFile ("inner").getFullPathName() + "' vs '" + a.getFullPathName() + "'" },
                { rootsBase, "root overlaps an existing library root (nesting forbidden): '" + rootsBase.getFullPathName() + "'" },
            };

            const auto mirrorBefore = mirror.loadFileAsString();
            for (auto& c : cases)
            {
                juce::int64 id = -1;
                const auto r = db.addRoot (c.folder, "again", id);
                expect (r.getErrorMessage().startsWith (c.expectedStart), r.getErrorMessage());
                expectEquals (countRows (db, "library_roots"), 2);
                expectEquals (mirror.loadFileAsString(), mirrorBefore);
            }
        }

        beginTest ("Removing a root deletes its rows by cascade and rewrites the mirror");
        {
            expect (db.exec ("INSERT INTO audio_files (root_id, relative_path, filename, file_size, mtime, indexed_at) VALUES ("
                             + juce::String (idB) + ", 'x.wav', 'x.wav', 1, 1, 1)").wasOk());
            expect (db.exec ("INSERT INTO scan_progress (root_id, status, started_at, updated_at) VALUES ("
                             + juce::String (idB) + ", 'complete', 1, 1)").wasOk());
            expect (db.removeRoot (idB).wasOk());
            expectEquals (scalar (db, "SELECT COUNT(*) FROM library_roots WHERE id = " + juce::String (idB)), juce::String ("0"));
            expectEquals (countRows (db, "audio_files"), 0);
            expectEquals (countRows (db, "scan_progress"), 0);
            expect (mirrorPaths() == juce::StringArray { a.getFullPathName() });
            expect (db.removeRoot (987654).wasOk(), "an unknown id is not an error");
        }

        beginTest ("A mirror that cannot be written fails the add while the row stands, and heals on the next change");
        {
            mirror.deleteFile();
            mirror.createDirectory();
            mirror.getChildFile ("occupied").replaceWithText ("x");

            juce::int64 idC = -1;
            const auto c = rootsBase.getChildFile ("C");
            c.createDirectory();
            const auto r = db.addRoot (c, "Gamma", idC);
            expect (r.getErrorMessage().startsWith ("library_roots.json mirror write failed (the DB row WAS committed"), r.getErrorMessage());
            expect (idC > 0);
            expectEquals (scalar (db, "SELECT label FROM library_roots WHERE id = " + juce::String (idC)), juce::String ("Gamma"));

            mirror.deleteRecursively();
            juce::int64 idD = -1;
            const auto d = rootsBase.getChildFile ("D");
            d.createDirectory();
            expect (db.addRoot (d, "Delta", idD).wasOk());
            expect (mirrorPaths() == juce::StringArray { a.getFullPathName(), c.getFullPathName(), d.getFullPathName() });
        }
    }

    //==============================================================================
    void schemaConstraintsAndUpgrades()
    {
        ScopedTestFolder folder ("LibraryDatabase");
        const auto dbFile = folder.child ("library.db");

        beginTest ("Upgrading an old file keeps its rows and fills added columns with their defaults");
        {
            {
                const std::vector<detail::Migration> firstStepOnly { detail::allMigrations().front() };
                LibraryDatabase db (dbFile);
                expect (db.open (firstStepOnly).wasOk());
                expect (db.exec ("INSERT INTO library_roots (id, root_path, added_at) VALUES (1, '/r', 1);"
                                 "INSERT INTO audio_files (id, root_id, relative_path, filename, file_size, mtime, indexed_at)"
                                 " VALUES (1, 1, 'a.wav', 'a.wav', 1, 1, 1)").wasOk());
            }
            LibraryDatabase db (dbFile);
            expect (db.open().wasOk());
            expectEquals (scalar (db, "SELECT availability || '|' || metadata_reader_version || '|' || row_kind FROM audio_files WHERE id = 1"),
                          juce::String ("ok|0|source"));
            expect (folder.child ("library.db.bak.v1").existsAsFile());
        }

        LibraryDatabase db (dbFile);
        expect (db.open().wasOk());
        expect (db.exec ("INSERT INTO tags (id, name) VALUES (1, 'Drums');"
                         "INSERT INTO user_metadata (file_id, notes) VALUES (1, 'n');"
                         "INSERT INTO file_tags VALUES (1, 1);"
                         "INSERT INTO audio_analysis (file_id, analysis_version, analyzed_file_size, analyzed_mtime) VALUES (1, 1, 1, 1);"
                         "INSERT INTO bwf_metadata (file_id) VALUES (1);"
                         "INSERT INTO ml_tags (file_id, analyzed_file_size, analyzed_mtime) VALUES (1, 1, 1);"
                         "INSERT INTO audio_cue_markers VALUES (1, 0, 10, 1, 1, 'h');"
                         "INSERT INTO audio_files (id, root_id, relative_path, filename, file_size, mtime, indexed_at) VALUES (2, 1, 'd.wav', 'd.wav', 1, 1, 1);"
                         "INSERT INTO audio_file_derivation_sources (derivative_file_id, position, source_file_id, source_content_hash) VALUES (2, 0, 1, 'abc');"
                         "INSERT INTO graph_render_recall_records (render_id, derivative_content_hash, source_file_id, source_content_hash,"
                         " graph_preset_name, graph_preset_hash, app_version, graph_snapshot_schema_version, node_catalog_version,"
                         " macro_schema_version, graph_snapshot_hash, graph_snapshot_json, render_settings_hash, render_settings_json,"
                         " provenance_policy, created_at) VALUES ('r1', 'd', 1, 's', 'p', 'ph', '1', 1, '1', 1, 'gh', '{}', 'rh', '{}', 'full_internal', 1)").wasOk());

        beginTest ("CHECK and UNIQUE constraints refuse bad rows and write nothing");
        {
            const char* refused[] = {
                "UPDATE audio_files SET availability = 'bogus' WHERE id = 1",
                "INSERT INTO metadata_format_capabilities (root_id, format_family, source_write_status, last_scanned_at) VALUES (1, 'x', 'bogus', 1)",
                "INSERT INTO metadata_format_capabilities (root_id, format_family, fixture_gate_status, last_scanned_at) VALUES (1, 'y', 'nope', 1)",
                "UPDATE graph_render_recall_records SET provenance_policy = 'bogus_policy'",
                "UPDATE graph_render_recall_records SET recall_status = 'not_a_real_status'",
                "INSERT INTO audio_file_derivation_sources (derivative_file_id, position, source_content_hash, role) VALUES (2, 1, 'h', 'mix')",
                "INSERT INTO audio_file_derivation_sources (derivative_file_id, position, source_content_hash) VALUES (2, -1, 'h')",
                "UPDATE user_metadata SET star_rating = 6",
                "INSERT INTO tags (name) VALUES ('drums')",
                "INSERT INTO saved_searches (name, query_json, created_at, updated_at) VALUES ('Dup', '{}', 1, 1), ('dup', '{}', 1, 1)",
                "INSERT INTO recent_searches (query_text, last_used_at) VALUES ('q', 1), ('q', 2)",
                "INSERT INTO collections (name, collection_type, active_scope_key, is_active_spotting_bin, created_at, updated_at)"
                " VALUES ('b1', 'spotting_bin', 's', 1, 1, 1), ('b2', 'spotting_bin', 's', 1, 1, 1)",
                "INSERT INTO transfer_profiles (name, target_app, transfer_mode, copy_policy, is_default, created_at, updated_at)"
                " VALUES ('p1', 'reaper', 'drag', 'always_copy', 1, 1, 1), ('p2', 'reaper', 'drag', 'always_copy', 1, 1, 1)",
            };

            const auto snapshot = [&] { return scalar (db, "SELECT (SELECT COUNT(*) FROM tags) || (SELECT COUNT(*) FROM saved_searches) || (SELECT COUNT(*) FROM recent_searches)"
                                                           " || (SELECT COUNT(*) FROM collections) || (SELECT COUNT(*) FROM transfer_profiles)"
                                                           " || (SELECT COUNT(*) FROM audio_file_derivation_sources) || (SELECT COUNT(*) FROM metadata_format_capabilities)"
                                                           " || (SELECT availability FROM audio_files WHERE id = 1) || (SELECT star_rating FROM user_metadata)"); };
            const auto before = snapshot();
            for (auto* sql : refused)
                expect (db.exec (sql).getErrorMessage().contains ("constraint failed"), sql);
            expectEquals (snapshot(), before);

            expect (db.exec ("INSERT INTO collections (name, collection_type, active_scope_key, is_active_spotting_bin, created_at, updated_at)"
                             " VALUES ('b1', 'spotting_bin', 's1', 1, 1, 1), ('b2', 'spotting_bin', 's2', 1, 1, 1)").wasOk(),
                    "active bins of two scopes coexist");
            expect (db.exec ("INSERT INTO recent_searches (query_text, last_used_at) VALUES ('fresh', 1)").wasOk());
            expectEquals (scalar (db, "SELECT use_count FROM recent_searches WHERE query_text = 'fresh'"), juce::String ("1"));
        }

        beginTest ("Index and key column orders are as the lookups need them");
        {
            juce::StringArray columns;
            db.queryRows ("SELECT name FROM pragma_index_info('idx_grrr_dedup') ORDER BY seqno", {},
                          [&] (const juce::StringArray& row) { columns.add (row[0]); return true; });
            expect (columns == juce::StringArray { "source_file_id", "graph_preset_hash", "graph_snapshot_hash", "render_settings_hash" },
                    columns.joinIntoString (","));
            expectEquals (scalar (db, "SELECT group_concat(name) FROM (SELECT name FROM pragma_table_info('audio_cue_markers') WHERE pk > 0 ORDER BY pk)"),
                          juce::String ("file_id,position"));
        }

        beginTest ("Deleting a file cascades to its own rows and clears references to it");
        {
            expect (db.exec ("DELETE FROM audio_files WHERE id = 1").wasOk());
            for (auto* table : { "user_metadata", "file_tags", "audio_analysis", "bwf_metadata", "ml_tags", "audio_cue_markers" })
                expectEquals (countRows (db, table), 0, table);
            expectEquals (scalar (db, "SELECT quote(source_file_id) FROM graph_render_recall_records"), juce::String ("NULL"));
            expectEquals (scalar (db, "SELECT quote(source_file_id) || source_content_hash FROM audio_file_derivation_sources"), juce::String ("NULLabc"));
            expect (db.exec ("DELETE FROM audio_files WHERE id = 2").wasOk());
            expectEquals (countRows (db, "audio_file_derivation_sources"), 0);
        }
    }
};

static LibraryDatabaseTests libraryDatabaseTests;

} // namespace sorvel::tests
