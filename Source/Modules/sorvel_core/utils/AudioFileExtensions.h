#pragma once

#include <juce_core/juce_core.h>

/** Which audio file extensions this build can read, derived from the formats
    of the shared audio format manager. */
namespace sorvel
{

/** Lower-case extensions with their leading dot (".wav"), without duplicates,
    sorted, never ".mp4" or ".mov". Built anew on every call: callers that test
    many files ask once. */
juce::StringArray buildReadableAudioExtensionList();

/** True when the extension (with or without its dot, any letter case; an
    extension, not a file name) is in the readable list. */
bool isSupportedAudioFileExtension (const juce::String& extension);

} // namespace sorvel
