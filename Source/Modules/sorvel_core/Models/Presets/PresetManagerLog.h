#pragma once

#include <sorvel_core/utils/SorvelLogging.h>

/** The preset manager's log lines: component "PresetManager"; TRACE lines
    open with the preset trace switch or the global ones. */
namespace sorvel::presetmanagerlog
{

inline const juce::String presetManagerComponent { "PresetManager" };

inline void presetManagerLog (int level, const juce::String& message)
{
    logLine (level, presetManagerComponent, message);
}

inline void presetManagerTrace (const juce::String& message)
{
    SORVEL_TRACE ("SORVEL_PRESET_TRACE", presetManagerComponent, message);
}

} // namespace sorvel::presetmanagerlog
