#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::tests
{

/** Names of the files in folder that only a render's staging file (".part-"),
    scratch file (".rtmp-") or lock (".lock") carries: what a finished,
    failed or cancelled render must not leave beside its output. */
inline juce::StringArray findRenderLeftovers (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (f.getFileName().contains (".part-") || f.getFileName().contains (".rtmp-") || f.getFileName().endsWith (".lock"))
            names.add (f.getFileName());
    return names;
}

} // namespace sorvel::tests
