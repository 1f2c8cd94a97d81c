#include "TransferArtifact.h"
#include "LibraryLog.h"
#include <juce_cryptography/juce_cryptography.h>

namespace sorvel::library
{

juce::String sha256Hex (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    return juce::SHA256 (bytes, std::strlen (bytes)).toHexString();
}

juce::String makeArtifactCacheKey (juce::int64 sourceFileId, const juce::String& contentHash, juce::int64 profileId,
                                   const juce::String& copyPolicy, const juce::String& targetPath)
{
    return sha256Hex ("8b-writer-v1|" + juce::String (sourceFileId) + "|" + contentHash + "|" + juce::String (profileId)
                      + "|" + copyPolicy + "|" + targetPath);
}

juce::String fileReferenceRenderSettingsHash()
{
    return sha256Hex ("8b:file-reference:v1");
}

juce::String makeTransferPlanHash (juce::int64 profileId, const juce::String& contentHash,
                                   const juce::String& targetPath, const juce::String& fileName)
{
    auto* plan = new juce::DynamicObject();
    plan->setProperty ("profileId", profileId);
    plan->setProperty ("sourceContentHash", contentHash);
    plan->setProperty ("targetPath", targetPath);
    plan->setProperty ("filename", fileName);
    return sha256Hex (juce::JSON::toString (juce::var (plan), true, 15));
}

juce::Result insertOrUpdateArtifact (LibraryDatabase& db, const TransferArtifact& a)
{
    if (a.cache_key.isEmpty())
        return juce::Result::fail ("insertOrUpdateArtifact: cache_key is required");

    for (auto* required : { &a.source_content_hash, &a.render_settings_hash, &a.resolved_transfer_plan_hash,
                            &a.metadata_policy, &a.provenance_policy, &a.rendered_path, &a.target_app })
        if (required->isEmpty())
            return juce::Result::fail ("insertOrUpdateArtifact: a NOT-NULL field is empty");

    const auto now = libraryNowMs();
    juce::StringArray columns { "cache_key", "target_app", "source_content_hash", "render_settings_hash",
                                "resolved_transfer_plan_hash", "metadata_policy", "provenance_policy",
                                "rendered_path", "state", "created_at", "last_used_at" };
    juce::StringArray values { a.cache_key, a.target_app, a.source_content_hash, a.render_settings_hash,
                               a.resolved_transfer_plan_hash, a.metadata_policy, a.provenance_policy,
                               a.rendered_path, a.state,
                               juce::String (a.created_at != 0 ? a.created_at : now),
                               juce::String (a.last_used_at != 0 ? a.last_used_at : now) };

    auto addOptional = [&] (const char* column, const std::optional<juce::int64>& value)
    {
        if (value.has_value())
        {
            columns.add (column);
            values.add (juce::String (*value));
        }
    };

    addOptional ("transfer_profile_id", a.transfer_profile_id);
    addOptional ("source_file_id", a.source_file_id);

    if (a.target_path.isNotEmpty())
    {
        columns.add ("target_path");
        values.add (a.target_path);
    }

    addOptional ("bwf_time_reference", a.bwf_time_reference);

    juce::StringArray placeholders;
    for (int i = 0; i < columns.size(); ++i)
        placeholders.add ("?");

    const auto sql = "INSERT INTO transfer_artifacts (" + columns.joinIntoString (", ") + ") VALUES ("
                   + placeholders.joinIntoString (", ")
                   + ") ON CONFLICT(cache_key) DO UPDATE SET last_used_at = excluded.last_used_at, state = excluded.state, "
                     "rendered_path = excluded.rendered_path, target_path = excluded.target_path";

    return db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn) { return txn.execBatch (sql, { values }); });
}

} // namespace sorvel::library
