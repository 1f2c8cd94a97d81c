#include "LibrarySchema.h"

namespace sorvel::library::detail
{
namespace
{

// Each step is one fixed text. No IF NOT EXISTS: the file's user_version is
// what makes a step run exactly once, and a clash must fail loudly.

constexpr const char* kV1InitialSchema = R"SQL(
CREATE TABLE library_roots (
    id INTEGER PRIMARY KEY,
    root_path TEXT NOT NULL UNIQUE,
    label TEXT,
    root_type TEXT NOT NULL DEFAULT 'local',
    stable_volume_id TEXT,
    share_identity TEXT,
    last_reachable_path TEXT,
    writeability_state TEXT NOT NULL DEFAULT 'unknown',
    metadata_write_policy TEXT NOT NULL DEFAULT 'db_only',
    last_probe_at INTEGER,
    last_probe_error TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    added_at INTEGER NOT NULL
);

CREATE TABLE audio_files (
    id INTEGER PRIMARY KEY,
    root_id INTEGER NOT NULL REFERENCES library_roots(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    filename TEXT NOT NULL,
    file_size INTEGER NOT NULL,
    mtime INTEGER NOT NULL,
    content_hash TEXT,
    duration_sec REAL NOT NULL DEFAULT 0.0,
    sample_rate INTEGER NOT NULL DEFAULT 0,
    channels INTEGER NOT NULL DEFAULT 0,
    bit_depth INTEGER NOT NULL DEFAULT 0,
    format TEXT NOT NULL DEFAULT '',
    ucs_cat_id TEXT,
    ucs_category TEXT,
    ucs_subcategory TEXT,
    ucs_fx_name TEXT,
    indexed_at INTEGER NOT NULL,
    UNIQUE (root_id, relative_path)
);

CREATE INDEX idx_af_root ON audio_files(root_id);
CREATE INDEX idx_af_format ON audio_files(format);
CREATE INDEX idx_af_sample_rate ON audio_files(sample_rate);
CREATE INDEX idx_af_channels ON audio_files(channels);
CREATE INDEX idx_af_duration ON audio_files(duration_sec);
CREATE INDEX idx_af_mtime ON audio_files(mtime);
CREATE INDEX idx_af_content_hash ON audio_files(content_hash) WHERE content_hash IS NOT NULL;
CREATE INDEX idx_af_ucs_category ON audio_files(ucs_category);
CREATE INDEX idx_af_ucs_subcategory ON audio_files(ucs_subcategory);

CREATE VIRTUAL TABLE library_fts USING fts5(
    file_id UNINDEXED, filename, bext_description, bext_originator, bext_originator_reference,
    bext_umid, ixml_project, ixml_scene, ixml_take, ixml_note, ixml_track_list_json,
    ixml_user_tags, ixml_user_json, ucs_category, ucs_subcategory, ucs_fx_name,
    native_tags, user_notes,
    tokenize = 'porter unicode61 remove_diacritics 2'
);

CREATE VIRTUAL TABLE library_substring_fts USING fts5(
    file_id UNINDEXED, filename, bext_description, bext_originator, bext_originator_reference,
    bext_umid, ixml_project, ixml_scene, ixml_take, ixml_note, ixml_track_list_json,
    ixml_user_tags, ixml_user_json, ucs_category, ucs_subcategory, ucs_fx_name,
    native_tags, user_notes,
    tokenize = 'trigram'
);

CREATE TABLE scan_progress (
    root_id INTEGER PRIMARY KEY REFERENCES library_roots(id) ON DELETE CASCADE,
    scan_generation INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL CHECK (status IN ('running', 'paused', 'complete', 'failed')),
    started_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    last_processed_path TEXT,
    last_processed_mtime INTEGER,
    files_discovered INTEGER NOT NULL DEFAULT 0,
    files_indexed INTEGER NOT NULL DEFAULT 0,
    files_quarantined INTEGER NOT NULL DEFAULT 0,
    last_error TEXT
);
CREATE INDEX idx_scan_progress_status ON scan_progress(status);

CREATE TABLE scan_quarantine (
    id INTEGER PRIMARY KEY,
    root_id INTEGER NOT NULL REFERENCES library_roots(id) ON DELETE CASCADE,
    full_path TEXT NOT NULL,
    error_category TEXT NOT NULL,
    error_message TEXT,
    first_seen_at INTEGER NOT NULL,
    last_attempted INTEGER NOT NULL,
    attempt_count INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX idx_sq_root ON scan_quarantine(root_id);
)SQL";

constexpr const char* kV2Availability = R"SQL(
ALTER TABLE audio_files ADD COLUMN availability TEXT NOT NULL DEFAULT 'ok'
    CHECK (availability IN ('ok', 'cloud_stub', 'missing'));
CREATE INDEX idx_af_availability ON audio_files(availability) WHERE availability != 'ok';
)SQL";

constexpr const char* kV3UserTables = R"SQL(
CREATE TABLE user_metadata (
    file_id INTEGER PRIMARY KEY REFERENCES audio_files(id) ON DELETE CASCADE,
    star_rating INTEGER NOT NULL DEFAULT 0 CHECK (star_rating BETWEEN 0 AND 5),
    color_flag INTEGER NOT NULL DEFAULT 0,
    is_favorite INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    last_played_at INTEGER,
    last_processed_at INTEGER
);
CREATE INDEX idx_um_favorite ON user_metadata(is_favorite) WHERE is_favorite = 1;
CREATE INDEX idx_um_star_rating ON user_metadata(star_rating);
CREATE INDEX idx_um_last_played ON user_metadata(last_played_at);

CREATE TABLE tags (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE
);

CREATE TABLE file_tags (
    file_id INTEGER NOT NULL REFERENCES audio_files(id) ON DELETE CASCADE,
    tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    PRIMARY KEY (file_id, tag_id)
);
CREATE INDEX idx_file_tags_tag ON file_tags(tag_id);
)SQL";

constexpr const char* kV4AudioAnalysis = R"SQL(
CREATE TABLE audio_analysis (
    file_id INTEGER PRIMARY KEY REFERENCES audio_files(id) ON DELETE CASCADE,
    analysis_version INTEGER NOT NULL,
    analyzed_content_hash TEXT,
    analyzed_file_size INTEGER NOT NULL,
    analyzed_mtime INTEGER NOT NULL,
    lufs_integrated REAL,
    lufs_momentary_head REAL,
    true_peak_dbfs REAL,
    rms_dbfs REAL,
    spectral_centroid_hz REAL,
    spectral_rolloff95_hz REAL,
    zero_crossing_rate REAL,
    transient_density_hz REAL,
    brightness_score REAL,
    analysis_status TEXT NOT NULL DEFAULT 'pending',
    analysis_error TEXT,
    computed_at INTEGER
);
CREATE INDEX idx_aa_status ON audio_analysis(analysis_status);
CREATE INDEX idx_aa_lufs ON audio_analysis(lufs_integrated);
CREATE INDEX idx_aa_brightness ON audio_analysis(brightness_score) WHERE brightness_score IS NOT NULL;
)SQL";

constexpr const char* kV5Collections = R"SQL(
CREATE TABLE collections (
    id INTEGER PRIMARY KEY,
    parent_id INTEGER REFERENCES collections(id) ON DELETE CASCADE,
    collection_type TEXT NOT NULL DEFAULT 'collection'
        CHECK (collection_type IN ('collection', 'spotting_project', 'spotting_bin')),
    name TEXT NOT NULL COLLATE NOCASE,
    description TEXT,
    project_key TEXT,
    active_scope_key TEXT NOT NULL DEFAULT 'global',
    is_active_spotting_bin INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0,
    export_metadata_json TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX idx_collections_parent ON collections(parent_id, sort_order);
CREATE UNIQUE INDEX idx_collections_active_bin ON collections(active_scope_key) WHERE is_active_spotting_bin = 1;

CREATE TABLE collection_members (
    collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
    file_id INTEGER NOT NULL REFERENCES audio_files(id) ON DELETE CASCADE,
    position INTEGER NOT NULL DEFAULT 0,
    spotting_path TEXT,
    transfer_state TEXT NOT NULL DEFAULT 'none'
        CHECK (transfer_state IN ('none', 'queued', 'sent', 'failed', 'skipped')),
    transfer_profile_id INTEGER,
    last_transferred_at INTEGER,
    transfer_error TEXT,
    member_metadata_json TEXT,
    added_at INTEGER NOT NULL,
    PRIMARY KEY (collection_id, file_id)
);
CREATE INDEX idx_cm_file ON collection_members(file_id);
CREATE INDEX idx_cm_collection ON collection_members(collection_id, position);
)SQL";

constexpr const char* kV6MetadataTables = R"SQL(
CREATE TABLE bwf_metadata (
    file_id INTEGER PRIMARY KEY REFERENCES audio_files(id) ON DELETE CASCADE,
    bext_description TEXT,
    bext_originator TEXT,
    bext_originator_reference TEXT,
    bext_origination_date TEXT,
    bext_origination_time TEXT,
    bext_time_reference INTEGER,
    bext_coding_history TEXT,
    bext_umid TEXT,
    ixml_project TEXT,
    ixml_scene TEXT,
    ixml_take TEXT,
    ixml_note TEXT,
    ixml_circled INTEGER,
    ixml_track_list_json TEXT,
    ixml_user_tags TEXT,
    ixml_user_json TEXT
);
CREATE INDEX idx_bwf_umid ON bwf_metadata(bext_umid) WHERE bext_umid IS NOT NULL;

CREATE TABLE native_metadata (
    file_id INTEGER NOT NULL REFERENCES audio_files(id) ON DELETE CASCADE,
    format_family TEXT NOT NULL,
    field_namespace TEXT NOT NULL,
    field_key TEXT NOT NULL,
    value_index INTEGER NOT NULL DEFAULT 0,
    field_value TEXT,
    write_capability TEXT NOT NULL DEFAULT 'unknown',
    PRIMARY KEY (file_id, format_family, field_namespace, field_key, value_index)
);
CREATE INDEX idx_nm_key_value ON native_metadata(field_key, field_value);
CREATE INDEX idx_nm_file ON native_metadata(file_id);

CREATE TABLE metadata_format_capabilities (
    root_id INTEGER NOT NULL REFERENCES library_roots(id) ON DELETE CASCADE,
    format_family TEXT NOT NULL,
    files_seen INTEGER NOT NULL DEFAULT 0,
    files_metadata_readable INTEGER NOT NULL DEFAULT 0,
    files_source_writable INTEGER NOT NULL DEFAULT 0,
    files_blocked_write INTEGER NOT NULL DEFAULT 0,
    files_quarantined INTEGER NOT NULL DEFAULT 0,
    source_write_status TEXT NOT NULL DEFAULT 'unknown'
        CHECK (source_write_status IN ('unknown', 'safe', 'read_only', 'unsupported', 'mixed')),
    blocked_reason TEXT,
    fixture_gate_status TEXT NOT NULL DEFAULT 'deferred'
        CHECK (fixture_gate_status IN ('deferred', 'promoted', 'passed', 'failed')),
    last_scanned_at INTEGER NOT NULL,
    PRIMARY KEY (root_id, format_family)
);
)SQL";

constexpr const char* kV7MetadataReaderVersion = R"SQL(
ALTER TABLE audio_files ADD COLUMN metadata_reader_version INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_af_metadata_reader_version ON audio_files(metadata_reader_version) WHERE metadata_reader_version < 1;
)SQL";

constexpr const char* kV8RecallRecords = R"SQL(
CREATE TABLE graph_render_recall_records (
    id INTEGER PRIMARY KEY,
    render_id TEXT NOT NULL UNIQUE,
    derivative_file_id INTEGER REFERENCES audio_files(id) ON DELETE SET NULL,
    derivative_content_hash TEXT NOT NULL,
    derivative_path_at_render TEXT,
    source_file_id INTEGER REFERENCES audio_files(id) ON DELETE SET NULL,
    source_root_id INTEGER REFERENCES library_roots(id) ON DELETE SET NULL,
    source_content_hash TEXT NOT NULL,
    source_relative_path TEXT,
    source_display_alias TEXT,
    region_start_samples INTEGER NOT NULL DEFAULT 0,
    region_length_samples INTEGER,
    handle_pre_ms INTEGER NOT NULL DEFAULT 0,
    handle_post_ms INTEGER NOT NULL DEFAULT 0,
    graph_preset_name TEXT NOT NULL,
    graph_preset_hash TEXT NOT NULL,
    graph_preset_version TEXT,
    app_version TEXT NOT NULL,
    graph_snapshot_schema_version INTEGER NOT NULL,
    node_catalog_version TEXT NOT NULL,
    macro_schema_version INTEGER NOT NULL,
    preset_package_schema_version INTEGER,
    graph_snapshot_hash TEXT NOT NULL,
    graph_snapshot_json TEXT NOT NULL,
    macro_values_hash TEXT,
    macro_values_json TEXT,
    variant_seed TEXT,
    render_settings_hash TEXT NOT NULL,
    render_settings_json TEXT NOT NULL,
    provenance_policy TEXT NOT NULL
        CHECK (provenance_policy IN ('full_internal', 'redacted_external', 'none_public')),
    local_recall_allowed INTEGER NOT NULL DEFAULT 1,
    recall_status TEXT NOT NULL DEFAULT 'valid'
        CHECK (recall_status IN ('valid', 'source_missing', 'preset_missing', 'schema_unsupported',
                                 'policy_blocked', 'orphaned', 'failed')),
    migration_status TEXT NOT NULL DEFAULT 'not_needed'
        CHECK (migration_status IN ('not_needed', 'pending', 'migrated', 'unsupported', 'failed')),
    migrated_from_app_version TEXT,
    migrated_from_graph_snapshot_schema_version INTEGER,
    migrated_from_node_catalog_version TEXT,
    migrated_from_macro_schema_version INTEGER,
    migrated_from_preset_package_schema_version INTEGER,
    migration_log_json TEXT,
    last_migrated_at INTEGER,
    created_at INTEGER NOT NULL,
    last_validated_at INTEGER,
    error_message TEXT
);
CREATE INDEX idx_grrr_derivative_hash ON graph_render_recall_records(derivative_content_hash);
CREATE INDEX idx_grrr_source ON graph_render_recall_records(source_file_id, recall_status);
CREATE INDEX idx_grrr_preset ON graph_render_recall_records(graph_preset_hash, graph_preset_version);
CREATE INDEX idx_grrr_migration ON graph_render_recall_records(migration_status, recall_status);

ALTER TABLE audio_files ADD COLUMN row_kind TEXT NOT NULL DEFAULT 'source';
ALTER TABLE audio_files ADD COLUMN derived_from_file_id INTEGER;
)SQL";

constexpr const char* kV9RecallDedupIndex = R"SQL(
CREATE INDEX idx_grrr_dedup ON graph_render_recall_records(
    source_file_id, graph_preset_hash, graph_snapshot_hash, render_settings_hash);
)SQL";

constexpr const char* kV10Transfer = R"SQL(
CREATE TABLE transfer_profiles (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE,
    target_app TEXT NOT NULL
        CHECK (target_app IN ('reaper', 'pro_tools', 'logic', 'nuendo', 'generic_daw', 'finder')),
    transfer_mode TEXT NOT NULL
        CHECK (transfer_mode IN ('drag', 'send_to_target', 'spot_to_timeline', 'bring_into_region',
                                 'render_to_folder', 'open_rpp')),
    target_capability_set TEXT NOT NULL DEFAULT 'generic_bwf'
        CHECK (target_capability_set IN ('reaper_native', 'reaper_file_fallback', 'generic_bwf', 'finder_file')),
    copy_policy TEXT NOT NULL
        CHECK (copy_policy IN ('reference_if_possible', 'always_copy', 'always_render_derivative')),
    target_path TEXT,
    filename_template TEXT,
    sample_rate INTEGER,
    bit_depth INTEGER,
    file_format TEXT,
    interleaved INTEGER,
    channel_policy TEXT NOT NULL DEFAULT 'preserve_or_block',
    handle_pre_ms INTEGER NOT NULL DEFAULT 0,
    handle_post_ms INTEGER NOT NULL DEFAULT 0,
    max_filename_chars INTEGER,
    illegal_char_policy TEXT NOT NULL DEFAULT 'block',
    unicode_policy TEXT NOT NULL DEFAULT 'preserve',
    metadata_policy TEXT NOT NULL DEFAULT 'preserve_bwf_ixml',
    provenance_policy TEXT NOT NULL DEFAULT 'redacted_external'
        CHECK (provenance_policy IN ('full_internal', 'redacted_external', 'none_public')),
    is_default INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (name)
);
CREATE INDEX idx_transfer_profiles_target ON transfer_profiles(target_app, is_default);
CREATE UNIQUE INDEX idx_transfer_profiles_one_default ON transfer_profiles(is_default) WHERE is_default = 1;

CREATE TABLE transfer_artifacts (
    id INTEGER PRIMARY KEY,
    cache_key TEXT NOT NULL UNIQUE,
    transfer_profile_id INTEGER REFERENCES transfer_profiles(id) ON DELETE SET NULL,
    target_app TEXT NOT NULL,
    target_session_key TEXT,
    source_file_id INTEGER REFERENCES audio_files(id) ON DELETE SET NULL,
    source_content_hash TEXT NOT NULL,
    region_start_samples INTEGER NOT NULL DEFAULT 0,
    region_length_samples INTEGER,
    playback_speed REAL NOT NULL DEFAULT 1.0,
    pitch_cents INTEGER NOT NULL DEFAULT 0,
    graph_preset_name TEXT,
    graph_preset_hash TEXT,
    graph_preset_version TEXT,
    macro_values_hash TEXT,
    variant_seed TEXT,
    render_settings_hash TEXT NOT NULL,
    resolved_transfer_plan_hash TEXT NOT NULL,
    handle_pre_ms INTEGER NOT NULL DEFAULT 0,
    handle_post_ms INTEGER NOT NULL DEFAULT 0,
    metadata_policy TEXT NOT NULL,
    provenance_policy TEXT NOT NULL,
    rendered_path TEXT NOT NULL,
    rendered_content_hash TEXT,
    target_path TEXT,
    bwf_time_reference INTEGER,
    state TEXT NOT NULL DEFAULT 'valid' CHECK (state IN ('valid', 'stale', 'missing', 'failed')),
    created_at INTEGER NOT NULL,
    last_used_at INTEGER NOT NULL,
    error_message TEXT
);
CREATE INDEX idx_transfer_artifacts_session ON transfer_artifacts(target_app, target_session_key, state);
CREATE INDEX idx_transfer_artifacts_source ON transfer_artifacts(source_file_id, state);

ALTER TABLE graph_render_recall_records ADD COLUMN transfer_artifact_id INTEGER
    REFERENCES transfer_artifacts(id) ON DELETE SET NULL;
)SQL";

constexpr const char* kV11Searches = R"SQL(
CREATE TABLE saved_searches (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE,
    query_json TEXT NOT NULL,
    sort_json TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (name)
);

CREATE TABLE recent_searches (
    id INTEGER PRIMARY KEY,
    query_text TEXT NOT NULL,
    query_json TEXT,
    result_count INTEGER,
    use_count INTEGER NOT NULL DEFAULT 1,
    last_used_at INTEGER NOT NULL,
    UNIQUE (query_text)
);
CREATE INDEX idx_rs_last_used ON recent_searches(last_used_at DESC);
)SQL";

constexpr const char* kV12MlTags = R"SQL(
CREATE TABLE ml_tags (
    file_id INTEGER PRIMARY KEY REFERENCES audio_files(id) ON DELETE CASCADE,
    clap_keywords TEXT,
    analyzed_file_size INTEGER NOT NULL,
    analyzed_mtime INTEGER NOT NULL,
    model_version INTEGER NOT NULL DEFAULT 0,
    vocab_version INTEGER NOT NULL DEFAULT 0,
    tag_status TEXT NOT NULL DEFAULT 'pending',
    tag_error TEXT,
    computed_at INTEGER,
    suggested_name TEXT,
    suggested_confidence REAL,
    suggested_model_version INTEGER,
    suggested_vocab_version INTEGER,
    suggestion_status TEXT DEFAULT 'pending',
    audio_embedding BLOB,
    embedding_dim INTEGER,
    embedding_model_version INTEGER
);
CREATE INDEX idx_ml_status ON ml_tags(tag_status);
)SQL";

constexpr const char* kV13DisplayName = R"SQL(
ALTER TABLE user_metadata ADD COLUMN display_name TEXT;
)SQL";

constexpr const char* kV14AutoDescription = R"SQL(
ALTER TABLE ml_tags ADD COLUMN auto_description TEXT;
)SQL";

constexpr const char* kV15DerivationSources = R"SQL(
CREATE TABLE audio_file_derivation_sources (
    derivative_file_id INTEGER NOT NULL REFERENCES audio_files(id) ON DELETE CASCADE,
    position INTEGER NOT NULL DEFAULT 0 CHECK (position >= 0),
    source_file_id INTEGER REFERENCES audio_files(id) ON DELETE SET NULL,
    source_content_hash TEXT NOT NULL,
    source_relative_path TEXT,
    role TEXT NOT NULL DEFAULT 'concat' CHECK (role IN ('concat', 'layer')),
    PRIMARY KEY (derivative_file_id, position)
);
CREATE INDEX idx_derivation_sources_source ON audio_file_derivation_sources(source_file_id);
CREATE INDEX idx_derivation_sources_hash ON audio_file_derivation_sources(source_content_hash);
)SQL";

constexpr const char* kV16CueMarkers = R"SQL(
CREATE TABLE audio_cue_markers (
    file_id INTEGER NOT NULL REFERENCES audio_files(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    sample_offset INTEGER NOT NULL CHECK (sample_offset >= 0),
    source_file_size INTEGER NOT NULL,
    source_mtime_ms INTEGER NOT NULL,
    params_hash TEXT NOT NULL,
    PRIMARY KEY (file_id, position)
);
CREATE INDEX idx_audio_cue_markers_file ON audio_cue_markers(file_id);
)SQL";

Migration step (int version, const char* name, const char* sql)
{
    return { version, name, [sql] (MigrationTxn& txn) { txn.exec (sql); } };
}

} // namespace

const std::vector<Migration>& allMigrations()
{
    static const std::vector<Migration> list {
        step (1,  "Initial schema (pilot subset)", kV1InitialSchema),
        step (2,  "availability column (indexer wave)", kV2Availability),
        step (3,  "user tables (indexer wave; CRUD in step 6)", kV3UserTables),
        step (4,  "audio_analysis (analysis-worker wave)", kV4AudioAnalysis),
        step (5,  "collections + spotting bins", kV5Collections),
        step (6,  "metadata tables (Wave 4)", kV6MetadataTables),
        step (7,  "metadata_reader_version column (Wave 4a backfill)", kV7MetadataReaderVersion),
        step (8,  "graph_render_recall_records + audio_files provenance (Wave 7a)", kV8RecallRecords),
        step (9,  "graph_render_recall_records dedup composite index (Wave 7a)", kV9RecallDedupIndex),
        step (10, "transfer_profiles + transfer_artifacts + recall transfer_artifact_id (Wave 8a)", kV10Transfer),
        step (11, "saved_searches + recent_searches (Wave 3b-2a)", kV11Searches),
        step (12, "ml_tags (CLAP auto-tagging Slice 1)", kV12MlTags),
        step (13, "user_metadata.display_name (auto-naming)", kV13DisplayName),
        step (14, "ml_tags.auto_description (CLAP AutoDescription field)", kV14AutoDescription),
        step (15, "audio_file_derivation_sources (Combine N-source provenance)", kV15DerivationSources),
        step (16, "audio_cue_markers (detected marker cache)", kV16CueMarkers),
    };
    return list;
}

int newestSchemaVersion()
{
    return allMigrations().back().version;
}

} // namespace sorvel::library::detail
