#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace SorvelNodes
{

using MixSmoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

/** Sets a new target and moves the smoother on by frames samples at once.
    Audio thread; no allocation. */
void setTargetAndSkip (MixSmoother& smoother, float target, int frames) noexcept;

/** Blends dry into wet sample by sample with the smoother ramping to
    targetMix (one smoother step per sample, shared by all channels) and
    writes the result over the wet samples. Equal power: sqrt(1 − m) dry +
    sqrt(m) wet. At most 64 channels; audio thread. */
void mixDryWetEqualPower (const float* const* dry, float* const* wet, int numChannels, int frames,
                          MixSmoother& smoother, float targetMix) noexcept;

/** The same with the linear law: (1 − m) dry + m wet. */
void mixDryWetLinear (const float* const* dry, float* const* wet, int numChannels, int frames,
                      MixSmoother& smoother, float targetMix) noexcept;

} // namespace SorvelNodes
