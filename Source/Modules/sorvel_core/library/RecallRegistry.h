#pragma once

#include "LibraryDatabase.h"

namespace sorvel::library
{

/** How one derived file was rendered: one row of graph_render_recall_records.
    Fields are named after the columns they fill; optional values that are
    unset (or texts that are empty where noted) are left out of the insert, so
    the table stores NULL, never an empty text. */
struct RecallRecord
{
    juce::String render_id;                          ///< required, unique
    std::optional<juce::int64> derivative_file_id;
    juce::String derivative_content_hash;
    juce::String derivative_path_at_render;          ///< written when not empty
    std::optional<juce::int64> source_file_id;
    std::optional<juce::int64> source_root_id;
    juce::String source_content_hash;
    juce::String source_relative_path;               ///< written when not empty
    juce::String source_display_alias;               ///< written when not empty
    juce::int64 region_start_samples = 0;
    std::optional<juce::int64> region_length_samples;
    juce::int64 handle_pre_ms = 0;
    juce::int64 handle_post_ms = 0;
    juce::String graph_preset_name;
    juce::String graph_preset_hash;
    juce::String graph_preset_version;               ///< written when not empty
    juce::String app_version;
    juce::int32 graph_snapshot_schema_version = 1;
    juce::String node_catalog_version { "1" };
    juce::int32 macro_schema_version = 1;
    std::optional<juce::int32> preset_package_schema_version;
    juce::String graph_snapshot_hash;
    juce::String graph_snapshot_json;
    juce::String macro_values_hash;                  ///< written when not empty
    juce::String macro_values_json;                  ///< written when not empty
    juce::String variant_seed;                       ///< written when not empty
    juce::String render_settings_hash;
    juce::String render_settings_json;
    juce::String provenance_policy { "full_internal" };
    juce::String recall_status { "valid" };
    juce::String migration_status { "not_needed" };
    juce::int64 created_at = 0;                      ///< 0: the current time when built

    /** Appends the written columns and their values as text. A created_at of 0
        takes the clock on each call: stamp it first to build parallel lists twice. */
    void appendColumnsAndBinds (juce::StringArray& columns, juce::StringArray& values) const;
};

/** The identity part of a stored record, as a lookup returns it. */
struct RecallRow
{
    juce::int64 id = 0;
    juce::String render_id;
    std::optional<juce::int64> derivative_file_id;
    juce::String derivative_content_hash;
    juce::String derivative_path_at_render;
    std::optional<juce::int64> source_file_id;
    juce::String graph_preset_hash;
    juce::String graph_snapshot_hash;
    juce::String macro_values_hash;
    juce::String render_settings_hash;
    juce::String recall_status;
    juce::int64 created_at = 0;
};

/** One source of a file made from several library files. */
struct DerivationSource
{
    juce::int32 position = 0;                        ///< 0 first; one source per position
    std::optional<juce::int64> source_file_id;       ///< unset: stored as NULL
    juce::String source_content_hash;                ///< required: the durable identity of the source
    juce::String source_relative_path;
    juce::String role;                               ///< "concat" or "layer"
};

/** One stored source. */
struct DerivationSourceRow
{
    juce::int64 derivative_file_id = 0;
    juce::int32 position = 0;
    std::optional<juce::int64> source_file_id;
    juce::String source_content_hash;
    juce::String source_relative_path;
    juce::String role;
};

/** The INSERT text for the record's columns, one "?" per column. */
juce::String buildRecallInsertSql (const RecallRecord& record);

/** The values parallel to buildRecallInsertSql's columns. */
juce::StringArray buildRecallBinds (const RecallRecord& record);

/** Stores the record (an empty render id is refused before anything is written). */
juce::Result insertRecallRecord (LibraryDatabase& db, const RecallRecord& record);

/** The newest record of a render identity; an empty macro hash matches records
    without one. Looks at every status: the caller decides what may be reused. */
std::optional<RecallRow> findRecall (LibraryDatabase& db, juce::int64 sourceFileId, const juce::String& graphPresetHash,
                                     const juce::String& graphSnapshotHash, const juce::String& renderSettingsHash,
                                     const juce::String& macroValuesHash);

/** A status outside the table's list fails and keeps the old one; an unknown render id changes nothing. */
juce::Result updateRecallStatus (LibraryDatabase& db, const juce::String& renderId, const juce::String& status);

/** Stores the ordered sources of a derivative, all or none: every source is
    checked before anything is written, and a position used twice fails the call. */
juce::Result insertDerivationSources (LibraryDatabase& db, juce::int64 derivativeFileId, const std::vector<DerivationSource>& sources);

/** The same inside the caller's transaction, so the sources commit or roll back with the caller's other changes. */
juce::Result insertDerivationSources (LibraryDatabase::WriteTxn& txn, juce::int64 derivativeFileId, const std::vector<DerivationSource>& sources);

/** The derivative's sources in position order. */
std::vector<DerivationSourceRow> getDerivationSourcesForDerivative (LibraryDatabase& db, juce::int64 derivativeFileId);

/** The derivatives made from the source, ascending, each once. */
std::vector<juce::int64> getDerivativesUsingSource (LibraryDatabase& db, juce::int64 sourceFileId);

} // namespace sorvel::library
