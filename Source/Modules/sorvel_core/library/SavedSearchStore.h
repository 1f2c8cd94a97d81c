#pragma once

#include "LibraryQuery.h"

namespace sorvel::library
{

/** A search kept under a name until deleted. */
struct SavedSearch
{
    juce::int64 id = 0;
    juce::String name;              ///< unique without regard to letter case
    LibraryQuerySpec spec;
    juce::int64 created_at = 0;     ///< ms since the epoch, set by the first save
    juce::int64 updated_at = 0;     ///< ms since the epoch, set by every save and rename
};

/** One entry of the history of searches that were run. */
struct RecentSearch
{
    juce::int64 id = 0;
    juce::String query_text;        ///< the search's canonical key: one row per logical search
    LibraryQuerySpec spec;
    juce::int32 result_count = 0;
    juce::int32 use_count = 0;
    juce::int64 last_used_at = 0;
};

/** How many recent searches the history keeps. */
inline constexpr int kRecentSearchCap = 200;

/** Creates the saved search, or replaces the query of the one with that name
    (letter case ignored; it keeps its id, spelling and creation time). The id
    is 0 unless the call succeeded. */
juce::Result saveSearch (LibraryDatabase& db, const juce::String& name, const LibraryQuerySpec& spec, juce::int64& idOut);

/** Every readable saved search by name (letter case ignored); a row whose JSON
    cannot be read is left out. */
std::vector<SavedSearch> listSavedSearches (LibraryDatabase& db);

/** The saved search of that name (letter case ignored), if readable. */
std::optional<SavedSearch> getSavedSearchByName (LibraryDatabase& db, const juce::String& name);

/** Fails on an empty name or one another saved search already has; an unknown id changes nothing. */
juce::Result renameSavedSearch (LibraryDatabase& db, juce::int64 id, const juce::String& newName);

/** An unknown id changes nothing. */
juce::Result deleteSavedSearch (LibraryDatabase& db, juce::int64 id);

/** Adds the search to the history or bumps its use count, then keeps only the
    kRecentSearchCap most recently used entries; the one just recorded always
    stays, also when several were recorded within one millisecond. */
juce::Result recordRecentSearch (LibraryDatabase& db, const LibraryQuerySpec& spec, juce::int32 resultCount);

/** Most recently used first (ties: the row created later first); at least one
    entry is asked for. An unreadable query reads as a default LibraryQuerySpec. */
std::vector<RecentSearch> listRecentSearches (LibraryDatabase& db, juce::int32 limit);

juce::Result clearRecentSearches (LibraryDatabase& db);

} // namespace sorvel::library
