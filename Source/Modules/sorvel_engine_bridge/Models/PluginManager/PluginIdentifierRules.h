#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace sorvel
{

/** 1 when the text is a plug-in identifier (an "AudioUnit:" id, a URI, a bare
    name), 0 when it is a file path (drive or rooted path, "~", a path
    separator, or a plug-in file extension). Decided on the text alone. */
int classifyPluginIdentifier (const juce::String& pathOrIdentifier);

/** True for plug-ins that are never loaded because they are known to crash
    or hang the host: the description's name contains a refused name and its
    maker contains the refused maker (letter case ignored). */
bool isRefusedPluginDescription (const juce::PluginDescription& description);

} // namespace sorvel
