#include "SavedSearchStore.h"
#include "LibraryBindText.h"
#include "LibraryLog.h"
#include "LibrarySpecJson.h"
#include "LibraryStatementHelpers.h"

namespace sorvel::library
{
namespace
{

constexpr const char* kSavedSelect = "SELECT id, name, query_json, created_at, updated_at FROM saved_searches ";

std::optional<SavedSearch> savedFromRow (const juce::StringArray& c)
{
    if (c.size() < 5)
        return std::nullopt;
    bool ok = false;
    auto spec = LibrarySpecJson::fromJson (c[2], ok);
    if (! ok)
        return std::nullopt;
    return SavedSearch { c[0].getLargeIntValue(), c[1], std::move (spec), c[3].getLargeIntValue(), c[4].getLargeIntValue() };
}
} // namespace

juce::Result saveSearch (LibraryDatabase& db, const juce::String& name, const LibraryQuerySpec& spec, juce::int64& idOut)
{
    idOut = 0;
    if (name.isEmpty())
        return juce::Result::fail ("saveSearch: name is required (UNIQUE NOT NULL)");

    const auto json = LibrarySpecJson::toJson (spec);
    const auto now = integerBindText (libraryNowMs());
    juce::int64 savedId = 0;

    auto r = db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn)
    {
        savedId = 0;
        if (auto upsert = runOneStatement (txn, "INSERT INTO saved_searches (name, query_json, sort_json, created_at, updated_at) "
                                                "VALUES (?, ?, NULL, ?, ?) ON CONFLICT(name) DO UPDATE SET "
                                                "query_json = excluded.query_json, updated_at = excluded.updated_at",
                                           { name, json, now, now });
            upsert.failed())
            return upsert;

        auto lookup = juce::Result::ok();
        savedId = firstCell (txn, "SELECT id FROM saved_searches WHERE name = ? COLLATE NOCASE LIMIT 1", { name }, lookup)
                      .value_or ("0").getLargeIntValue();
        if (lookup.failed())
            return lookup;
        return savedId > 0 ? juce::Result::ok() : juce::Result::fail ("saveSearch: failed to read the saved-search id");
    });

    if (r.wasOk())
        idOut = savedId;
    return r;
}

std::vector<SavedSearch> listSavedSearches (LibraryDatabase& db)
{
    std::vector<SavedSearch> found;
    if (! readRows (db, "listSavedSearches", juce::String (kSavedSelect) + "ORDER BY name COLLATE NOCASE", {},
                    [&found] (const juce::StringArray& c)
                    {
                        if (auto saved = savedFromRow (c))
                            found.push_back (std::move (*saved));
                        return true;
                    }))
        return {};
    return found;
}

std::optional<SavedSearch> getSavedSearchByName (LibraryDatabase& db, const juce::String& name)
{
    std::optional<SavedSearch> found;
    if (! readRows (db, "getSavedSearchByName", juce::String (kSavedSelect) + "WHERE name = ? COLLATE NOCASE LIMIT 1", { name },
                    [&found] (const juce::StringArray& c) { found = savedFromRow (c); return false; }))
        return std::nullopt;
    return found;
}

juce::Result renameSavedSearch (LibraryDatabase& db, juce::int64 searchId, const juce::String& newName)
{
    if (newName.isEmpty())
        return juce::Result::fail ("renameSavedSearch: newName is required");
    return runOneStatement (db, "UPDATE saved_searches SET name = ?, updated_at = ? WHERE id = ?", { newName, integerBindText (libraryNowMs()), integerBindText (searchId) });
}

juce::Result deleteSavedSearch (LibraryDatabase& db, juce::int64 searchId)
{
    return runOneStatement (db, "DELETE FROM saved_searches WHERE id = ?", { integerBindText (searchId) });
}

juce::Result recordRecentSearch (LibraryDatabase& db, const LibraryQuerySpec& spec, juce::int32 resultCount)
{
    const auto key = LibrarySpecJson::canonicalKey (spec);
    const auto json = LibrarySpecJson::toJson (spec);
    const auto now = integerBindText (libraryNowMs());

    return db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn)
    {
        if (auto upsert = runOneStatement (txn, "INSERT INTO recent_searches (query_text, query_json, result_count, use_count, last_used_at) "
                                                "VALUES (?, ?, ?, 1, ?) ON CONFLICT(query_text) DO UPDATE SET use_count = use_count + 1, "
                                                "last_used_at = excluded.last_used_at, result_count = excluded.result_count, "
                                                "query_json = excluded.query_json",
                                           { key, json, juce::String (resultCount), now });
            upsert.failed())
            return upsert;

        // Records made within one millisecond tie on last_used_at, so the time
        // alone cannot say which row is newest: the row just recorded is kept by
        // its key, and the rest by time, then by integerBindText (later rows have larger ids).
        return runOneStatement (txn, "DELETE FROM recent_searches WHERE query_text <> ? AND id NOT IN ("
                                     "SELECT id FROM recent_searches WHERE query_text <> ? "
                                     "ORDER BY last_used_at DESC, id DESC LIMIT " + juce::String (kRecentSearchCap - 1) + ")",
                                { key, key });
    });
}

std::vector<RecentSearch> listRecentSearches (LibraryDatabase& db, juce::int32 limit)
{
    std::vector<RecentSearch> found;
    if (! readRows (db, "listRecentSearches",
                    "SELECT id, query_text, query_json, result_count, use_count, last_used_at FROM recent_searches "
                    "ORDER BY last_used_at DESC, id DESC LIMIT ?",
                    { juce::String (juce::jmax (1, limit)) }, [&found] (const juce::StringArray& c)
                    {
                        if (c.size() < 6)
                            return true;
                        bool ok = false;
                        auto spec = LibrarySpecJson::fromJson (c[2], ok);
                        found.push_back ({ c[0].getLargeIntValue(), c[1], ok ? std::move (spec) : LibraryQuerySpec(),
                                           c[3].getIntValue(), c[4].getIntValue(), c[5].getLargeIntValue() });
                        return true;
                    }))
        return {};
    return found;
}

juce::Result clearRecentSearches (LibraryDatabase& db)
{
    return runOneStatement (db, "DELETE FROM recent_searches", {});
}

} // namespace sorvel::library
