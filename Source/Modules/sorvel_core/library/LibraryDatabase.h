#pragma once

#include <juce_core/juce_core.h>
#include "LibrarySchema.h"
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvel::library
{

/** The one handle on a library database file (an SQLite database in WAL mode).

    A handle is bound to one file at construction and owns at most one
    connection, opened read-write (open) or read-only (openReadOnly). There is
    no close: destroying the handle checkpoints the WAL (read-write only) and
    closes the connection.

    Threads: every public operation takes the handle's one non-recursive mutex
    for its whole run, callbacks and BUSY waits included. A write or row
    callback runs with that mutex held and must not call the same handle (use
    the WriteTxn it receives); such a re-entrant call throws std::logic_error
    instead of deadlocking. The state accessors read atomics without the lock.

    Nothing here throws on a database or file error: failures come back as a
    failed juce::Result (texts begin with the operation's name where the
    operation has one, SQLite failures end with " [ext=<extended code>]"), an
    empty optional, false, -1 or an empty list. */
class LibraryDatabase
{
public:
    /** The private state; named here so that WriteTxn can point at it. */
    struct Impl;

    /** Binds the handle to the file; touches no file. */
    explicit LibraryDatabase (const juce::File& databaseFile);

    /** Checkpoints and truncates the WAL of a read-write connection, then closes it. */
    ~LibraryDatabase();

    /** The default database file: "library.db" in the product's application-data
        folder (the sandboxed one during test runs). Creates the base folder. */
    static juce::File defaultDatabasePath();

    //==============================================================================
    // Opening

    /** Read-write open with the program's own migration list. */
    juce::Result open();

    /** Read-write open: serialises start-up with other processes through the
        ".openlock" sibling, configures the connection, checks integrity, moves
        a damaged file aside (restoring the newest usable pre-migration backup
        or creating a fresh file) and applies every step of the list above the
        file's version. A file that is merely busy or locked by another process
        is never moved: the open waits, retries and then fails, leaving it be. */
    juce::Result open (const std::vector<detail::Migration>& migrations);

    /** Opens an existing file without ever writing to it or creating anything. */
    juce::Result openReadOnly();

    bool isOpen() const noexcept;
    bool isReadOnly() const noexcept;
    bool wasRecoveredOnOpen() const noexcept;
    bool isSchemaNewerThanBinary() const noexcept;
    int busyRetryCount() const noexcept;

    //==============================================================================
    // Statements and write transactions

    /** Statement counters of a row query, read after its last step. */
    struct QueryStats
    {
        juce::int64 fullScanSteps = 0;
        juce::int64 sorts = 0;
        juce::int64 autoIndexes = 0;
    };

    /** One row, one text per column (NULL arrives as an empty text); return
        false to stop the query without error. */
    using RowCallback = std::function<bool (const juce::StringArray& row)>;

    /** The only way to touch the database inside runInWriteTransaction. Valid
        for one run of the callback only; its operations take no lock (the
        surrounding transaction holds the mutex and SQLite's write lock). */
    class WriteTxn
    {
    public:
        /** One statement without binds. Refuses transaction control and a text
            of more than one statement, executing nothing. */
        juce::Result exec (const juce::String& sql);

        /** Prepares once and runs once per row of text binds. */
        juce::Result execBatch (const juce::String& sql, const std::vector<juce::StringArray>& rows);

        /** One statement with one blob parameter (1-based index) and text
            parameters at all other positions. A null blob binds NULL. */
        juce::Result insertRowWithBlob (const juce::String& sql, const juce::StringArray& textBinds,
                                        int blobParamIndex, const void* blob, int blobSize);

        /** First column of the first row, seeing this transaction's own writes. */
        std::optional<juce::String> queryScalarText (const juce::String& sql);

        /** Row query inside the transaction. */
        juce::Result queryRows (const juce::String& sql, const juce::StringArray& binds, RowCallback onRow);

        /** Made by runInWriteTransaction for one run of the callback. */
        explicit WriteTxn (LibraryDatabase::Impl& owner) noexcept : impl (&owner) {}

    private:
        LibraryDatabase::Impl* impl;
        JUCE_DECLARE_NON_COPYABLE (WriteTxn)
    };

    using WriteCallback = std::function<juce::Result (WriteTxn&)>;

    /** Runs the text (several statements allowed, each committing on its own
        unless the text opens a transaction). */
    juce::Result exec (const juce::String& sql);

    /** First column of the first row as text; empty when there is no row or on error. */
    std::optional<juce::String> queryScalarText (const juce::String& sql);

    /** Prepares the first statement of the text, binds the texts to
        parameters 1..n and hands each row to the callback while stepping. */
    juce::Result queryRows (const juce::String& sql, const juce::StringArray& binds,
                            RowCallback onRow, QueryStats* stats = nullptr);

    /** One prepared statement run once per row, all rows in one immediate
        transaction (all or nothing), with the whole-unit BUSY retry. Not for
        use inside a write callback. */
    juce::Result insertRows (const juce::String& sql, const std::vector<juce::StringArray>& rows);

    /** The file's "PRAGMA user_version", -1 without a connection or on error. */
    int userVersion();

    /** True when a table or view of that name exists. */
    bool tableExists (const juce::String& name);

    /** Runs the callback inside one immediate write transaction: commits when
        it returns ok, rolls back when it fails or throws. When SQLite reports
        the database busy, the whole unit is rolled back and run again (at most
        three retries), so the callback may run up to four times and must reset
        any outside effect at its start. No nesting. */
    juce::Result runInWriteTransaction (WriteCallback callback);

    //==============================================================================
    // Library roots

    /** One active root. */
    struct RootRow
    {
        juce::int64 id = 0;
        juce::String rootPath;
        juce::String label;
        juce::String rootType;
    };

    /** Registers a folder as a root unless it equals, lies inside or contains
        an active root; then rewrites "library_roots.json" beside the database.
        The row is committed before the mirror is written: a failed mirror
        write reports failure although the row (and rootId) stand, and the next
        add or remove heals the mirror. */
    juce::Result addRoot (const juce::File& folder, const juce::String& label, juce::int64& rootId);

    /** Deletes the root row (its files, scan progress, quarantine and capability
        rows go with it) and rewrites the mirror. An unknown id is not an error. */
    juce::Result removeRoot (juce::int64 rootId);

    /** The active roots in id order; empty without a connection or on error. */
    std::vector<RootRow> listRoots();

    //==============================================================================
    // User metadata and tags (what the user adds to a file without touching it).
    // Writers run one write transaction each; readers fall back to defaults and
    // log a throttled error line. Every value is bound, never put into the text.

    /** The organisation state of one file; defaults when the file has none. */
    struct FileOrgState
    {
        juce::int32 starRating = 0;   ///< 0..5
        juce::int32 colorFlag = 0;    ///< 0..8
        bool isFavorite = false;
        juce::String notes;
        juce::String displayName;     ///< empty: the file name on disk is shown
    };

    /** The tagger's name suggestion for one file. */
    struct MlSuggestion
    {
        juce::String suggestedName;
        float confidence = 0.0f;
        juce::String status;
    };

    /** Stores the rating clamped to 0..5. */
    juce::Result setStarRating (juce::int64 fileId, int rating);
    /** Stores the colour flag clamped to 0..8. */
    juce::Result setColorFlag (juce::int64 fileId, int flag);
    juce::Result setFavorite (juce::int64 fileId, bool favourite);
    /** Stores the notes and puts their words into both full-text tables at once
        (an empty text removes them). */
    juce::Result setNotes (juce::int64 fileId, const juce::String& notes);
    /** An empty name clears the override (stored as NULL). */
    juce::Result setDisplayName (juce::int64 fileId, const juce::String& displayName);
    /** Replaces the file's tag set with the cleaned list (normalizeTagNames); a
        name that differs only in letter case reuses the stored spelling. */
    juce::Result setFileTags (juce::int64 fileId, const juce::StringArray& tags);
    /** Every tag of the vocabulary, by name without regard to letter case. */
    std::vector<juce::String> listAllTags();
    /** The file's tags by name without regard to letter case. */
    juce::StringArray getFileTags (juce::int64 fileId);
    FileOrgState getFileOrgState (juce::int64 fileId);
    /** Accepts or dismisses a suggestion; a file without one is left as it is. */
    juce::Result setSuggestionStatus (juce::int64 fileId, const juce::String& status);
    MlSuggestion getMlSuggestion (juce::int64 fileId);

    //==============================================================================
    // Collections and spotting bins. A spotting bin is a collection of type
    // 'spotting_bin' in a scope; at most one bin per scope is active.

    struct CollectionRow
    {
        juce::int64 id = 0;
        juce::String name;
        juce::String collectionType;
        std::optional<juce::int64> parentId;
        juce::int32 sortOrder = 0;
        bool isActiveSpottingBin = false;
        juce::int32 memberCount = 0;
    };

    struct CollectionMember
    {
        juce::int64 fileId = 0;
        juce::int32 position = 0;
        juce::String transferState;
    };

    struct ActiveSpottingBin
    {
        juce::int64 id = 0;
        juce::String name;
    };

    struct SpottingBinRow
    {
        juce::int64 id = 0;
        juce::String name;
        bool isActive = false;
    };

    /** Creates a top-level collection of the type ('collection', 'spotting_project'
        or 'spotting_bin'); the id is 0 unless the row was made. */
    juce::Result createCollection (const juce::String& name, const juce::String& collectionType, juce::int64& newId);
    /** Every collection of every type, by name without regard to letter case. */
    std::vector<CollectionRow> listCollections();
    /** Appends the distinct ids after the current members, in the given order;
        members already present keep their position. All or nothing. */
    juce::Result addFilesToCollection (juce::int64 collectionId, const std::vector<juce::int64>& fileIds);
    juce::Result removeFromCollection (juce::int64 collectionId, juce::int64 fileId);
    /** Members in position order (the order they were added). */
    std::vector<CollectionMember> getCollectionMembers (juce::int64 collectionId);
    /** Records one member's transfer outcome; an empty error clears the stored one.
        False (and nothing changed) for a state the table does not allow. */
    bool setMemberTransferState (juce::int64 collectionId, juce::int64 fileId,
                                 const juce::String& state, const juce::String& error);
    juce::Result renameCollection (juce::int64 collectionId, const juce::String& newName);
    /** Deletes the collection with its members and child collections. */
    juce::Result deleteCollection (juce::int64 collectionId);
    /** A new inactive bin in the scope; 0 on failure. */
    juce::int64 createSpottingBin (const juce::String& name, const juce::String& scopeKey);
    /** Clears the scope's active bin and activates this one in one transaction;
        false (the previous active bin kept) when the id is not a bin. */
    bool setActiveSpottingBin (juce::int64 binId, const juce::String& scopeKey);
    bool clearActiveSpottingBin (const juce::String& scopeKey);
    std::optional<ActiveSpottingBin> getActiveSpottingBin (const juce::String& scopeKey);
    std::vector<SpottingBinRow> listSpottingBins (const juce::String& scopeKey);
    /** Adds to the scope's active bin; the number of distinct ids given, 0 when
        the scope has no active bin or the add failed. */
    int addFilesToActiveBin (const std::vector<juce::int64>& fileIds, const juce::String& scopeKey);

    //==============================================================================
    // Audio embeddings and acoustic similarity. Stored vectors are 32-bit
    // little-endian IEEE floats; a row whose blob length does not match its
    // dimension is treated as having none.

    struct FileEmbedding
    {
        juce::int64 fileId = 0;
        std::vector<float> embedding;
    };

    /** The file's embedding, empty when it has none (or a malformed one). */
    std::vector<float> getAudioEmbedding (juce::int64 fileId);
    /** Every well-formed embedding in file id order; an expected dimension above
        0 leaves out vectors of another length. */
    std::vector<FileEmbedding> getAllAudioEmbeddings (int expectedDimension);
    /** The files whose embeddings point most nearly the way this file's does
        (cosine similarity), best first: at most topCount ids, none scoring below
        the floor, never the file itself. */
    std::vector<juce::int64> findAcousticallySimilar (juce::int64 fileId, int topCount, float floor);
    /** Scales the values to unit length in place; a zero or non-finite vector stays as it is. */
    static void l2normalize (float* values, int count);

    //==============================================================================
    // Names used by the suites and services of other areas for the same operations.

    juce::Result openWithMigrations (const std::vector<detail::Migration>& m) { return open (m); }
    juce::Result execute (const juce::String& sql) { return exec (sql); }
    std::optional<juce::String> query (const juce::String& sql) { return queryScalarText (sql); }
    juce::Result queryWithBinds (const juce::String& sql, const juce::StringArray& binds, RowCallback onRow)
    {
        return queryRows (sql, binds, std::move (onRow));
    }
    std::vector<RootRow> listActiveRoots() { return listRoots(); }

    /** The database file given to the constructor. */
    const juce::File& getDatabaseFile() const noexcept;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (LibraryDatabase)
};

/** Cleans tag names as the user typed them: trimmed, inner white space runs
    made one space, entries holding a comma or a control character dropped
    whole, cut to 64 characters, later spellings of an earlier name (letter case
    ignored) dropped. Keeps the input order. Pure. */
juce::StringArray normalizeTagNames (const juce::StringArray& tags);

} // namespace sorvel::library
