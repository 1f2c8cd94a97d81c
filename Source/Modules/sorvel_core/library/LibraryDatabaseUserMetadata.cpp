#include "LibraryDatabase.h"
#include "LibraryBindText.h"
#include "LibraryStatementHelpers.h"
#include <algorithm>

namespace sorvel::library
{
namespace
{
constexpr int kMaxTagNameLength = 64;

bool holdsRefusedCharacter (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == ',' || (c < 0x20 && c != '\t'))
            return true;
    }
    return false;
}

juce::String collapseWhitespace (const juce::String& text)
{
    juce::String out;
    bool inRun = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (juce::CharacterFunctions::isWhitespace (*p))
        {
            inRun = true;
            continue;
        }
        if (inRun && out.isNotEmpty())
            out << ' ';
        inRun = false;
        out << *p;
    }
    return out;
}

} // namespace

juce::StringArray normalizeTagNames (const juce::StringArray& tags)
{
    juce::StringArray cleaned;
    for (auto& entry : tags)
    {
        const auto trimmed = entry.trim();
        if (trimmed.isEmpty() || holdsRefusedCharacter (trimmed))
            continue;

        auto name = collapseWhitespace (trimmed).trim();
        if (name.isEmpty())
            continue;

        if (name.length() > kMaxTagNameLength)
            name = name.substring (0, kMaxTagNameLength);

        const auto folded = name.toUpperCase();
        const bool seen = std::any_of (cleaned.begin(), cleaned.end(), [&folded] (auto& s) { return s.toUpperCase() == folded; });
        if (! seen)
            cleaned.add (name);
    }
    return cleaned;
}

//==============================================================================
juce::Result LibraryDatabase::setStarRating (juce::int64 fileId, int rating)
{
    return runOneStatement (*this, "INSERT INTO user_metadata (file_id, star_rating) VALUES (?, ?) "
                                   "ON CONFLICT(file_id) DO UPDATE SET star_rating = excluded.star_rating",
                            { integerBindText (fileId), juce::String (juce::jlimit (0, 5, rating)) });
}

juce::Result LibraryDatabase::setColorFlag (juce::int64 fileId, int flag)
{
    return runOneStatement (*this, "INSERT INTO user_metadata (file_id, color_flag) VALUES (?, ?) "
                                   "ON CONFLICT(file_id) DO UPDATE SET color_flag = excluded.color_flag",
                            { integerBindText (fileId), juce::String (juce::jlimit (0, 8, flag)) });
}

juce::Result LibraryDatabase::setFavorite (juce::int64 fileId, bool favourite)
{
    return runOneStatement (*this, "INSERT INTO user_metadata (file_id, is_favorite) VALUES (?, ?) "
                                   "ON CONFLICT(file_id) DO UPDATE SET is_favorite = excluded.is_favorite",
                            { integerBindText (fileId), favourite ? "1" : "0" });
}

juce::Result LibraryDatabase::setDisplayName (juce::int64 fileId, const juce::String& displayName)
{
    return runOneStatement (*this, "INSERT INTO user_metadata (file_id, display_name) VALUES (?, NULLIF(?, '')) "
                                   "ON CONFLICT(file_id) DO UPDATE SET display_name = excluded.display_name",
                            { integerBindText (fileId), displayName });
}

juce::Result LibraryDatabase::setSuggestionStatus (juce::int64 fileId, const juce::String& status)
{
    return runOneStatement (*this, "UPDATE ml_tags SET suggestion_status = ? WHERE file_id = ?", { status, integerBindText (fileId) });
}

juce::Result LibraryDatabase::setNotes (juce::int64 fileId, const juce::String& notes)
{
    return runInWriteTransaction ([&] (WriteTxn& txn)
    {
        auto r = runOneStatement (txn, "INSERT INTO user_metadata (file_id, notes) VALUES (?, ?) "
                                       "ON CONFLICT(file_id) DO UPDATE SET notes = excluded.notes",
                                  { integerBindText (fileId), notes });
        // Both full-text tables carry the notes, so a note's words are found by
        // word and by substring search from the moment they are stored.
        for (auto* table : { "library_fts", "library_substring_fts" })
            if (r.wasOk())
                r = runOneStatement (txn, "UPDATE " + juce::String (table) + " SET user_notes = ? WHERE rowid = ?", { notes, integerBindText (fileId) });
        return r;
    });
}

juce::Result LibraryDatabase::setFileTags (juce::int64 fileId, const juce::StringArray& tags)
{
    const auto names = normalizeTagNames (tags);

    return runInWriteTransaction ([&] (WriteTxn& txn)
    {
        std::vector<juce::StringArray> links;
        for (auto& name : names)
        {
            if (auto r = runOneStatement (txn, "INSERT OR IGNORE INTO tags (name) VALUES (?)", { name }); r.failed())
                return r;

            auto lookup = juce::Result::ok();
            const auto tagId = firstCell (txn, "SELECT id FROM tags WHERE name = ? COLLATE NOCASE", { name }, lookup);
            if (lookup.failed())
                return lookup;
            if (! tagId.has_value() || tagId->isEmpty())
                return juce::Result::fail ("setFileTags: failed to resolve tag id for '" + name + "'");

            links.push_back ({ integerBindText (fileId), *tagId });
        }

        if (auto r = runOneStatement (txn, "DELETE FROM file_tags WHERE file_id = ?", { integerBindText (fileId) }); r.failed())
            return r;

        if (! links.empty())
            return txn.execBatch ("INSERT OR IGNORE INTO file_tags (file_id, tag_id) VALUES (?, ?)", links);

        // Nothing to link, so no foreign key speaks for the file: check it here.
        auto lookup = juce::Result::ok();
        const auto exists = firstCell (txn, "SELECT 1 FROM audio_files WHERE id = ?", { integerBindText (fileId) }, lookup);
        if (lookup.failed())
            return lookup;
        if (! exists.has_value())
            return juce::Result::fail ("setFileTags: no audio_files row for fileId " + integerBindText (fileId));
        return juce::Result::ok();
    });
}

//==============================================================================
std::vector<juce::String> LibraryDatabase::listAllTags()
{
    std::vector<juce::String> names;
    if (! readRows (*this, "listAllTags", "SELECT name FROM tags ORDER BY name COLLATE NOCASE", {},
                    [&names] (const juce::StringArray& row) { names.push_back (row[0]); return true; }))
        return {};
    return names;
}

juce::StringArray LibraryDatabase::getFileTags (juce::int64 fileId)
{
    juce::StringArray names;
    if (! readRows (*this, "getFileTags",
                    "SELECT t.name FROM file_tags ft JOIN tags t ON t.id = ft.tag_id WHERE ft.file_id = ? ORDER BY t.name COLLATE NOCASE",
                    { integerBindText (fileId) }, [&names] (const juce::StringArray& row) { names.add (row[0]); return true; }))
        return {};
    return names;
}

LibraryDatabase::FileOrgState LibraryDatabase::getFileOrgState (juce::int64 fileId)
{
    FileOrgState state;
    if (! readRows (*this, "getFileOrgState",
                    "SELECT star_rating, color_flag, is_favorite, notes, display_name FROM user_metadata WHERE file_id = ?",
                    { integerBindText (fileId) }, [&state] (const juce::StringArray& row)
                    {
                        if (row.size() >= 5)
                            state = { row[0].getIntValue(), row[1].getIntValue(), row[2].getIntValue() != 0, row[3], row[4] };
                        return false;
                    }))
        return {};
    return state;
}

LibraryDatabase::MlSuggestion LibraryDatabase::getMlSuggestion (juce::int64 fileId)
{
    MlSuggestion suggestion;
    if (! readRows (*this, "getMlSuggestion",
                    "SELECT suggested_name, suggested_confidence, suggestion_status FROM ml_tags WHERE file_id = ?",
                    { integerBindText (fileId) }, [&suggestion] (const juce::StringArray& row)
                    {
                        if (row.size() >= 3)
                            suggestion = { row[0], (float) row[1].getDoubleValue(), row[2] };
                        return false;
                    }))
        return {};
    return suggestion;
}

} // namespace sorvel::library
