#pragma once

namespace SorvelNodes
{

/**
    The per-sample transfer functions of the distortion's six modes and the
    output gain of each mode.

    Hard clip and foldback come twice: a stateless point function (for
    drawing curves) and a first-order antiderivative anti-aliased form with a
    small per-channel state (for the audio path). The caller owns the states,
    one per channel and mode, so a mode switch never mixes their histories.

    Every function returns 0 for a NaN or infinite input and then leaves its
    state alone. All are real-time safe: no allocation, no lock, only the
    arguments and the caller's state are touched.
*/
namespace DistortionShapers
{
    /** History of one anti-aliased shaper on one channel; zero is fresh. */
    struct AntiAliasState
    {
        float previousInput = 0.0f;
        float previousIntegral = 0.0f;
        bool initialised = false;
    };

    /** Sample-and-hold of the bit crusher on one channel. */
    struct BitCrushState
    {
        float held = 0.0f;
        double phase = 0.0;
    };

    /** Biased tanh with its DC at x = 0 removed and its swing normalised;
        asymmetry adds even harmonics. A non-finite drive counts as 3. */
    float tube (float x, float drive, float asymmetry, float harmonics) noexcept;

    float hardClip (float x, float drive) noexcept;
    float hardClipAntiAliased (float x, float drive, AntiAliasState& state) noexcept;

    float foldback (float x, float drive) noexcept;
    float foldbackAntiAliased (float x, float drive, AntiAliasState& state) noexcept;

    /** Sample-rate reduction to targetRate (no reduction when it is not below
        hostRate), optional tanh drive, then quantisation to bits (4 … 24; 24
        leaves the value alone). */
    float bitCrush (float x, float drive, float bits, double targetRate, double hostRate, BitCrushState& state) noexcept;

    /** A blend from plain saturation (drive 0.1) to full-wave rectification (drive 10). */
    float rectify (float x, float drive) noexcept;

    /** tanh(x) re-folded through a sine with up to ten times its angle. */
    float sineFold (float x, float drive) noexcept;

    /** The output compensation gain of a mode; 1 for an unknown mode. */
    float modeGain (int mode) noexcept;
}

} // namespace SorvelNodes
