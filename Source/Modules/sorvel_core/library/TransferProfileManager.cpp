#include "TransferProfileManager.h"
#include "LibraryBindText.h"
#include "LibraryLog.h"
#include "LibraryStatementHelpers.h"

namespace sorvel::library
{
namespace
{

constexpr const char* kProfileSelectList =
    "SELECT id, name, target_app, transfer_mode, target_capability_set, copy_policy, target_path, filename_template, sample_rate, "
    "bit_depth, file_format, interleaved, channel_policy, handle_pre_ms, handle_post_ms, max_filename_chars, illegal_char_policy, "
    "unicode_policy, metadata_policy, provenance_policy, is_default, created_at, updated_at FROM transfer_profiles ";

constexpr int kSelectColumns = 23;

std::optional<juce::int32> optionalInt (const juce::String& cell)
{
    return cell.isEmpty() ? std::nullopt : std::optional<juce::int32> (cell.getIntValue());
}

TransferProfile profileFromRow (const juce::StringArray& c)
{
    TransferProfile p;
    p.id = c[0].getLargeIntValue();
    p.name = c[1];
    p.target_app = c[2];
    p.transfer_mode = c[3];
    p.target_capability_set = c[4];
    p.copy_policy = c[5];
    p.target_path = c[6];
    p.filename_template = c[7];
    p.sample_rate = optionalInt (c[8]);
    p.bit_depth = optionalInt (c[9]);
    p.file_format = c[10];
    p.interleaved = optionalInt (c[11]);
    p.channel_policy = c[12];
    p.handle_pre_ms = c[13].getIntValue();
    p.handle_post_ms = c[14].getIntValue();
    p.max_filename_chars = optionalInt (c[15]);
    p.illegal_char_policy = c[16];
    p.unicode_policy = c[17];
    p.metadata_policy = c[18];
    p.provenance_policy = c[19];
    p.is_default = c[20].getIntValue() != 0;
    p.created_at = c[21].getLargeIntValue();
    p.updated_at = c[22].getLargeIntValue();
    return p;
}

std::vector<TransferProfile> readProfiles (LibraryDatabase& db, const juce::String& operation, const juce::String& tail,
                                           const juce::StringArray& binds, bool firstOnly)
{
    std::vector<TransferProfile> profiles;
    if (! readRows (db, operation, kProfileSelectList + tail, binds, [&] (const juce::StringArray& c)
                    {
                        if (c.size() >= kSelectColumns)
                            profiles.push_back (profileFromRow (c));
                        return ! firstOnly;
                    }))
        return {};
    return profiles;
}

std::optional<TransferProfile> first (std::vector<TransferProfile> profiles)
{
    return profiles.empty() ? std::nullopt : std::optional<TransferProfile> (std::move (profiles.front()));
}

juce::String questionMarks (int count)
{
    juce::StringArray marks;
    for (int i = 0; i < count; ++i)
        marks.add ("?");
    return marks.joinIntoString (", ");
}
} // namespace

void TransferProfile::appendColumnsAndBinds (juce::StringArray& columns, juce::StringArray& values) const
{
    auto add = [&] (const char* column, const juce::String& value) { columns.add (column); values.add (value); };

    add ("name", name);
    add ("target_app", target_app);
    add ("transfer_mode", transfer_mode);
    add ("target_capability_set", target_capability_set);
    add ("copy_policy", copy_policy);
    add ("channel_policy", channel_policy);
    add ("handle_pre_ms", juce::String (handle_pre_ms));
    add ("handle_post_ms", juce::String (handle_post_ms));
    add ("illegal_char_policy", illegal_char_policy);
    add ("unicode_policy", unicode_policy);
    add ("metadata_policy", metadata_policy);
    add ("provenance_policy", provenance_policy);
    add ("is_default", is_default ? "1" : "0");

    if (target_path.isNotEmpty())       add ("target_path", target_path);
    if (filename_template.isNotEmpty()) add ("filename_template", filename_template);
    if (sample_rate)                    add ("sample_rate", juce::String (*sample_rate));
    if (bit_depth)                      add ("bit_depth", juce::String (*bit_depth));
    if (file_format.isNotEmpty())       add ("file_format", file_format);
    if (interleaved)                    add ("interleaved", juce::String (*interleaved));
    if (max_filename_chars)             add ("max_filename_chars", juce::String (*max_filename_chars));
}

TransferComboResult validateCombo (const juce::String& app, const juce::String& mode, const juce::String& set)
{
    const auto got = " (got transfer_mode='" + mode + "')";
    auto allowIf = [&mode] (std::initializer_list<const char*> modes, const juce::String& refusal) -> TransferComboResult
    {
        for (auto* m : modes)
            if (mode == m)
                return { true, {} };
        return { false, refusal };
    };

    if (app == "reaper" && set == "reaper_native")
        return allowIf ({ "send_to_target", "spot_to_timeline", "bring_into_region" },
                        "reaper+reaper_native allows only send_to_target, spot_to_timeline, or bring_into_region" + got);
    if (app == "reaper" && set == "reaper_file_fallback")
        return allowIf ({ "render_to_folder", "open_rpp", "drag" },
                        "reaper+reaper_file_fallback allows only render_to_folder, open_rpp, or drag" + got);
    if ((app == "pro_tools" || app == "logic" || app == "nuendo" || app == "generic_daw") && set == "generic_bwf")
        return allowIf ({ "drag", "render_to_folder" },
                        app + "+generic_bwf allows only drag or render_to_folder (no native v1 spotting; got transfer_mode='" + mode + "')");
    if (app == "finder" && set == "finder_file")
        return allowIf ({ "drag", "render_to_folder" }, "finder+finder_file allows only drag or render_to_folder" + got);

    return { false, "unsupported transfer combination: target_app='" + app + "', target_capability_set='" + set
                        + "', transfer_mode='" + mode + "'" };
}

juce::Result createProfile (LibraryDatabase& db, const TransferProfile& profile, juce::int64& idOut)
{
    idOut = 0;
    if (const auto combo = validateCombo (profile.target_app, profile.transfer_mode, profile.target_capability_set); ! combo.allowed)
        return juce::Result::fail ("createProfile: " + combo.reason);

    const auto now = libraryNowMs();
    juce::StringArray columns, values;
    profile.appendColumnsAndBinds (columns, values);
    columns.add ("created_at");
    values.add (integerBindText (profile.created_at != 0 ? profile.created_at : now));
    columns.add ("updated_at");
    values.add (integerBindText (profile.updated_at != 0 ? profile.updated_at : now));

    const auto sql = "INSERT INTO transfer_profiles (" + columns.joinIntoString (", ") + ") VALUES (" + questionMarks (columns.size()) + ")";
    juce::int64 made = 0;
    auto r = db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn)
    {
        made = 0;
        if (auto inserted = runOneStatement (txn, sql, values); inserted.failed())
            return inserted;
        made = txn.queryScalarText ("SELECT last_insert_rowid()").value_or ("0").getLargeIntValue();
        return made > 0 ? juce::Result::ok() : juce::Result::fail ("createProfile: failed to read new profile id");
    });
    if (r.wasOk())
        idOut = made;
    return r;
}

juce::Result updateProfile (LibraryDatabase& db, const TransferProfile& profile)
{
    if (profile.id <= 0)
        return juce::Result::fail ("updateProfile: id is required");
    if (const auto combo = validateCombo (profile.target_app, profile.transfer_mode, profile.target_capability_set); ! combo.allowed)
        return juce::Result::fail ("updateProfile: " + combo.reason);

    juce::StringArray columns, values;
    profile.appendColumnsAndBinds (columns, values);

    static const char* const updatable[] = { "name", "target_app", "transfer_mode", "target_capability_set", "copy_policy", "target_path",
                                             "filename_template", "sample_rate", "bit_depth", "file_format", "interleaved", "channel_policy",
                                             "handle_pre_ms", "handle_post_ms", "max_filename_chars", "illegal_char_policy",
                                             "unicode_policy", "metadata_policy", "provenance_policy" };
    juce::StringArray assignments, binds;
    for (auto* column : updatable)
    {
        const auto index = columns.indexOf (column);
        if (index >= 0)
        {
            assignments.add (juce::String (column) + " = ?");
            binds.add (values[index]);
        }
        else
        {
            assignments.add (juce::String (column) + " = NULL");
        }
    }
    assignments.add ("updated_at = ?");
    binds.add (integerBindText (profile.updated_at != 0 ? profile.updated_at : libraryNowMs()));
    binds.add (integerBindText (profile.id));

    return runOneStatement (db, "UPDATE transfer_profiles SET " + assignments.joinIntoString (", ") + " WHERE id = ?", binds);
}

std::optional<TransferProfile> getProfile (LibraryDatabase& db, juce::int64 profileId)
{
    return first (readProfiles (db, "getProfile", "WHERE id = ? LIMIT 1", { integerBindText (profileId) }, true));
}

std::optional<TransferProfile> getDefaultProfile (LibraryDatabase& db)
{
    return first (readProfiles (db, "getDefaultProfile", "WHERE is_default = 1 LIMIT 1", {}, true));
}

std::vector<TransferProfile> listProfiles (LibraryDatabase& db)
{
    return readProfiles (db, "listProfiles", "ORDER BY name COLLATE NOCASE", {}, false);
}

bool setDefaultProfile (LibraryDatabase& db, juce::int64 profileId)
{
    const auto now = integerBindText (libraryNowMs());
    const auto r = db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn)
    {
        auto lookup = juce::Result::ok();
        const auto exists = firstCell (txn, "SELECT 1 FROM transfer_profiles WHERE id = ?", { integerBindText (profileId) }, lookup);
        if (lookup.failed())
            return lookup;
        if (! exists.has_value())
            return juce::Result::fail ("setDefaultProfile: id " + integerBindText (profileId) + " not found");

        // Clear before set: the partial unique index allows one default at any moment.
        if (auto cleared = runOneStatement (txn, "UPDATE transfer_profiles SET is_default = 0, updated_at = ? WHERE is_default = 1", { now });
            cleared.failed())
            return cleared;
        return runOneStatement (txn, "UPDATE transfer_profiles SET is_default = 1, updated_at = ? WHERE id = ?", { now, integerBindText (profileId) });
    });
    if (r.failed())
        throttledErrorLog ("LibraryDatabase", "setDefaultProfile-failed", "setDefaultProfile failed: " + r.getErrorMessage());
    return r.wasOk();
}

juce::int64 seedDefaultProfileIfEmpty (LibraryDatabase& db)
{
    if (! listProfiles (db).empty())
        return 0;

    TransferProfile seed;
    seed.name = "Reaper (file fallback)";
    seed.target_app = "reaper";
    seed.transfer_mode = "render_to_folder";
    seed.target_capability_set = "reaper_file_fallback";
    seed.copy_policy = "always_copy";
    seed.metadata_policy = "preserve_bwf_ixml";
    seed.provenance_policy = "redacted_external";
    seed.is_default = true;

    juce::int64 seededId = 0;
    return createProfile (db, seed, seededId).wasOk() ? seededId : 0;
}

} // namespace sorvel::library
