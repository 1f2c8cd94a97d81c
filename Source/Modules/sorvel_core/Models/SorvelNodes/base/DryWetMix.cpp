#include "DryWetMix.h"

#include <cmath>

namespace SorvelNodes
{

void setTargetAndSkip (MixSmoother& smoother, float target, int frames) noexcept
{
    smoother.setTargetValue (target);
    smoother.skip (frames); // ends exactly at the target when frames covers the ramp
}

void mixDryWetEqualPower (const float* const* dry, float* const* wet, int numChannels, int frames,
                          MixSmoother& smoother, float targetMix) noexcept
{
    smoother.setTargetValue (targetMix);
    numChannels = juce::jmin (numChannels, 64);

    for (int i = 0; i < frames; ++i)
    {
        const float m = smoother.getNextValue();
        const float dryGain = std::sqrt (juce::jmax (1.0f - m, 0.0f));
        const float wetGain = std::sqrt (juce::jmax (m, 0.0f));

        for (int c = 0; c < numChannels; ++c)
            wet[c][i] = dryGain * dry[c][i] + wetGain * wet[c][i];
    }
}

void mixDryWetLinear (const float* const* dry, float* const* wet, int numChannels, int frames,
                      MixSmoother& smoother, float targetMix) noexcept
{
    smoother.setTargetValue (targetMix);
    numChannels = juce::jmin (numChannels, 64);

    for (int i = 0; i < frames; ++i)
    {
        const float m = smoother.getNextValue();

        for (int c = 0; c < numChannels; ++c)
            wet[c][i] = (1.0f - m) * dry[c][i] + m * wet[c][i];
    }
}

} // namespace SorvelNodes
