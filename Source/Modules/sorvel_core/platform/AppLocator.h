#pragma once

#include <juce_core/juce_core.h>

/** Finds external programs the application drives. */
namespace sorvel::platform
{

/** True for a regular file (symbolic links followed) that this process may execute. */
bool isExecutableFile (const juce::File& file);

/** The MP3 encoder executable ("lame"), or a non-existent File when none is
    found. Searched in this order, each candidate counting only when it is an
    executable regular file:
      1. configuredPath (the application's setting; empty for none),
      2. $SORVEL_LAME_PATH,
      3. "lame" beside the running executable,
      4. "lame" in each folder of $PATH, in order.
    Any thread; reads the environment on every call. */
juce::File findLameExecutable (const juce::String& configuredPath = {});

} // namespace sorvel::platform
