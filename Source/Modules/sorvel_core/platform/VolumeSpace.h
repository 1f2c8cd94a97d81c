#pragma once

#include <juce_core/juce_core.h>

/** Free space and identity of the file system a path lives on. */
namespace sorvel::platform
{

/** Bytes an unprivileged writer may still use on the volume of path (the
    nearest existing folder of it); 0 when it cannot be told. */
juce::int64 freeBytesOnVolume (const juce::File& path);

/** A key that is the same for every path on one mounted file system (its
    device number as decimal text); empty when no part of the path exists. */
juce::String volumeIdOf (const juce::File& path);

/** The folder the volume of path is mounted on ("/" for the root file
    system): what messages show where another system shows a volume label. */
juce::String mountPathOf (const juce::File& path);

} // namespace sorvel::platform
