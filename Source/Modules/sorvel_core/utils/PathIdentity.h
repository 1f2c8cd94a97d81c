#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** The canonical form of a path: the system's resolved path (links followed,
    "." and ".." applied) of the nearest existing ancestor, with the missing
    components appended again. Paths compare exactly in this form, letter
    case included, as Linux file systems do. Empty when it cannot be
    determined: an empty path, no existing ancestor, a missing component that
    is "." or ".." (it could climb anywhere once the ancestor resolves), or a
    dangling or looping link on the way.
    No length cap. Any thread but the audio thread. */
juce::String canonicalisePath (const juce::File& file);

/** True when the file is the directory or lies below it, judged on both
    canonical forms (so a link out of the directory is outside). Fails
    closed: an empty directory path, or either path without a canonical
    form, is outside. */
bool isSameOrInsideDirectory (const juce::File& file, const juce::File& directory);

} // namespace sorvel
