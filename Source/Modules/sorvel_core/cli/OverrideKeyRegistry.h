#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace sorvel
{

/** One key that per-output overrides and the global output options accept. */
struct OverrideKeyInfo
{
    juce::String key;            ///< canonical, lower case, no leading dashes
    juce::StringArray aliases;
    juce::String description;
    juce::String type;           ///< "enum", "number", "boolean" or "string"
    juce::StringArray validValues; ///< empty: any value
    juce::String defaultValue;
    juce::String example;
    bool supportsPerOutput = true;
};

/** The one table of output override keys: the parser canonicalises and
    checks keys against it, --list-override-keys prints it. Built once on
    first use and read-only afterwards, so any thread may read it. */
class OverrideKeyRegistry
{
public:
    static const std::vector<OverrideKeyInfo>& getAllKeys();

    /** The record whose key or alias equals the text trimmed, ignoring case;
        null when none does. The same pointer for the life of the process. */
    static const OverrideKeyInfo* getKeyInfo (const juce::String& keyOrAlias);

    static bool isValidKey (const juce::String& keyOrAlias);

    /** The record's key, or the empty text. */
    static juce::String getCanonicalName (const juce::String& keyOrAlias);

    /** The text printed for --list-override-keys (ends with a line end). */
    static juce::String getFormattedKeyList();

    /** The table as one line of JSON. */
    static juce::String getKeysAsJson();
};

} // namespace sorvel
