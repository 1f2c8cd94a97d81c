#include "RecallRegistry.h"
#include "LibraryBindText.h"
#include "LibraryLog.h"
#include "LibraryStatementHelpers.h"

namespace sorvel::library
{
namespace
{

std::optional<juce::int64> optionalId (const juce::String& cell)
{
    return cell.isEmpty() ? std::nullopt : std::optional<juce::int64> (cell.getLargeIntValue());
}
} // namespace

void RecallRecord::appendColumnsAndBinds (juce::StringArray& columns, juce::StringArray& values) const
{
    auto add = [&] (const char* column, const juce::String& value) { columns.add (column); values.add (value); };

    add ("render_id", render_id);
    add ("derivative_content_hash", derivative_content_hash);
    add ("source_content_hash", source_content_hash);
    add ("region_start_samples", integerBindText (region_start_samples));
    add ("handle_pre_ms", integerBindText (handle_pre_ms));
    add ("handle_post_ms", integerBindText (handle_post_ms));
    add ("graph_preset_name", graph_preset_name);
    add ("graph_preset_hash", graph_preset_hash);
    add ("app_version", app_version);
    add ("graph_snapshot_schema_version", juce::String (graph_snapshot_schema_version));
    add ("node_catalog_version", node_catalog_version);
    add ("macro_schema_version", juce::String (macro_schema_version));
    add ("graph_snapshot_hash", graph_snapshot_hash);
    add ("graph_snapshot_json", graph_snapshot_json);
    add ("render_settings_hash", render_settings_hash);
    add ("render_settings_json", render_settings_json);
    add ("provenance_policy", provenance_policy);
    add ("recall_status", recall_status);
    add ("migration_status", migration_status);
    add ("created_at", integerBindText (created_at != 0 ? created_at : libraryNowMs()));

    if (derivative_file_id)                    add ("derivative_file_id", integerBindText (*derivative_file_id));
    if (derivative_path_at_render.isNotEmpty()) add ("derivative_path_at_render", derivative_path_at_render);
    if (source_file_id)                        add ("source_file_id", integerBindText (*source_file_id));
    if (source_root_id)                        add ("source_root_id", integerBindText (*source_root_id));
    if (source_relative_path.isNotEmpty())     add ("source_relative_path", source_relative_path);
    if (source_display_alias.isNotEmpty())     add ("source_display_alias", source_display_alias);
    if (region_length_samples)                 add ("region_length_samples", integerBindText (*region_length_samples));
    if (graph_preset_version.isNotEmpty())     add ("graph_preset_version", graph_preset_version);
    if (preset_package_schema_version)         add ("preset_package_schema_version", juce::String (*preset_package_schema_version));
    if (macro_values_hash.isNotEmpty())        add ("macro_values_hash", macro_values_hash);
    if (macro_values_json.isNotEmpty())        add ("macro_values_json", macro_values_json);
    if (variant_seed.isNotEmpty())             add ("variant_seed", variant_seed);
}

juce::String buildRecallInsertSql (const RecallRecord& record)
{
    juce::StringArray columns, values, marks;
    record.appendColumnsAndBinds (columns, values);
    for (int i = 0; i < columns.size(); ++i)
        marks.add ("?");
    return "INSERT INTO graph_render_recall_records (" + columns.joinIntoString (", ") + ") VALUES (" + marks.joinIntoString (", ") + ")";
}

juce::StringArray buildRecallBinds (const RecallRecord& record)
{
    juce::StringArray columns, values;
    record.appendColumnsAndBinds (columns, values);
    return values;
}

juce::Result insertRecallRecord (LibraryDatabase& db, const RecallRecord& record)
{
    if (record.render_id.isEmpty())
        return juce::Result::fail ("insertRecallRecord: render_id is required (UNIQUE NOT NULL)");

    auto stamped = record;
    if (stamped.created_at == 0)
        stamped.created_at = libraryNowMs();

    return runOneStatement (db, buildRecallInsertSql (stamped), buildRecallBinds (stamped));
}

std::optional<RecallRow> findRecall (LibraryDatabase& db, juce::int64 sourceFileId, const juce::String& graphPresetHash,
                                     const juce::String& graphSnapshotHash, const juce::String& renderSettingsHash,
                                     const juce::String& macroValuesHash)
{
    juce::String sql ("SELECT id, render_id, derivative_file_id, derivative_content_hash, derivative_path_at_render, source_file_id, "
                      "graph_preset_hash, graph_snapshot_hash, macro_values_hash, render_settings_hash, recall_status, created_at "
                      "FROM graph_render_recall_records WHERE source_file_id = ? AND graph_preset_hash = ? AND graph_snapshot_hash = ? "
                      "AND render_settings_hash = ? ");
    juce::StringArray binds { integerBindText (sourceFileId), graphPresetHash, graphSnapshotHash, renderSettingsHash };
    if (macroValuesHash.isNotEmpty())
    {
        sql << "AND macro_values_hash = ? ";
        binds.add (macroValuesHash);
    }
    else
    {
        sql << "AND macro_values_hash IS NULL ";
    }
    sql << "ORDER BY id DESC";

    std::optional<RecallRow> found;
    readRows (db, "findRecall", sql, binds, [&found] (const juce::StringArray& c)
    {
        if (c.size() >= 12)
            found = RecallRow { c[0].getLargeIntValue(), c[1], optionalId (c[2]), c[3], c[4], optionalId (c[5]),
                                c[6], c[7], c[8], c[9], c[10], c[11].getLargeIntValue() };
        return false;
    });
    return found;
}

juce::Result updateRecallStatus (LibraryDatabase& db, const juce::String& renderId, const juce::String& status)
{
    if (renderId.isEmpty())
        return juce::Result::fail ("updateRecallStatus: render_id is required");
    return runOneStatement (db, "UPDATE graph_render_recall_records SET recall_status = ? WHERE render_id = ?", { status, renderId });
}

//==============================================================================
juce::Result insertDerivationSources (LibraryDatabase& db, juce::int64 derivativeFileId, const std::vector<DerivationSource>& sources)
{
    return db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn) { return insertDerivationSources (txn, derivativeFileId, sources); });
}

juce::Result insertDerivationSources (LibraryDatabase::WriteTxn& txn, juce::int64 derivativeFileId, const std::vector<DerivationSource>& sources)
{
    if (derivativeFileId <= 0)
        return juce::Result::fail ("insertDerivationSources: derivativeFileId is required");
    if (sources.empty())
        return juce::Result::fail ("insertDerivationSources: at least one source is required");

    std::vector<juce::StringArray> withId, withoutId;
    for (auto& s : sources)
    {
        if (s.source_content_hash.isEmpty())
            return juce::Result::fail ("insertDerivationSources: source_content_hash is required");
        if (s.position < 0)
            return juce::Result::fail ("insertDerivationSources: position must be >= 0");
        if (s.role != "concat" && s.role != "layer")
            return juce::Result::fail ("insertDerivationSources: role must be 'concat' or 'layer'");

        if (s.source_file_id)
            withId.push_back ({ integerBindText (derivativeFileId), juce::String (s.position), integerBindText (*s.source_file_id),
                                s.source_content_hash, s.source_relative_path, s.role });
        else
            withoutId.push_back ({ integerBindText (derivativeFileId), juce::String (s.position), s.source_content_hash, s.source_relative_path, s.role });
    }

    // Two statements so that a missing source id is stored as NULL, not as an
    // empty text; a failure in either is the caller's transaction's to roll back.
    if (! withId.empty())
        if (auto r = txn.execBatch ("INSERT INTO audio_file_derivation_sources (derivative_file_id, position, source_file_id, "
                                    "source_content_hash, source_relative_path, role) VALUES (?, ?, ?, ?, ?, ?)", withId);
            r.failed())
            return r;

    if (! withoutId.empty())
        return txn.execBatch ("INSERT INTO audio_file_derivation_sources (derivative_file_id, position, source_content_hash, "
                              "source_relative_path, role) VALUES (?, ?, ?, ?, ?)", withoutId);

    return juce::Result::ok();
}

std::vector<DerivationSourceRow> getDerivationSourcesForDerivative (LibraryDatabase& db, juce::int64 derivativeFileId)
{
    std::vector<DerivationSourceRow> rows;
    readRows (db, "getDerivationSourcesForDerivative",
              "SELECT derivative_file_id, position, source_file_id, source_content_hash, source_relative_path, role "
              "FROM audio_file_derivation_sources WHERE derivative_file_id = ? ORDER BY position",
              { integerBindText (derivativeFileId) }, [&rows] (const juce::StringArray& c)
              {
                  rows.push_back ({ c[0].getLargeIntValue(), c[1].getIntValue(), optionalId (c[2]), c[3], c[4], c[5] });
                  return true;
              });
    return rows;
}

std::vector<juce::int64> getDerivativesUsingSource (LibraryDatabase& db, juce::int64 sourceFileId)
{
    std::vector<juce::int64> ids;
    readRows (db, "getDerivativesUsingSource",
              "SELECT DISTINCT derivative_file_id FROM audio_file_derivation_sources WHERE source_file_id = ? ORDER BY derivative_file_id",
              { integerBindText (sourceFileId) }, [&ids] (const juce::StringArray& c) { ids.push_back (c[0].getLargeIntValue()); return true; });
    return ids;
}

} // namespace sorvel::library
