#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** The quick loudness figures of a rendered file that its ".metadata.json"
    sidecar and its "SORVEL_" tags carry. */
struct LoudnessMeasurement
{
    float peak = 0.0f;    ///< largest absolute sample, linear (1.0 = full scale)
    float rms = 0.0f;     ///< root mean square over all samples and channels, linear
    float lufs = -70.0f;  ///< integrated loudness; -70 for silence or when too short to gate
};

/** What a caller adds to a loudness sidecar besides the measurement. */
struct LoudnessSidecarInfo
{
    juce::String parameterHash;          ///< lower-case hex; omitted when empty
    juce::String presetName;             ///< omitted when empty
    juce::StringPairArray customMetadata; ///< omitted when empty
};

} // namespace sorvel
