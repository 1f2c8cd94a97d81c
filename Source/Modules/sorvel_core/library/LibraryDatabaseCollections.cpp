#include "LibraryDatabase.h"
#include "LibraryBindText.h"
#include "LibraryLog.h"
#include "LibraryStatementHelpers.h"
#include <unordered_set>

namespace sorvel::library
{
namespace
{

void logFailure (const juce::String& operation, const juce::String& error)
{
    throttledErrorLog ("LibraryDatabase", operation + "-failed", operation + " failed: " + error);
}

/** Inserts one collection row and reads its id back inside the transaction. */
juce::Result insertCollection (LibraryDatabase::WriteTxn& txn, const juce::String& sql, const juce::StringArray& binds,
                               juce::int64& newId, const juce::String& idFailure)
{
    if (auto r = runOneStatement (txn, sql, binds); r.failed())
        return r;

    newId = txn.queryScalarText ("SELECT last_insert_rowid()").value_or ("0").getLargeIntValue();
    return newId > 0 ? juce::Result::ok() : juce::Result::fail (idFailure);
}

constexpr const char* kClearScope = "UPDATE collections SET is_active_spotting_bin = 0, updated_at = ? "
                                    "WHERE active_scope_key = ? AND is_active_spotting_bin = 1";
} // namespace

juce::Result LibraryDatabase::createCollection (const juce::String& name, const juce::String& collectionType, juce::int64& newId)
{
    newId = 0;
    const auto now = integerBindText (libraryNowMs());
    juce::int64 made = 0;
    auto r = runInWriteTransaction ([&] (WriteTxn& txn)
    {
        made = 0;
        return insertCollection (txn, "INSERT INTO collections (name, collection_type, created_at, updated_at, active_scope_key, "
                                      "is_active_spotting_bin, sort_order) VALUES (?, ?, ?, ?, 'global', 0, 0)",
                                 { name, collectionType, now, now }, made, "createCollection: failed to read new collection id");
    });
    if (r.wasOk())
        newId = made;
    return r;
}

juce::int64 LibraryDatabase::createSpottingBin (const juce::String& name, const juce::String& scopeKey)
{
    const auto now = integerBindText (libraryNowMs());
    juce::int64 made = 0;
    auto r = runInWriteTransaction ([&] (WriteTxn& txn)
    {
        made = 0;
        return insertCollection (txn, "INSERT INTO collections (name, collection_type, created_at, updated_at, active_scope_key, "
                                      "is_active_spotting_bin, sort_order) VALUES (?, 'spotting_bin', ?, ?, ?, 0, 0)",
                                 { name, now, now, scopeKey }, made, "createSpottingBin: failed to read new bin id");
    });
    if (r.failed())
    {
        logFailure ("createSpottingBin", r.getErrorMessage());
        return 0;
    }
    return made;
}

juce::Result LibraryDatabase::addFilesToCollection (juce::int64 collectionId, const std::vector<juce::int64>& fileIds)
{
    std::vector<juce::int64> distinct;
    std::unordered_set<juce::int64> seen;
    for (auto fileId : fileIds)
        if (seen.insert (fileId).second)
            distinct.push_back (fileId);

    const auto now = integerBindText (libraryNowMs());

    return runInWriteTransaction ([&] (WriteTxn& txn)
    {
        auto lookup = juce::Result::ok();
        const auto exists = firstCell (txn, "SELECT 1 FROM collections WHERE id = ?", { integerBindText (collectionId) }, lookup);
        if (lookup.failed())
            return lookup;
        if (! exists.has_value())
            return juce::Result::fail ("addFilesToCollection: no collections row for id " + integerBindText (collectionId));

        if (distinct.empty())
            return juce::Result::ok();

        const auto top = firstCell (txn, "SELECT COALESCE(MAX(position), -1) FROM collection_members WHERE collection_id = ?",
                                    { integerBindText (collectionId) }, lookup);
        if (lookup.failed())
            return lookup;

        // Every distinct id takes the next number, members included, so the new
        // files always sort after everything that was there (gaps are harmless).
        auto position = top.value_or ("-1").getLargeIntValue();
        std::vector<juce::StringArray> rows;
        for (auto fileId : distinct)
            rows.push_back ({ integerBindText (collectionId), integerBindText (fileId), integerBindText (++position), now });

        return txn.execBatch ("INSERT OR IGNORE INTO collection_members (collection_id, file_id, position, added_at) VALUES (?, ?, ?, ?)", rows);
    });
}

juce::Result LibraryDatabase::removeFromCollection (juce::int64 collectionId, juce::int64 fileId)
{
    return runOneStatement (*this, "DELETE FROM collection_members WHERE collection_id = ? AND file_id = ?", { integerBindText (collectionId), integerBindText (fileId) });
}

juce::Result LibraryDatabase::renameCollection (juce::int64 collectionId, const juce::String& newName)
{
    return runOneStatement (*this, "UPDATE collections SET name = ?, updated_at = ? WHERE id = ?",
                            { newName, integerBindText (libraryNowMs()), integerBindText (collectionId) });
}

juce::Result LibraryDatabase::deleteCollection (juce::int64 collectionId)
{
    return runOneStatement (*this, "DELETE FROM collections WHERE id = ?", { integerBindText (collectionId) });
}

bool LibraryDatabase::setMemberTransferState (juce::int64 collectionId, juce::int64 fileId,
                                              const juce::String& state, const juce::String& error)
{
    const auto r = runOneStatement (*this, "UPDATE collection_members SET transfer_state = ?, last_transferred_at = ?, "
                                           "transfer_error = NULLIF(?, '') WHERE collection_id = ? AND file_id = ?",
                                    { state, integerBindText (libraryNowMs()), error, integerBindText (collectionId), integerBindText (fileId) });
    if (r.failed())
        logFailure ("setMemberTransferState", r.getErrorMessage());
    return r.wasOk();
}

bool LibraryDatabase::setActiveSpottingBin (juce::int64 binId, const juce::String& scopeKey)
{
    const auto now = integerBindText (libraryNowMs());
    const auto r = runInWriteTransaction ([&] (WriteTxn& txn)
    {
        auto lookup = juce::Result::ok();
        const auto isBin = firstCell (txn, "SELECT 1 FROM collections WHERE id = ? AND collection_type = 'spotting_bin'", { integerBindText (binId) }, lookup);
        if (lookup.failed())
            return lookup;
        if (! isBin.has_value())
            return juce::Result::fail ("setActiveSpottingBin: id " + integerBindText (binId) + " is not a spotting_bin");

        // Clear first: the unique index allows one active bin per scope at any moment.
        if (auto cleared = runOneStatement (txn, kClearScope, { now, scopeKey }); cleared.failed())
            return cleared;

        return runOneStatement (txn, "UPDATE collections SET is_active_spotting_bin = 1, active_scope_key = ?, updated_at = ? "
                                     "WHERE id = ? AND collection_type = 'spotting_bin'",
                                { scopeKey, now, integerBindText (binId) });
    });
    if (r.failed())
        logFailure ("setActiveSpottingBin", r.getErrorMessage());
    return r.wasOk();
}

bool LibraryDatabase::clearActiveSpottingBin (const juce::String& scopeKey)
{
    const auto r = runOneStatement (*this, kClearScope, { integerBindText (libraryNowMs()), scopeKey });
    if (r.failed())
        logFailure ("clearActiveSpottingBin", r.getErrorMessage());
    return r.wasOk();
}

int LibraryDatabase::addFilesToActiveBin (const std::vector<juce::int64>& fileIds, const juce::String& scopeKey)
{
    const auto bin = getActiveSpottingBin (scopeKey);
    if (! bin.has_value())
        return 0;

    if (auto r = addFilesToCollection (bin->id, fileIds); r.failed())
    {
        logFailure ("addFilesToActiveBin", r.getErrorMessage());
        return 0;
    }
    return (int) std::unordered_set<juce::int64> (fileIds.begin(), fileIds.end()).size();
}

//==============================================================================
std::vector<LibraryDatabase::CollectionRow> LibraryDatabase::listCollections()
{
    std::vector<CollectionRow> rows;
    if (! readRows (*this, "listCollections",
                    "SELECT c.id, c.name, c.collection_type, c.parent_id, c.sort_order, c.is_active_spotting_bin, "
                    "(SELECT COUNT(*) FROM collection_members WHERE collection_id = c.id) AS member_count "
                    "FROM collections c ORDER BY c.name COLLATE NOCASE", {},
                    [&rows] (const juce::StringArray& c)
                    {
                        if (c.size() < 7)
                            return true;
                        CollectionRow row { c[0].getLargeIntValue(), c[1], c[2], std::nullopt, c[4].getIntValue(),
                                            c[5].getIntValue() != 0, c[6].getIntValue() };
                        if (c[3].isNotEmpty())
                            row.parentId = c[3].getLargeIntValue();
                        rows.push_back (std::move (row));
                        return true;
                    }))
        return {};
    return rows;
}

std::vector<LibraryDatabase::CollectionMember> LibraryDatabase::getCollectionMembers (juce::int64 collectionId)
{
    std::vector<CollectionMember> members;
    if (! readRows (*this, "getCollectionMembers",
                    "SELECT file_id, position, transfer_state FROM collection_members WHERE collection_id = ? ORDER BY position ASC",
                    { integerBindText (collectionId) }, [&members] (const juce::StringArray& c)
                    {
                        members.push_back ({ c[0].getLargeIntValue(), c[1].getIntValue(), c[2] });
                        return true;
                    }))
        return {};
    return members;
}

std::optional<LibraryDatabase::ActiveSpottingBin> LibraryDatabase::getActiveSpottingBin (const juce::String& scopeKey)
{
    std::optional<ActiveSpottingBin> bin;
    if (! readRows (*this, "getActiveSpottingBin",
                    "SELECT id, name FROM collections WHERE active_scope_key = ? AND is_active_spotting_bin = 1 "
                    "AND collection_type = 'spotting_bin' LIMIT 1",
                    { scopeKey }, [&bin] (const juce::StringArray& c)
                    {
                        bin = ActiveSpottingBin { c[0].getLargeIntValue(), c[1] };
                        return false;
                    }))
        return std::nullopt;
    return bin;
}

std::vector<LibraryDatabase::SpottingBinRow> LibraryDatabase::listSpottingBins (const juce::String& scopeKey)
{
    std::vector<SpottingBinRow> bins;
    if (! readRows (*this, "listSpottingBins",
                    "SELECT id, name, is_active_spotting_bin FROM collections WHERE active_scope_key = ? "
                    "AND collection_type = 'spotting_bin' ORDER BY name COLLATE NOCASE",
                    { scopeKey }, [&bins] (const juce::StringArray& c)
                    {
                        bins.push_back ({ c[0].getLargeIntValue(), c[1], c[2].getIntValue() != 0 });
                        return true;
                    }))
        return {};
    return bins;
}

} // namespace sorvel::library
