#pragma once

#include "LibraryDatabase.h"

namespace sorvel::library
{

/** One row of transfer_artifacts: a file handed to another application.
    Fields are named after the columns they fill. */
struct TransferArtifact
{
    juce::String cache_key;
    std::optional<juce::int64> transfer_profile_id;
    juce::String target_app { "reaper" };
    std::optional<juce::int64> source_file_id;
    juce::String source_content_hash;
    juce::String render_settings_hash;
    juce::String resolved_transfer_plan_hash;
    juce::String metadata_policy;
    juce::String provenance_policy;
    juce::String rendered_path;
    juce::String target_path;                       ///< NULL when empty
    std::optional<juce::int64> bwf_time_reference;
    juce::String state { "valid" };
    juce::int64 created_at = 0;                     ///< 0: stamped when written
    juce::int64 last_used_at = 0;                   ///< 0: stamped when written
};

/** Upserts by cache_key: a second store under the same key keeps the row,
    its id and created_at, and updates last_used_at, state, rendered_path and
    target_path. A record with an empty required text is refused unwritten. */
juce::Result insertOrUpdateArtifact (LibraryDatabase& db, const TransferArtifact& artifact);

/** SHA-256 of the text's UTF-8 bytes, 64 lower-case hex digits. */
juce::String sha256Hex (const juce::String& text);

/** The same source through the same profile, policy and folder maps to one row. */
juce::String makeArtifactCacheKey (juce::int64 sourceFileId, const juce::String& contentHash, juce::int64 profileId,
                                   const juce::String& copyPolicy, const juce::String& targetPath);

/** The one render-settings digest of every artifact that hands over the source file itself. */
juce::String fileReferenceRenderSettingsHash();

/** Digest of the plan: profile, source content, target folder and file name. */
juce::String makeTransferPlanHash (juce::int64 profileId, const juce::String& contentHash,
                                   const juce::String& targetPath, const juce::String& fileName);

} // namespace sorvel::library
