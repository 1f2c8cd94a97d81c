#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace sorvel
{

/**
    The "Plugin:" type texts that name a hosted plug-in in presets and on the
    command line: "Plugin:" + format + "-" + name + "-" + id text.

    A format or name that itself holds "-" (or "\") is written with that
    character escaped by a backslash ("My\-Synth"), so the text reads back
    exactly. A text without any backslash is read the old way: split at every
    "-", the third token onward being the id text.

    The id text gives the plug-in's uniqueId: when it consists only of hex
    digits and dashes, the hex value with the dashes removed; otherwise the
    string hash of the id text.
*/
struct PluginTypeText
{
    static constexpr const char* prefix = "Plugin:";

    /** The description a "Plugin:" text names, or nothing when the text has
        no "Plugin:" prefix or fewer than three parts. */
    static std::optional<juce::PluginDescription> parse (const juce::String& typeText);

    /** The type text for a format, a name and an id text, escaping "-" and "\"
        inside format and name. */
    static juce::String format (const juce::String& formatName, const juce::String& pluginName, const juce::String& idText);

    /** The uniqueId an id text stands for (see the class comment). */
    static int uniqueIdFromIdText (const juce::String& idText);
};

} // namespace sorvel
