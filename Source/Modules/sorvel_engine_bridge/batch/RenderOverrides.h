#pragma once

#include <sorvel_core/Models/SorvelNodes/output/RenderSettings.h>

namespace sorvel
{

/** Forces one command-line render setting (key and aliases as the override
    key table names them) onto an output's render settings. The key is
    trimmed and lower-cased, the value trimmed; unknown keys and values that
    name nothing change nothing. Pure. */
void applyRenderOverride (SorvelNodes::RenderSettings& settings, const juce::String& key, const juce::String& value);

/** The target loudness a normalisation type starts from: peak -1, RMS -20, LUFS -14; none keeps current. */
float defaultTargetLoudnessFor (int normalizationType, float current) noexcept;

} // namespace sorvel
