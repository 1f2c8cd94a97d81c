#pragma once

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
};

} // namespace SorvelNodes
