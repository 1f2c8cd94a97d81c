#pragma once

#include "LibraryDatabase.h"

namespace sorvel::library
{

/** How library files are handed to another application: one row of
    transfer_profiles. Fields are named after the columns they fill. The value
    sets of the text fields are the table's CHECK constraints; a profile outside
    them fails on insert or update with the database's constraint message. */
struct TransferProfile
{
    juce::int64 id = 0;                              ///< 0: not yet stored
    juce::String name;                               ///< unique without regard to letter case
    juce::String target_app;
    juce::String transfer_mode;
    juce::String target_capability_set { "generic_bwf" };
    juce::String copy_policy;
    juce::String target_path;                        ///< NULL when empty
    juce::String filename_template;                  ///< NULL when empty
    std::optional<juce::int32> sample_rate;
    std::optional<juce::int32> bit_depth;
    juce::String file_format;                        ///< NULL when empty
    std::optional<juce::int32> interleaved;
    juce::String channel_policy { "preserve_or_block" };
    juce::int32 handle_pre_ms = 0;
    juce::int32 handle_post_ms = 0;
    std::optional<juce::int32> max_filename_chars;
    juce::String illegal_char_policy { "block" };
    juce::String unicode_policy { "preserve" };
    juce::String metadata_policy { "preserve_bwf_ixml" };
    juce::String provenance_policy { "redacted_external" };
    bool is_default = false;
    juce::int64 created_at = 0;                      ///< 0: stamped on create
    juce::int64 updated_at = 0;                      ///< 0: stamped on create and update

    /** Appends the written columns and their values as text: the required ones
        always, the optional ones only when set or not empty (so unset stores NULL). */
    void appendColumnsAndBinds (juce::StringArray& columns, juce::StringArray& values) const;
};

/** Whether an application, capability set and mode fit together; the reason
    says what the pair allows when they do not. */
struct TransferComboResult
{
    bool allowed = false;
    juce::String reason;
};

/** Exact (case-sensitive) check of the three texts against the allowed combinations. */
TransferComboResult validateCombo (const juce::String& targetApp, const juce::String& transferMode,
                                   const juce::String& targetCapabilitySet);

/** Inserts the profile (its id ignored) after checking the combination; the id is 0 unless it was stored. */
juce::Result createProfile (LibraryDatabase& db, const TransferProfile& profile, juce::int64& idOut);

/** Rewrites the row named by the profile's id; never moves the default mark nor
    the creation time. Unset optionals clear the stored value. */
juce::Result updateProfile (LibraryDatabase& db, const TransferProfile& profile);

std::optional<TransferProfile> getProfile (LibraryDatabase& db, juce::int64 id);
std::optional<TransferProfile> getDefaultProfile (LibraryDatabase& db);

/** Every profile by name, letter case ignored. */
std::vector<TransferProfile> listProfiles (LibraryDatabase& db);

/** Moves the default mark to the profile in one transaction; false (the old
    default kept) for an unknown id. */
bool setDefaultProfile (LibraryDatabase& db, juce::int64 id);

/** On an empty table creates the default profile "Reaper (file fallback)" and
    returns its id; otherwise, or on failure, 0. */
juce::int64 seedDefaultProfileIfEmpty (LibraryDatabase& db);

} // namespace sorvel::library
