#pragma once

#include <cmath>

namespace SorvelNodes
{

/**
    The distortion's last stage: keeps every output sample within ±1.

    A hard clamp at the base rate would be a new non-linearity after the
    oversampled shaper, and the tone filter's small overshoot on a clipped
    wave (about 1 %) would come back as aliases some 64 dB under the tone.
    The guard instead turns the gain of all channels down at once, exactly
    as far as the loudest sample of the frame needs, and lets it recover
    over releaseSeconds. On a steady signal the gain settles and hardly
    moves, so the guard adds no spectral lines of its own; a clamp after it
    only catches rounding.

    Audio or render thread; allocates nothing.
*/
struct DistortionOutputGuard
{
    static constexpr float releaseSeconds = 0.05f;

    void prepare (double sampleRate) noexcept
    {
        const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
        release = (float) (1.0 - std::exp (-1.0 / ((double) releaseSeconds * rate)));
        reset();
    }

    void reset() noexcept { gain = 1.0f; }

    /** The gain for the next frame, whose loudest sample (any channel) has
        magnitude framePeak: never more than 1 / framePeak. */
    float nextGain (float framePeak) noexcept
    {
        float g = gain + (1.0f - gain) * release;
        if (framePeak * g > 1.0f)
            g = 1.0f / framePeak;
        gain = g;
        return g;
    }

    float getGain() const noexcept { return gain; }

private:
    float gain = 1.0f;
    float release = 1.0f;
};

} // namespace SorvelNodes
