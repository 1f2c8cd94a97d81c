#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace SorvelNodes
{

/** How the input is normalised: the mode, the target level and the measured
    source values. The input node carries this record
    (SorvelInputNode::NormalizationSettings names the same type); the
    normalisation node takes it in its constructor. */
struct NormalizationSettings
{
    int type = 0;                  ///< 0 none, 1 peak, 2 RMS, 3 LUFS
    float target = -14.0f;         ///< dB
    float sourcePeak = 0.0f;       ///< linear 0..1
    float sourceRMS = 0.0f;        ///< linear 0..1
    float sourceLoudness = -23.0f; ///< LUFS

    /** An "InputNormalizationSettings" tree: "normalizationType" as "none",
        "peak", "rms" or "lufs" (empty for another type) and "targetLoudness". */
    juce::ValueTree toValueTree() const;

    /** Reads such a tree; a tree of another type, or a type text or number
        outside 0..3, leaves the fields unchanged. The target is not clamped. */
    void fromValueTree (const juce::ValueTree& tree);

    /** The type a stored "normalizationType" names: the four texts, or a
        number (also as text) whose integer value is 0..3; none otherwise. */
    static std::optional<int> parseType (const juce::var& value);

    static constexpr const char* treeType = "InputNormalizationSettings";
};

} // namespace SorvelNodes
