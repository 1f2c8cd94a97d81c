#pragma once

#include "LibraryQuery.h"

namespace sorvel::library::LibrarySpecJson
{

/** A search as one line of JSON, the form saved and recent searches store.
    `limit` and `offset` are not written: a search read back pages from the start. */
juce::String toJson (const LibraryQuerySpec& spec);

/** The JSON with the formats (letter case ignored) and the constraints (field,
    value, then positive before negated) in a fixed order: two searches that differ
    only in the order things were added share one key. */
juce::String canonicalKey (const LibraryQuerySpec& spec);

/** Reads a search back; okOut is false (and a default LibraryQuerySpec returned) unless the text
    is a JSON object. Unknown keys, unknown constraint fields and an unknown sort
    are ignored or fall back, so documents of a newer version still load. */
LibraryQuerySpec fromJson (const juce::String& json, bool& okOut);

/** The token a sort is written as ("filename" for a value outside the list). */
juce::String sortToken (LibraryQuerySpec::Sort sort);

/** The token a constraint field is written as (empty outside the list). */
juce::String fieldToken (ConstraintField field);

} // namespace sorvel::library::LibrarySpecJson
