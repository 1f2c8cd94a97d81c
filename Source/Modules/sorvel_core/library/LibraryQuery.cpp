#include "LibraryQuery.h"
#include "FtsMatchQuery.h"
#include "LibraryBindText.h"
#include <unordered_map>

namespace sorvel::library
{
namespace
{
constexpr size_t kIdsPerChunk = 900;

constexpr const char* kJoins =
    "FROM audio_files af "
    "JOIN library_roots r ON r.id = af.root_id "
    "LEFT JOIN audio_analysis aa ON aa.file_id = af.id "
    "LEFT JOIN user_metadata um ON um.file_id = af.id "
    "LEFT JOIN ml_tags ml ON ml.file_id = af.id "
    "LEFT JOIN bwf_metadata bm ON bm.file_id = af.id ";

// SQLite 3.40 has no ORDER BY inside an aggregate: the tag list is concatenated
// from an ordered subquery instead (tags.name sorts by its NOCASE collation).
constexpr const char* kSelectList =
    "SELECT af.id, af.relative_path, COALESCE(um.display_name, af.filename) AS filename, af.duration_sec, af.sample_rate, "
    "af.channels, af.bit_depth, af.format, af.ucs_cat_id, af.ucs_category, af.ucs_subcategory, af.ucs_fx_name, "
    "af.availability, af.file_size, af.mtime, (aa.lufs_integrated IS NOT NULL) AS lufs_present, aa.lufs_integrated, "
    "(aa.true_peak_dbfs IS NOT NULL) AS tp_present, aa.true_peak_dbfs, COALESCE(aa.analysis_status, '') AS analysis_status, "
    "COALESCE(um.star_rating, 0) AS star_rating, COALESCE(um.color_flag, 0) AS color_flag, "
    "COALESCE(um.is_favorite, 0) AS is_favorite, COALESCE(um.notes, '') AS notes, r.root_path, "
    "(SELECT GROUP_CONCAT(name, char(10)) FROM (SELECT t.name AS name FROM file_tags ft JOIN tags t ON t.id = ft.tag_id "
    "WHERE ft.file_id = af.id ORDER BY t.name)) AS tags, "
    "ml.auto_description AS auto_description, bm.bext_description, bm.bext_originator, bm.ixml_project, bm.ixml_scene, "
    "bm.ixml_note ";

juce::String constraintColumn (ConstraintField field)
{
    switch (field)
    {
        case ConstraintField::SampleRate:     return "af.sample_rate";
        case ConstraintField::BitDepth:       return "af.bit_depth";
        case ConstraintField::Channels:       return "af.channels";
        case ConstraintField::UcsCategory:    return "af.ucs_category";
        case ConstraintField::UcsSubcategory: return "af.ucs_subcategory";
        case ConstraintField::UcsFxName:      return "af.ucs_fx_name";
        case ConstraintField::Format:
        default:                              return "af.format";
    }
}

juce::String buildWhereClause (const LibraryQuerySpec& spec, const LibraryQuery::ParsedSearch& search, juce::StringArray& binds)
{
    juce::String sql (kJoins);
    const juce::String ftsTable = search.useSubstring ? "library_substring_fts" : "library_fts";

    if (spec.collectionId)
        sql << "JOIN collection_members cm ON cm.file_id = af.id ";
    if (search.hasMatch)
        sql << "JOIN " << ftsTable << " ON " << ftsTable << ".rowid = af.id ";

    juce::StringArray conditions;
    auto add = [&] (const juce::String& condition, const juce::StringArray& values)
    {
        conditions.add (condition);
        binds.addArray (values);
    };

    if (spec.rootId)          add ("af.root_id = ?", { integerBindText (*spec.rootId) });
    if (! spec.formats.isEmpty())
    {
        juce::StringArray marks;
        for (int i = 0; i < spec.formats.size(); ++i)
            marks.add ("?");
        add ("af.format IN (" + marks.joinIntoString (",") + ")", spec.formats);
    }
    if (spec.sampleRate)      add ("af.sample_rate = ?", { integerBindText (*spec.sampleRate) });
    if (spec.bitDepth)        add ("af.bit_depth = ?", { integerBindText (*spec.bitDepth) });
    if (spec.channels)        add ("af.channels = ?", { integerBindText (*spec.channels) });
    if (spec.minDurationSec)  add ("af.duration_sec >= ?", { doubleBindText (*spec.minDurationSec) });
    if (spec.maxDurationSec)  add ("af.duration_sec <= ?", { doubleBindText (*spec.maxDurationSec) });
    if (spec.ucsCategory.isNotEmpty())    add ("af.ucs_category = ?", { spec.ucsCategory });
    if (spec.ucsSubcategory.isNotEmpty()) add ("af.ucs_subcategory = ?", { spec.ucsSubcategory });
    if (spec.availability.isNotEmpty())   add ("af.availability = ?", { spec.availability });

    for (auto& c : spec.fieldConstraints)
    {
        const auto column = constraintColumn (c.field);
        if (c.negated)
            add ("(" + column + " IS NULL OR " + column + " <> ?)", { c.value });
        else
            add (column + " = ?", { c.value });
    }

    if (spec.collectionId)    add ("cm.collection_id = ?", { integerBindText (*spec.collectionId) });
    if (search.hasMatch)      add (ftsTable + " MATCH ?", { search.matchExpression }); // always the last parameter

    if (! conditions.isEmpty())
        sql << "WHERE " << conditions.joinIntoString (" AND ") << " ";

    return sql;
}

juce::String buildOrderBy (const LibraryQuerySpec& spec, bool relevanceAvailable)
{
    using Sort = LibraryQuerySpec::Sort;
    const juce::String d = spec.ascending ? " ASC" : " DESC";
    const juce::String byName = "ORDER BY COALESCE(um.display_name, af.filename)" + d;

    switch (spec.sort)
    {
        case Sort::Relevance:          return relevanceAvailable ? juce::String ("ORDER BY bm25(library_fts) ASC") : byName;
        case Sort::DurationSec:        return "ORDER BY af.duration_sec" + d;
        case Sort::Lufs:               return "ORDER BY (aa.lufs_integrated IS NULL), aa.lufs_integrated" + d;
        case Sort::Mtime:              return "ORDER BY af.mtime" + d;
        case Sort::CollectionPosition: return spec.collectionId ? "ORDER BY cm.position" + d : byName;
        case Sort::SampleRate:         return "ORDER BY af.sample_rate" + d;
        case Sort::Size:               return "ORDER BY af.file_size" + d;
        case Sort::Channels:           return "ORDER BY af.channels" + d;
        case Sort::Format:             return "ORDER BY af.format COLLATE NOCASE" + d;
        case Sort::Filename:
        default:                       return byName;
    }
}

/** The positions of kSelectList's columns, in its order: a column added to
    the list gets its name here at the same place. */
namespace column
{
enum : int
{
    fileId, relativePath, filename, durationSec, sampleRate, channels, bitDepth, format,
    ucsCatId, ucsCategory, ucsSubcategory, ucsFxName, availability, fileSize, mtime,
    lufsPresent, lufsIntegrated, truePeakPresent, truePeakDbfs, analysisStatus,
    starRating, colorFlag, isFavorite, notes, rootPath, tags, autoDescription,
    bextDescription, bextOriginator, ixmlProject, ixmlScene, ixmlNote,
    count
};
} // namespace column

static_assert (column::count == 32, "kSelectList selects 32 columns");

LibraryFileRow rowFromColumns (const juce::StringArray& c)
{
    LibraryFileRow row;
    row.fileId = c[column::fileId].getLargeIntValue();
    row.fullPath = c[column::rootPath] + "/" + c[column::relativePath];
    row.filename = c[column::filename];
    row.durationSec = c[column::durationSec].getDoubleValue();
    row.sampleRate = c[column::sampleRate].getIntValue();
    row.channels = c[column::channels].getIntValue();
    row.bitDepth = c[column::bitDepth].getIntValue();
    row.format = c[column::format];
    row.ucsCatId = c[column::ucsCatId];
    row.ucsCategory = c[column::ucsCategory];
    row.ucsSubcategory = c[column::ucsSubcategory];
    row.ucsFxName = c[column::ucsFxName];
    row.availability = c[column::availability];
    row.fileSize = c[column::fileSize].getLargeIntValue();
    row.mtime = c[column::mtime].getLargeIntValue();
    if (c[column::lufsPresent] == "1")     row.lufsIntegrated = c[column::lufsIntegrated].getDoubleValue();
    if (c[column::truePeakPresent] == "1") row.truePeakDbfs = c[column::truePeakDbfs].getDoubleValue();
    row.analysisStatus = c[column::analysisStatus];
    row.starRating = c[column::starRating].getIntValue();
    row.colorFlag = c[column::colorFlag].getIntValue();
    row.isFavorite = c[column::isFavorite].getIntValue() != 0;
    row.notes = c[column::notes];
    if (c[column::tags].isNotEmpty())
        row.tags.addLines (c[column::tags]);
    row.autoDescription = c[column::autoDescription];
    row.bextDescription = c[column::bextDescription];
    row.bextOriginator = c[column::bextOriginator];
    row.ixmlProject = c[column::ixmlProject];
    row.ixmlScene = c[column::ixmlScene];
    row.ixmlNote = c[column::ixmlNote];
    return row;
}
} // namespace

LibraryQuery::ParsedSearch LibraryQuery::parseSearchText (const juce::String& text)
{
    ParsedSearch parsed;
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return parsed;

    bool substring = trimmed.containsChar ('?');
    if (! substring)
    {
        juce::StringArray tokens;
        tokens.addTokens (trimmed, " \t", {});
        for (auto& token : tokens)
        {
            const auto firstStar = token.indexOfChar ('*');
            if (firstStar >= 0 && firstStar != token.length() - 1)
                substring = true; // a leading or inner star, or more than one
        }
    }

    if (! substring)
    {
        parsed.matchExpression = sanitizeFtsMatchQuery (trimmed);
        parsed.hasMatch = parsed.matchExpression.isNotEmpty();
        return parsed;
    }

    const auto rest = trimmed.removeCharacters ("*?").trim();
    if (rest.length() < 3)
    {
        parsed.matchesNothing = true;
        return parsed;
    }

    parsed.hasMatch = true;
    parsed.useSubstring = true;
    parsed.matchExpression = "\"" + rest.replace ("\"", "\"\"") + "\"";
    return parsed;
}

juce::Result LibraryQuery::run (const LibraryQuerySpec& spec, std::vector<LibraryFileRow>& rows) const
{
    rows.clear();
    const auto search = parseSearchText (spec.text);
    if (search.matchesNothing)
        return juce::Result::ok();

    const auto limit = juce::jlimit (1, 1000, spec.limit);
    const auto offset = juce::jmax (0, spec.offset);

    juce::StringArray binds;
    const auto sql = juce::String (kSelectList) + buildWhereClause (spec, search, binds)
                   + buildOrderBy (spec, search.hasMatch && ! search.useSubstring) + " LIMIT ? OFFSET ?";
    binds.add (integerBindText (limit));
    binds.add (integerBindText (offset));

    std::vector<LibraryFileRow> collected;
    auto result = db.queryRows (sql, binds, [&collected] (const juce::StringArray& c) { collected.push_back (rowFromColumns (c)); return true; });
    if (result.wasOk())
        rows = std::move (collected);
    return result;
}

juce::Result LibraryQuery::count (const LibraryQuerySpec& spec, juce::int64& total) const
{
    total = 0;
    const auto search = parseSearchText (spec.text);
    if (search.matchesNothing)
        return juce::Result::ok();

    juce::StringArray binds;
    const auto sql = "SELECT COUNT(*) " + buildWhereClause (spec, search, binds);
    juce::int64 counted = 0;
    auto result = db.queryRows (sql, binds, [&counted] (const juce::StringArray& c) { counted = c[0].getLargeIntValue(); return false; });
    if (result.wasOk())
        total = counted;
    return result;
}

juce::Result LibraryQuery::facetValues (Facet facet, juce::StringArray& values) const
{
    values.clear();
    const char* sql = nullptr;
    switch (facet)
    {
        case Facet::SampleRate:  sql = "SELECT DISTINCT sample_rate FROM audio_files WHERE sample_rate > 0 AND availability = 'ok' ORDER BY sample_rate"; break;
        case Facet::UcsCategory: sql = "SELECT DISTINCT ucs_category FROM audio_files WHERE ucs_category <> '' AND availability = 'ok' ORDER BY ucs_category"; break;
        case Facet::BitDepth:    sql = "SELECT DISTINCT bit_depth FROM audio_files WHERE bit_depth > 0 AND availability = 'ok' ORDER BY bit_depth"; break;
        case Facet::Channels:    sql = "SELECT DISTINCT channels FROM audio_files WHERE channels > 0 AND availability = 'ok' ORDER BY channels"; break;
        case Facet::Format:
        default:                 sql = "SELECT DISTINCT format FROM audio_files WHERE format <> '' AND availability = 'ok' ORDER BY format"; break;
    }

    juce::StringArray collected;
    auto result = db.queryRows (sql, {}, [&collected] (const juce::StringArray& c) { collected.add (c[0]); return true; });
    if (result.wasOk())
        values = std::move (collected);
    return result;
}

juce::Result LibraryQuery::aggregateUcsTree (std::vector<UcsTreeRow>& rows) const
{
    rows.clear();
    std::vector<UcsTreeRow> collected;
    auto result = db.queryRows ("SELECT COALESCE(ucs_category, '') AS category, COALESCE(ucs_subcategory, '') AS subcategory, COUNT(*) AS cnt "
                                "FROM audio_files WHERE availability = 'ok' AND ucs_category IS NOT NULL AND ucs_category <> '' "
                                "GROUP BY category, subcategory ORDER BY category, subcategory", {},
                                [&collected] (const juce::StringArray& c)
                                {
                                    collected.push_back ({ c[0], c[1], c[2].getIntValue() });
                                    return true;
                                });
    if (result.wasOk())
        rows = std::move (collected);
    return result;
}

juce::Result LibraryQuery::getRowsByIds (const std::vector<juce::int64>& ids, std::vector<LibraryFileRow>& rows) const
{
    rows.clear();
    if (ids.empty())
        return juce::Result::ok();

    std::unordered_map<juce::int64, LibraryFileRow> byId;
    for (size_t start = 0; start < ids.size(); start += kIdsPerChunk)
    {
        const auto end = juce::jmin (ids.size(), start + kIdsPerChunk);
        juce::StringArray binds, marks;
        for (auto i = start; i < end; ++i)
        {
            binds.add (integerBindText (ids[i]));
            marks.add ("?");
        }

        auto result = db.queryRows (juce::String (kSelectList) + kJoins + "WHERE af.id IN (" + marks.joinIntoString (",")
                                        + ") AND af.availability = 'ok'",
                                    binds, [&byId] (const juce::StringArray& c)
                                    {
                                        auto row = rowFromColumns (c);
                                        byId[row.fileId] = std::move (row);
                                        return true;
                                    });
        if (result.failed())
            return result;
    }

    for (auto id : ids)
        if (auto it = byId.find (id); it != byId.end())
            rows.push_back (it->second);

    return juce::Result::ok();
}

} // namespace sorvel::library
