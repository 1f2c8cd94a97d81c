#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** Linux limits every file a render creates must fit: a whole path of at
    most 4095 bytes (PATH_MAX 4096 counts the terminating NUL) and a single
    name of at most 255 bytes (NAME_MAX), both counted in UTF-8 bytes, so
    names in other scripts reach the limits sooner. */
struct OutputPathLimits
{
    static constexpr int maxPathBytes = 4095;
    static constexpr int maxComponentBytes = 255;

    /** The length the limits count: UTF-8 bytes. */
    static int measure (const juce::String& text) noexcept { return (int) text.getNumBytesAsUTF8(); }
};

/** Checks the destination and every file the writers create beside it
    (sidecar, staging file, its lock and backup, streaming scratch file and
    lock, and with inPlace the in-place temporary, backup and their derived
    names) against OutputPathLimits, using zero-filled names of the widest
    run-time parts. The first path that does not fit fails with a message
    naming the path's role and the limit. Touches nothing on disk. */
bool checkOutputPathLengths (const juce::File& destination, bool inPlace, juce::String& error);

/** The canonical form of path through checkOutputPathLengths. Fails when
    the canonical form cannot be determined or a derived path does not fit. */
bool canonicalizeOutputPath (const juce::File& path, bool inPlace, juce::String& error);

} // namespace sorvel
