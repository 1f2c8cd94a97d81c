#pragma once

#include <sorvel_core/Models/SorvelNodes/output/RenderSettings.h>

#include <cstdint>
#include <functional>

namespace sorvel
{

struct BatchProcessingOptions;

/** Forces one command-line render setting (key and aliases as the override
    key table names them) onto an output's render settings. The key is
    trimmed and lower-cased, the value trimmed; unknown keys and values that
    name nothing change nothing. Pure. */
void applyRenderOverride (SorvelNodes::RenderSettings& settings, const juce::String& key, const juce::String& value);

/** The target loudness a normalisation type starts from: peak -1, RMS -20, LUFS -14; none keeps current. */
float defaultTargetLoudnessFor (int normalizationType, float current) noexcept;

/** Hears one applied override: key, value, and whether it came from a per-output override. */
using AppliedOverrideListener = std::function<void (const juce::String& key, const juce::String& value, bool perOutput)>;

/** Applies a run's overrides to one output's settings: every render override
    in order, then every per-output override whose target names this output
    (id or name). A normalisation set without a target loudness starts from
    that type's default target. onApplied may be empty. */
void applyOutputRenderOverrides (SorvelNodes::RenderSettings& settings, const BatchProcessingOptions& options,
                                 uint32_t outputNodeId, const juce::String& outputName,
                                 const AppliedOverrideListener& onApplied);

} // namespace sorvel
