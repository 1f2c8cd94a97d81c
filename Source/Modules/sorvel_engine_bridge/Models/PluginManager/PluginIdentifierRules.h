#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <sorvel_core/cli/CommandLinePaths.h>   // classifyPluginIdentifier: one rule for the command line and the catalogue

namespace sorvel
{

/** True for plug-ins that are never loaded because they are known to crash
    or hang the host: the description's name contains a refused name and its
    maker contains the refused maker (letter case ignored). */
bool isRefusedPluginDescription (const juce::PluginDescription& description);

} // namespace sorvel
