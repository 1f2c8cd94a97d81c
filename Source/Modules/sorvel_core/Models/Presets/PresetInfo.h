#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>

/**
    What describes one preset in the catalog, the preset manager's list and
    the browser: display texts, tags, file location, two times, flags and the
    curation and macro summary shown as badges. A plain value, copied freely;
    two records describe the same preset when their filePath values name the
    same file. Converts to and from the catalog entry (a "PRESET_INFO" tree).
*/
class PresetInfo
{
public:
    /** A default record; both times are the current time. */
    PresetInfo();

    juce::String name;
    juce::String description;
    juce::String category;
    juce::String author;
    juce::StringArray tags;
    juce::String filePath;
    juce::String sourceDir;
    juce::String presetType;
    juce::Time lastUsed;
    juce::Time creation;
    bool isJsonFormat = false;
    juce::String formatVersion { "3.0" };
    bool isReadOnly = false;
    bool isFavorite = false;
    bool curated = false;
    juce::String verifiedBy;
    int32_t macroCount = 0;   ///< never below 0
    int32_t worstSafety = 0;  ///< 0 none recorded, 1 real-time safe, 2 render-only, 3 blocked

    /** The catalog entry: a "PRESET_INFO" tree with the fields as properties and a "TAGS" child. */
    juce::ValueTree toXml() const;

    /** A record read from a catalog entry; any other tree gives a default record. */
    static PresetInfo fromXml (const juce::ValueTree& tree);

    /** Sets the optional badge keys (curated, verifiedBy, macroCount,
        worstSafety) that differ from their defaults; the catalog entry and a
        preset document's metadata both carry them. */
    void writeBadgeProperties (juce::ValueTree& tree) const;

    /** "RT", "RENDER" or "BLOCKED" for worstSafety 1 to 3, else empty. */
    juce::String getSafetyBadge() const;

    /** Badge codes joined with "|" ("CURATED|VERIFIED|RENDER|M3"). */
    juce::String getBadges() const;

    /** Badge labels joined with ", ". */
    juce::String getBadgeLabels() const;

    /** Badge tooltip lines joined with "\n". */
    juce::String getBadgeTooltips() const;
};
