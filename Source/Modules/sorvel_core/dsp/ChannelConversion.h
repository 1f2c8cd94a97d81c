#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace sorvel::dsp
{

/** How stereo folds to mono; the weights are normalised so full scale stays full scale. */
enum class MonoDownmixMode : int { EqualPower = 0, Average = 1, LeftOnly = 2, RightOnly = 3, FullSum = 4 };

/** Converts the first min(lengths) frames of source into destination's
    channel count with fixed layout-aware matrices (mono, stereo, L R C,
    quad, 5.1, 6.1, 7.1 orders), folding down with normalised weights so a
    full-scale input never exceeds full scale. The rest of destination is
    cleared. The mode matters only for stereo to mono (an unknown mode gives
    silence). Pure; allocates nothing. */
void convertChannels (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination, int monoDownmixMode);

} // namespace sorvel::dsp
