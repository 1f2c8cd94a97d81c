#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace SorvelNodes
{

/**
    Mid/side width of the first two channels of a block, gain-compensated so
    that the loudness of an uncorrelated pair stays put: width 0 folds L and R
    to their mean (gain √2), 1 leaves them alone, 2 doubles the side signal
    (gain √0.4). Channels from 2 upwards are never touched: in a wider block
    they are not a stereo pair. Allocation-free (audio thread).
*/
namespace StereoWidthUtils
{
    inline float compensationGain (float width) noexcept
    {
        return std::sqrt (2.0f / (width * width + 1.0f));
    }

    inline void applyToFrame (float& left, float& right, float width, float gain) noexcept
    {
        const float mid = (left + right) * 0.5f;
        const float side = (left - right) * 0.5f * width;
        left = (mid + side) * gain;
        right = (mid - side) * gain;
    }

    /** A constant width over channels 0 and 1; exactly 1 leaves them bit-exact. */
    inline void apply (float* const* channels, int numChannels, int numSamples, float width) noexcept
    {
        if (numChannels < 2 || numSamples <= 0 || width == 1.0f)
            return;

        const float gain = compensationGain (width);

        for (int i = 0; i < numSamples; ++i)
            applyToFrame (channels[0][i], channels[1][i], width, gain);
    }

    /** The smoother's width per sample while it ramps, else its target. */
    template <typename Smoother>
    void applySmoothed (float* const* channels, int numChannels, int numSamples, Smoother& width) noexcept
    {
        if (numChannels < 2 || numSamples <= 0)
            return;

        if (! width.isSmoothing())
        {
            apply (channels, numChannels, numSamples, width.getTargetValue());
            return;
        }

        for (int i = 0; i < numSamples; ++i)
        {
            const float w = width.getNextValue();
            applyToFrame (channels[0][i], channels[1][i], w, compensationGain (w));
        }
    }
} // namespace StereoWidthUtils

} // namespace SorvelNodes
