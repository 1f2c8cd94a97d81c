#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** Limits of the structure check every preset read runs before the JSON parser. */
namespace presetfileguard
{
    inline constexpr int maxNestingDepth = 256;             ///< brackets open at once
    inline constexpr int64_t maxStructureCount = 5000000;   ///< "[", "{", "," and ":" outside strings
}

/** One pass over the text, without allocation: quoted strings (double or
    single quotes, backslash escapes) are skipped; outside them "[" and "{"
    deepen the nesting and "]" and "}" lower it. False when the nesting goes
    beyond maxNestingDepth or the structure count beyond maxStructureCount.
    The JSON parser recurses per bracket, so this runs first. */
bool passesPresetStructureCheck (const juce::String& text);

/** Why a preset file was not read as a JSON object. */
enum class PresetReadStatus
{
    ok,
    missing,        ///< not an existing file
    oversize,       ///< larger than the preset size limit (50 MiB; exactly the limit is read)
    structureBomb,  ///< nested too deep or too many structural characters
    invalidJson     ///< does not parse, or parses to something other than an object
};

/** A preset file read under the size limit and the structure check. json is
    the parsed object when status is ok, void otherwise. */
struct PresetJsonRead
{
    PresetReadStatus status = PresetReadStatus::missing;
    juce::var json;

    bool isOk() const noexcept { return status == PresetReadStatus::ok; }
};

/** The one way the preset manager and the catalog scan read a preset
    file's JSON: size first (the file is not opened above the limit), then the
    structure check, then the parser. Any thread but the audio thread. */
PresetJsonRead readPresetJsonBounded (const juce::File& file);

/** A short text for a status that is not ok ("exceeds the 50 MiB preset size
    limit", ...), for result messages. */
juce::String describePresetReadStatus (PresetReadStatus status);

} // namespace sorvel
